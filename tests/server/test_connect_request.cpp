// The PIN and permission-based access of hosts' and viewers' hellos, with the settings they read.
#include <gtest/gtest.h>

#include <map>

#include "shared/MemorySettingsStore.h"
#include "uAdmissionChecks.h"
#include "uHashAndBase64.h"
#include "uTickSource.h"
#include "uUserAccess.h"

namespace tarvox {
namespace {

class ConnectRequest : public ::testing::Test {
 protected:
  // Loads what is stored, lets the test edit it and saves it, so fields that AEdit leaves alone
  // keep their values.
  void Configure(const std::function<void(TInetIdConfigSettings&)>& AEdit) {
    TMyServiceSettings Settings(true, Store);
    AEdit(Settings.ConfigSettings);
    Settings.SaveConfig();
  }
  // A fresh checker reads the stored settings at once.
  std::unique_ptr<TAdmissionChecks> Checker() {
    auto Checks = std::make_unique<TAdmissionChecks>(Store);
    // Stands in for the lookup of a user by secret. An empty result means that no user has this
    // secret.
    Checks->GetConnectionBySecret = [this](const std::string& ASecret) {
      auto It = Sids.find(ASecret);
      return It == Sids.end() ? std::string() : It->second;
    };
    // Ignores the access list and admits one fixed user, so the tests cover how the user is found
    // and not how a list is evaluated. The mask is kept for checking.
    Checks->AccessCheck = [this](const std::string& ASid, TMyACL&, std::uint64_t AMask) {
      AskedMask = AMask;
      return ASid == "S-1-5-21-allowed";
    };
    return Checks;
  }

