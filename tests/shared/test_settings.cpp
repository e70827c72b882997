// The server's settings records and their store.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "TestSupport.h"
#include "shared/MemorySettingsStore.h"
#include "uDefEncryption.h"
#include "uHashAndBase64.h"
#include "uServiceSettings.h"
#include "uTickSource.h"
#include "uUserAccess.h"

namespace tarvox {
namespace {

namespace fs = std::filesystem;

// The parent folder comes first because an ofstream does not create directories. The temporary
// stream closes at the end of its statement, so the content is on disk for the next reader when
// this returns.
void WriteFile(const fs::path& APath, const std::string& AContent) {
  fs::create_directories(APath.parent_path());
  std::ofstream(APath, std::ios::binary) << AContent;
}

void ExpectDefaults(const TMyServiceSettings& S) {
  const TInetIdSecuritySettings& sec = S.SecuritySettings;
  const TInetIdConfigSettings& cfg = S.ConfigSettings;
  EXPECT_TRUE(sec.AllowNamedPipeSettings);
  EXPECT_FALSE(sec.NamedPipeSettingsForAdminsOnly);
  EXPECT_FALSE(sec.AllowTCPSettings);
  EXPECT_EQ(sec.TCPSettingsPort, 5670);
  EXPECT_EQ(sec.Password, "");
  EXPECT_TRUE(sec.AutostartAdminModule);
  EXPECT_EQ(cfg.PortList, "5655");
  EXPECT_EQ(cfg.Ports(), std::vector<std::uint16_t>{5655});
  EXPECT_FALSE(cfg.UseIPv6);
  EXPECT_EQ(cfg.FilterKind, TInetIdConfigSettings::kFilterBlackList);
  EXPECT_TRUE(cfg.FilterWhiteList.empty());
  EXPECT_TRUE(cfg.FilterBlackList.empty());
  EXPECT_TRUE(cfg.LogEventAndError);
  EXPECT_TRUE(cfg.LogConnection);
  EXPECT_EQ(cfg.ServerPublicKey, "");
  EXPECT_EQ(cfg.ServerPrivateKey, "");
  EXPECT_FALSE(cfg.UsePin);
  EXPECT_EQ(cfg.Pin, "");
  EXPECT_FALSE(cfg.PinForViewer);
  EXPECT_FALSE(cfg.UseTransportACL);
  EXPECT_EQ(cfg.TransportACLData, "");
}

TEST(ServiceSettings, DefaultsWithNoStoreAtAll) {
  TTempFolder temp("tarvox-settings");
  // A folder that does not even exist.
  auto store = std::make_shared<TFolderSettingsStore>(temp.Path() / "missing" / "settings");
  // With true the constructor loads at once; with false the holder starts from the defaults and
  // reads nothing until asked.
  TMyServiceSettings settings(true, store);
  ExpectDefaults(settings);
  EXPECT_FALSE(fs::exists(temp.Path() / "missing"));  // loading creates nothing
}

TEST(ServiceSettings, SaveWritesPrivateFilesAndReloads) {
  TTempFolder temp("tarvox-settings");
  fs::path folder = temp.Path() / "settings";
  auto store = std::make_shared<TFolderSettingsStore>(folder);
  {
    TMyServiceSettings settings(false, store);
    settings.SecuritySettings.Password = "adm\xC3\xAFn pass";
    settings.SecuritySettings.AllowTCPSettings = true;
    settings.ConfigSettings.Pin = "p\xC3\xADn\xE2\x82\xAC 1";  // non-ASCII PIN
    settings.ConfigSettings.UsePin = true;
    settings.ConfigSettings.FilterBlackList = {"10.0.0.1", "10.0.1.1;10.0.1.9"};
    settings.ConfigSettings.PortList = "5655,6000";
    ASSERT_TRUE(settings.Save());
  }
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permission bits: owner access alone, for the
  // folder as for the files below.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const char* name : {"security", "config"}) {
    ASSERT_EQ(::stat((folder / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  // The administration password is not kept in the clear.
  auto security = store->ReadValue("security");
  ASSERT_TRUE(security);
  // The search uses the plain ASCII tail of the password, so it would find clear text however the
  // non-ASCII letter before it had been encoded.
  EXPECT_EQ(security->find("n pass"), std::string::npos);
  EXPECT_NE(security->find("<password>" + TMyDefEncryption::DefEncryptString("adm\xC3\xAFn pass") +
                           "</password>"),
            std::string::npos);
  auto config = store->ReadValue("config");
  ASSERT_TRUE(config);
  // The PIN is stored as Base64 of its UTF-8 bytes, which is an encoding and not encryption,
  // unlike the password above.
  EXPECT_NE(config->find("<pin>" + TMyHashUtils::StringToBase64("p\xC3\xADn\xE2\x82\xAC 1")),
            std::string::npos);

  // A second holder on the same store proves that the values come from the files and not from the
  // memory of the first one.
  TMyServiceSettings back(true, store);
  EXPECT_EQ(back.SecuritySettings.Password, "adm\xC3\xAFn pass");
  EXPECT_TRUE(back.SecuritySettings.AllowTCPSettings);
  EXPECT_EQ(back.ConfigSettings.Pin, "p\xC3\xADn\xE2\x82\xAC 1");
  EXPECT_TRUE(back.ConfigSettings.UsePin);
  // An address range is one list entry with its two ends joined by a semicolon; it must not be
  // split into two entries.
  EXPECT_EQ(back.ConfigSettings.FilterBlackList,
            (std::vector<std::string>{"10.0.0.1", "10.0.1.1;10.0.1.9"}));
  EXPECT_EQ(back.ConfigSettings.Ports(), (std::vector<std::uint16_t>{5655, 6000}));
}

TEST(ServiceSettings, SecurityDocumentElementOrder) {
  TInetIdSecuritySettings security;
  // An empty password is written as an empty element, not as the cipher text of an empty string,
  // and booleans are written as True or False. The search covers the whole root element, so a
  // reordered, added or renamed child breaks it.
  EXPECT_NE(security.Serialize().find(
                "<qxs_inet_id_security_settings version=\"69110\">"
                "<allow_named_pipe_settings>True</allow_named_pipe_settings>"
                "<allow_tcp_settings>False</allow_tcp_settings><password/>"
                "<named_pipe_setings_for_admins_only>False</named_pipe_setings_for_admins_only>"
                "<tcp_settings_port>5670</tcp_settings_port><language/>"
                "<autostart_admin_module>True</autostart_admin_module>"
                "</qxs_inet_id_security_settings>"),
            std::string::npos)
      << security.Serialize();
}

// Documents as they may be found on disk, and what each field becomes.
TEST(ServiceSettings, ConfigDocumentsTable) {
  struct TCase {
    const char* Name;
    std::string Body;  // children of the root
    std::string PortList;
    std::int32_t FilterKind;
    bool UsePin;
  };
  const std::vector<TCase> cases = {
      {"no port_list", "<use_pin>True</use_pin>", "5655", 2, true},
      {"empty port_list", "<port_list/><filter_kind>1</filter_kind>", "", 1, false},
      {"port_list kept", "<port_list>7000, 7001</port_list>", "7000, 7001", 2, false},
      {"wrong types keep defaults, rest is read",
       "<port_list>1</port_list><filter_kind>black</filter_kind><use_pin>maybe</use_pin>"
       "<log_connection>False</log_connection>",
       "1", 2, false},
      {"unknown elements ignored", "<surprise>1</surprise><use_pin>1</use_pin>", "5655", 2, true},
  };
  for (const TCase& c : cases) {
    TMemorySettingsStore store;
    store.Values["config"] =
        "<qxs_inet_id_config_settings>" + c.Body + "</qxs_inet_id_config_settings>";
    TMyServiceSettings settings(true, std::shared_ptr<ISettingsStore>(&store, [](auto*) {}));
    EXPECT_EQ(settings.ConfigSettings.PortList, c.PortList) << c.Name;
    EXPECT_EQ(settings.ConfigSettings.FilterKind, c.FilterKind) << c.Name;
    EXPECT_EQ(settings.ConfigSettings.UsePin, c.UsePin) << c.Name;
  }
  TInetIdConfigSettings empty;
  empty.UnSerialize("<qxs_inet_id_config_settings><port_list/></qxs_inet_id_config_settings>");
  EXPECT_TRUE(empty.Ports().empty());
  // Outside the store a value that does not convert is still an error for the caller.
  EXPECT_THROW(empty.UnSerialize("<x><filter_kind>black</filter_kind></x>"), EConvertError);
}

TEST(ServiceSettings, KeysAreTrimmedAndUnresetFieldsKeepTheirValues) {
  TInetIdConfigSettings config;
  // White space around a key is removed both when writing and when reading: this value is saved as
  // "AB,03", and the private key below loads as "CD,05".
  config.ServerPublicKey = " \r\nAB,03\t ";
  config.SetupAddressBookPassword("book");
  config.AddressBookSettings = "opaque";
  std::string doc = config.Serialize();
  EXPECT_NE(doc.find("<server_public_key>AB,03</server_public_key>"), std::string::npos);
  // This document has neither a public key nor address book elements. The absent public key is
  // reset to empty, while the address book settings and password hash keep what the record held.
  config.UnSerialize(
      "<qxs_inet_id_config_settings><server_private_key>\n CD,05 \n"
      "</server_private_key></qxs_inet_id_config_settings>");
  EXPECT_EQ(config.ServerPrivateKey, "CD,05");
  EXPECT_EQ(config.ServerPublicKey, "");
  EXPECT_EQ(config.AddressBookSettings, "opaque");
  EXPECT_TRUE(config.CheckAddressBookAccess("book"));

  TInetIdSecuritySettings security;
  security.Password = "held";
  security.Language = "Deutsch";
  // The security record keeps its password and language when their elements are absent; a password
  // element that is present replaces the held one, even if it cannot be deciphered.
  security.UnSerialize(
      "<qxs_inet_id_security_settings><tcp_settings_port>99</tcp_settings_port>"
      "</qxs_inet_id_security_settings>");
  EXPECT_EQ(security.Password, "held");
  EXPECT_EQ(security.Language, "Deutsch");
  EXPECT_EQ(security.TCPSettingsPort, 99);
  // A password element that does not decipher gives the empty text.
  security.UnSerialize("<r><password>not-a-cipher-text</password></r>");
  EXPECT_EQ(security.Password, "");
}

TEST(ServiceSettings, AddressBookPassword) {
  TInetIdConfigSettings config;
  // As long as no password was set, the empty text is the one that gets access.
  EXPECT_TRUE(config.CheckAddressBookAccess(""));
  EXPECT_FALSE(config.CheckAddressBookAccess("x"));
  config.SetupAddressBookPassword("s3cret");
  // The record holds the MD5 of the MD5 text, so a caller cannot read the password back from this
  // field.
  EXPECT_EQ(config.AddressBookPwd, TMyHashUtils::MD5(TMyHashUtils::MD5("s3cret")));
  config.SetupAddressBookPassword("");  // keeps the previous hash
  EXPECT_EQ(config.AddressBookPwd, TMyHashUtils::MD5(TMyHashUtils::MD5("s3cret")));
  EXPECT_TRUE(config.CheckAddressBookAccess("s3cret"));
  EXPECT_FALSE(config.CheckAddressBookAccess("S3CRET"));
  // Once a hash is held, the empty text no longer gets access.
  EXPECT_FALSE(config.CheckAddressBookAccess(""));
}

TEST(ServiceSettings, TransportAclRoundTrip) {
  TTempFolder temp("tarvox-settings");
  auto store = std::make_shared<TFolderSettingsStore>(temp.Path());
  TMyACL acl;
  auto ace = std::make_unique<TMyACE>();
  ace->Sid = "{U}";
  ace->AccessMask = 1;
  acl.AddAce(ace);
  TMyServiceSettings settings(false, store);
  settings.ConfigSettings.UseTransportACL = true;
  // The list passes through two layers, first its own serialized text and then a field of the
  // config document, and both have to be undone without loss for the comparison at the end to
  // hold.
  settings.ConfigSettings.TransportACLData = acl.Serialize();
  ASSERT_TRUE(settings.SaveConfig());
  TMyServiceSettings back(true, store);
  TMyACL read;
  read.UnSerialize(back.ConfigSettings.TransportACLData);
  EXPECT_TRUE(read.IsSameAs(acl));
}

TEST(ServiceSettings, SmartLoadReadsOncePerTwentySeconds) {
  TManualTickSource clock;
  auto store = std::make_shared<TMemorySettingsStore>();
  TMyServiceSettings settings(true, store);
  EXPECT_EQ(store->Reads, 2);
  settings.SmartLoad();
  clock.Advance(20000);
  settings.SmartLoad();
  EXPECT_EQ(store->Reads, 2);
  clock.Advance(1);
  settings.SmartLoad();
  EXPECT_EQ(store->Reads, 4);
  // Changes written by another holder become visible at that reload.
  TMyServiceSettings writer(false, store);
  writer.ConfigSettings.UsePin = true;
  writer.SaveConfig();
  clock.Advance(20001);
  settings.SmartLoad();
  EXPECT_TRUE(settings.ConfigSettings.UsePin);
  // A never-loaded holder loads at its first SmartLoad.
  TMyServiceSettings lazy(false, store);
  lazy.SmartLoad();
  EXPECT_TRUE(lazy.ConfigSettings.UsePin);
}

// Damaged files on disk: the record keeps what it held (defaults on a first load), never throws.
TEST(ServiceSettings, DamagedFilesKeepHeldValues) {
  TTempFolder temp("tarvox-settings");
  auto store = std::make_shared<TFolderSettingsStore>(temp.Path());
  TMyServiceSettings good(false, store);
  good.ConfigSettings.UsePin = true;
  good.ConfigSettings.Pin = "1234";
  ASSERT_TRUE(good.Save());
  // Kept to build the truncated case and to put the file back after each round.
  std::string saved = *store->ReadValue("config");

  const std::vector<std::pair<const char*, std::string>> damaged = {
      {"empty", ""},
      {"truncated", saved.substr(0, saved.size() / 2)},
      {"not xml", "\x01\x02 this is not a document"},
      {"binary junk", std::string(5000, '\xff')},
  };
  for (const auto& [name, content] : damaged) {
    // The holder must load while the file is still whole, otherwise it would have no values to
    // keep.
    TMyServiceSettings holder(true, store);
    ASSERT_TRUE(holder.ConfigSettings.UsePin) << name;
    // Writes past the store, straight to the path it reads, to imitate damage from outside.
    WriteFile(temp.Path() / "config", content);
    EXPECT_NO_THROW(holder.Load()) << name;
    EXPECT_TRUE(holder.ConfigSettings.UsePin) << name;  // a reload keeps the values in memory
    EXPECT_EQ(holder.ConfigSettings.Pin, "1234") << name;
    TMyServiceSettings fresh(true, store);
    EXPECT_FALSE(fresh.ConfigSettings.UsePin) << name;  // a first load has the defaults
    // Restores the good document, which the next round's holder has to load first.
    WriteFile(temp.Path() / "config", saved);
  }
  // A folder where a file should be, and a value name that would leave the folder.
  fs::create_directories(temp.Path() / "security.d");
  // A name with a path in it is refused for reading even though it could name a real file
  // elsewhere; for writing, the refusal must also leave nothing in the parent folder.
  EXPECT_FALSE(store->ReadValue("../config"));
  EXPECT_FALSE(store->WriteValue("../escape", "x"));
  EXPECT_FALSE(fs::exists(temp.Path().parent_path() / "escape"));
}

// A writer killed at any moment leaves the old or the new document, never a broken one.
TEST(ServiceSettings, KilledWriterLeavesAWholeDocument) {
  TTempFolder temp("tarvox-settings");
  auto store = std::make_shared<TFolderSettingsStore>(temp.Path());
  {
    TMyServiceSettings first(false, store);
    first.ConfigSettings.AutoImportABId = "generation-0";
    ASSERT_TRUE(first.Save());
  }
  std::mt19937 random(12345);
  for (int round = 0; round < 40; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t parent = getpid();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DieWithParent(parent);
      TMyServiceSettings writer(false, store);
      // A long list makes each write take long enough to be cut.
      for (int i = 0; i < 2000; ++i) writer.ConfigSettings.FilterBlackList.push_back("10.1.1.1");
      writer.ConfigSettings.AutoImportABId = "generation-0";
      writer.Save();
      (void)!::write(ready[1], "x", 1);  // the kill lands among saves, not before the first
      for (int generation = 1;; ++generation) {
        writer.ConfigSettings.AutoImportABId = "generation-" + std::to_string(generation);
        writer.Save();
      }
    }
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto data = store->ReadValue("config");
    ASSERT_TRUE(data) << round;
    pugi::xml_document document;
    ASSERT_TRUE(LoadXmlDocument(document, *data)) << "round " << round << ": broken document";
    TMyServiceSettings reader(true, store);
    EXPECT_EQ(reader.ConfigSettings.AutoImportABId.rfind("generation-", 0), 0u) << round;
  }
}

}  // namespace
}  // namespace tarvox
