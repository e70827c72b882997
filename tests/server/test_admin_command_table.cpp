// The administration command table: the commands that work on the settings, and which codes have
// a handler.
#include <gtest/gtest.h>

#include <map>

#include "InternetIdSettings.h"
#include "shared/MemorySettingsStore.h"
#include "uAdminCommandTable.h"
#include "uAdmissionChecks.h"
#include "uHashAndBase64.h"
#include "uQXSProtocol.h"
#include "uServiceSettings.h"

namespace tarvox {
namespace {

struct TSent {
  std::uint32_t Code;
  std::string Data;
};

class CommandTable : public ::testing::Test {
 protected:
  CommandTable() : Admission(Store), Processor(nullptr, &Admission, Store) {
    Processor.Broadcast = [this](std::uint32_t ACode, const std::string& AData) {
      Broadcasts.push_back({ACode, AData});
    };
    TMyServiceSettings Settings(true, Store);
    Settings.ConfigSettings.ServerPublicKey = "PUBMOD,010001";
    Settings.ConfigSettings.ServerPrivateKey = "PRIVMOD,PRIVEXP";
    Settings.ConfigSettings.PortList = "7000";
    Settings.SaveConfig();
  }

  void Run(std::uint32_t ACode, const std::string& AData = {}) {
    Processor.Process(ACode, AData, [this](std::uint32_t ACode, const std::string& AReply) {
      Replies.push_back({ACode, AReply});
    });
  }

  std::unique_ptr<TInetIdConfigSettings> Stored() {
    TMyServiceSettings Settings(true, Store);
    auto Copy = std::make_unique<TInetIdConfigSettings>();
    Copy->Assign(Settings.ConfigSettings);
    return Copy;
  }

  std::shared_ptr<TMemorySettingsStore> Store = std::make_shared<TMemorySettingsStore>();
  TAdmissionChecks Admission;
  TAdminCommandTable Processor;
  std::vector<TSent> Replies;
  std::vector<TSent> Broadcasts;
};

TEST_F(CommandTable, SettingsDocumentLeavesThePrivateKeyOut) {
  Run(AdminGetConfig);
  ASSERT_EQ(Replies.size(), 1u);
  EXPECT_EQ(Replies[0].Code, AdminGetConfig);
  TInetIdConfigSettings Reply;
  Reply.UnSerialize(Replies[0].Data);
  EXPECT_EQ(Reply.PortList, "7000");
  EXPECT_EQ(Reply.ServerPublicKey, "PUBMOD,010001");
  EXPECT_TRUE(Reply.ServerPrivateKey.empty());
  EXPECT_EQ(Replies[0].Data.find("PRIVMOD"), std::string::npos);
}

TEST_F(CommandTable, SaveReplacesTheConfigurationKeepsTheKeysAndTellsEveryone) {
  TInetIdConfigSettings New;
  New.PortList = "7001,7002";
  New.FilterKind = 1;
  New.FilterWhiteList = {"10.9.8.7"};
  Run(AdminSetConfig, New.Serialize());

  auto After = Stored();
  EXPECT_EQ(After->PortList, "7001,7002");
  EXPECT_EQ(After->ServerPrivateKey, "PRIVMOD,PRIVEXP");  // a console never holds it
  EXPECT_EQ(After->ServerPublicKey, "PUBMOD,010001");
  // The IP filter uses the new lists at once.
  EXPECT_TRUE(Admission.IsAddressAllowed("10.9.8.7"));
  EXPECT_FALSE(Admission.IsAddressAllowed("10.9.8.6"));
  ASSERT_EQ(Broadcasts.size(), 1u);
  EXPECT_EQ(Broadcasts[0].Code, AdminGetConfig);
  EXPECT_EQ(Broadcasts[0].Data.find("PRIVMOD"), std::string::npos);
  EXPECT_TRUE(Replies.empty());
}

TEST_F(CommandTable, SaveWithANewKeyPairStoresIt) {
  TInetIdConfigSettings New;
  New.ServerPublicKey = "NEWPUB,03";
  New.ServerPrivateKey = "NEWPRIV,07";
  Run(AdminSetConfig, New.Serialize());
  EXPECT_EQ(Stored()->ServerPrivateKey, "NEWPRIV,07");
}

TEST_F(CommandTable, EmptyOrBrokenSettingsEndTheCommand) {
  const int WritesBefore = Store->Writes;
  for (const std::string& Payload : {std::string(), std::string("not xml at all <")}) {
    Run(AdminSetConfig, Payload);
  }
  EXPECT_EQ(Store->Writes, WritesBefore);
  EXPECT_EQ(Stored()->PortList, "7000");
  EXPECT_TRUE(Broadcasts.empty());
}

TEST_F(CommandTable, EachCodeHasOneHandlerAndTheAddressBooksOnlyWithTheService) {
  EXPECT_EQ(Processor.Codes(), (std::vector<std::uint32_t>{
                                   AdminGetIdleList, AdminGetActiveList, AdminGetConfig,
                                   AdminCloseIdle, AdminCloseActive, AdminSetConfig,
                                   AdminSetAutoImport, AdminGetNodeName, AdminGetTlsFingerprint}));
}

TEST_F(CommandTable, AutoImportSettingsAreStoredAndPushed) {
  TQvexMessage Msg(AdminSetAutoImport);
  Msg.StringParam = "{BOOK}";
  Msg.StringParam2 = "{GROUP}";
  Msg.Data = "<qxs_ab_connection/>";
  Run(AdminSetAutoImport, Msg.Serialize());
  auto After = Stored();
  EXPECT_EQ(After->AutoImportABId, "{BOOK}");
  EXPECT_EQ(After->AutoImportABGroupId, "{GROUP}");
  EXPECT_EQ(TMyHashUtils::Base64ToData(After->AutoImportDefaultConnection), "<qxs_ab_connection/>");
  ASSERT_EQ(Broadcasts.size(), 1u);
}

TEST_F(CommandTable, NodeNameIsAnsweredEmptyWhenAlone) {
  TAdminCommandTable Node(nullptr, nullptr, Store, "node2");
  std::vector<TSent> FromNode;
  Node.Process(AdminGetNodeName, {}, [&](std::uint32_t ACode, const std::string& AReply) {
    FromNode.push_back({ACode, AReply});
  });
  Run(AdminGetNodeName);
  for (const auto& [Sent, Name] : {std::pair{FromNode, "node2"}, std::pair{Replies, ""}}) {
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].Code, AdminGetNodeName);
    TQvexMessage Reply;
    Reply.UnSerialize(Sent[0].Data);
    EXPECT_EQ(Reply.Code, AdminGetNodeName);
    EXPECT_EQ(Reply.StringParam, Name);
  }
}

TEST_F(CommandTable, UnknownCodesAndUnreadableRequestsAreIgnored) {
  Run(AdminGetAddressBooks);  // no address-book service here
  Run(99, "x");
  Run(AdminSetAutoImport, "no message");
  Run(AdminCloseActive, "no message");
  EXPECT_TRUE(Replies.empty());
  EXPECT_TRUE(Broadcasts.empty());
}

}  // namespace
}  // namespace tarvox