  std::shared_ptr<TMemorySettingsStore> Store = std::make_shared<TMemorySettingsStore>();
  std::map<std::string, std::string> Sids;
  std::uint64_t AskedMask = 0;
  TManualTickSource Clock;
};

TEST_F(ConnectRequest, WithoutPinOrAccessListEveryoneIsAdmitted) {
  auto Checks = Checker();
  EXPECT_TRUE(Checks->CheckConnectRequest("", "", false));
  EXPECT_TRUE(Checks->CheckConnectRequest("junk", "", true));
}

struct TPinCase {
  const char* Name;
  bool PinForViewer;
  bool IsViewer;
  const char* Offered;  // "right", "lower", "wrong" or "none"
  bool Allowed;
};

class PinRules : public ConnectRequest, public ::testing::WithParamInterface<TPinCase> {};

// With UsePin set, a host has to offer the right digest. A viewer has to only if PinForViewer is
// set as well; otherwise even a wrong digest is let through.
TEST_P(PinRules, HostsAlwaysViewersOnlyWhenAsked) {
  const TPinCase& Case = GetParam();
  Configure([&](TInetIdConfigSettings& C) {
    C.UsePin = true;
    // The letter outside ASCII matters: the wrong PIN differs only in having a plain a there, so a
    // digest that lost the umlaut would be noticed.
    C.Pin = "Zugang-ä1";
    C.PinForViewer = Case.PinForViewer;
  });
  std::string Hash = TMyHashUtils::SHA512("Zugang-ä1");
  const std::string Offered = Case.Offered;
  if (Offered == "lower")
    for (char& C : Hash) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  else if (Offered == "wrong")
    Hash = TMyHashUtils::SHA512("Zugang-a1");
  else if (Offered == "none")
    Hash.clear();
  EXPECT_EQ(Checker()->CheckConnectRequest(Hash, "", Case.IsViewer), Case.Allowed);
}

// The function at the end turns Name into part of the test's name, so the names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PinRules,
    ::testing::Values(TPinCase{"HostRight", false, false, "right", true},
                      TPinCase{"HostLowerCase", false, false, "lower", true},
                      TPinCase{"HostWrong", false, false, "wrong", false},
                      TPinCase{"HostNone", false, false, "none", false},
                      TPinCase{"ViewerFreeWithoutPinForViewer", false, true, "none", true},
                      TPinCase{"ViewerWrongWithoutPinForViewer", false, true, "wrong", true},
                      TPinCase{"ViewerNoneWithPinForViewer", true, true, "none", false},
                      TPinCase{"ViewerLowerWithPinForViewer", true, true, "lower", true}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(ConnectRequest, PermissionBasedAccessMapsTheFirstSecretToAUser) {
  // Left at its defaults, since the replaced AccessCheck does not look at it. UsePin is not set,
  // so the empty digest plays no part in the results.
  TMyACL ACL;
  Configure([&](TInetIdConfigSettings& C) {
    C.UseTransportACL = true;
    C.TransportACLData = ACL.Serialize();
  });
  Sids = {{"{SECRET-A}", "S-1-5-21-allowed"}, {"{SECRET-B}", "S-1-5-21-other"}};
  auto Checks = Checker();
  EXPECT_TRUE(Checks->CheckConnectRequest("", "{SECRET-A}", true));
  // The checker asks for the right with mask 1.
  EXPECT_EQ(AskedMask, 1u);
  // Blanks before the secret are ignored and only the first entry counts: the allowed user comes
  // first here, and the same two secrets in reverse order are refused.
  EXPECT_TRUE(Checks->CheckConnectRequest("", "  {SECRET-A},{SECRET-B}", true));
  EXPECT_FALSE(Checks->CheckConnectRequest("", "{SECRET-B},{SECRET-A}", true));  // first decides
  EXPECT_FALSE(Checks->CheckConnectRequest("", "{SECRET-B}", true));             // no right
  EXPECT_FALSE(Checks->CheckConnectRequest("", "{UNKNOWN}", true));              // no user
  EXPECT_FALSE(Checks->CheckConnectRequest("", "", true));                       // no secret
  EXPECT_FALSE(Checks->CheckConnectRequest("", " , ", true));
  // Hosts are checked against the PIN only.
  EXPECT_TRUE(Checks->CheckConnectRequest("", "", false));
}

TEST_F(ConnectRequest, StoredChangesTakeEffectAfterTwentySeconds) {
  auto Checks = Checker();
  // This check has the settings read before they change, so the checker holds the version without
  // a PIN.
  ASSERT_TRUE(Checks->CheckConnectRequest("", "", false));
  Configure([](TInetIdConfigSettings& C) {
    C.UsePin = true;
    C.Pin = "1234";
  });
  // 19000 ms is still under the 20 s, so the old settings apply and a host without a PIN gets in.
  // The next 2000 make 21000, and the stored PIN then counts.
  Clock.Advance(19000);
  EXPECT_TRUE(Checks->CheckConnectRequest("", "", false));  // not read again yet
  Clock.Advance(2000);
  EXPECT_FALSE(Checks->CheckConnectRequest("", "", false));
  EXPECT_TRUE(Checks->CheckConnectRequest(TMyHashUtils::SHA512("1234"), "", false));
}

TEST_F(ConnectRequest, FilterUsesItsOwnCopyReplacedOnDemand) {
  auto Checks = Checker();
  EXPECT_TRUE(Checks->IsAddressAllowed("10.0.0.1"));  // defaults: black list, empty
  TInetIdConfigSettings Config;
  Config.FilterKind = 1;
  Config.FilterWhiteList = {"10.0.0.2"};
  Checks->SetFilterSettings(Config);
  Config.FilterWhiteList = {"10.0.0.1"};  // later changes of the source do not leak in
  EXPECT_FALSE(Checks->IsAddressAllowed("10.0.0.1"));
  EXPECT_TRUE(Checks->IsAddressAllowed("10.0.0.2"));
  // Loopback passes although the white list does not name it.
  EXPECT_TRUE(Checks->IsAddressAllowed("127.0.0.1"));
}

}  // namespace
}  // namespace tarvox
