// Every record's document, byte for byte, against the fixtures in fixtures/: the document of a
// record with every field set, of a record at its defaults, and of each record after reading a
// sparse document (elements missing, empty or padded) and writing it back. Stored files and wire
// documents must not change, so a difference here is a format change, not a test to update.
// TARVOX_WRITE_RECORD_FIXTURES=1 writes the fixtures instead, for a new record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "InternetIdSettings.h"
#include "TestSupport.h"
#include "uAddressBookCommon.h"
#include "uAddressBookContexts.h"
#include "uAdminCommands.h"
#include "uDefEncryption.h"
#include "uQXSProtocol.h"
#include "uUserAccess.h"
#ifdef TARVOX_WITH_CONSOLE_RECORDS
#include "uClientSettings.h"
#include "uCommandLineOutput.h"
#endif

namespace tarvox {
namespace {

const std::filesystem::path kFixtures =
    std::filesystem::path(TARVOX_SOURCE_DIR) / "tests" / "records" / "fixtures";

bool WritingFixtures() {
  const char* value = std::getenv("TARVOX_WRITE_RECORD_FIXTURES");
  return value && std::string(value) == "1";
}

// Compares ADocument with the fixture AName (or writes it).
void ExpectFixture(const std::string& AName, const std::string& ADocument) {
  const auto path = kFixtures / (AName + ".xml");
  if (WritingFixtures()) {
    std::ofstream(path, std::ios::binary) << ADocument;
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_EQ(FileText(path), ADocument) << "the document of " << AName << " changed";
}

// ---- records with every field set ----

void FillAce(TMyACE& AAce, const std::string& AId, std::uint64_t AMask, bool AAllowed) {
  AAce.ID = AId;
  AAce.Sid = "{5A1D0000-0000-4000-8000-00000000000" + AId.substr(AId.size() - 2, 1) + "}";
  AAce.AccessMask = AMask;
  AAce.Allowed = AAllowed;
  AAce.InheritedAce = !AAllowed;
  AAce.InheritedObjectId = AAllowed ? "" : "{0B1E0000-0000-4000-8000-000000000001}";
  AAce.AppliesTo = AAllowed ? TMyACE::kAppliesThisOnly : TMyACE::kAppliesSubOnly;
}

void FillAcl(TMyACL& AAcl) {
  AAcl.EnableInherit = false;
  for (int i = 1; i <= 2; ++i) {
    auto ace = std::make_unique<TMyACE>(TMyNoFreshId{});
    FillAce(*ace, "{ACE00000-0000-4000-8000-00000000000" + std::to_string(i) + "}",
            i == 1 ? 0x8000000000000001ULL : 7, i == 1);
    AAcl.AddAce(ace);
  }
}

void FillPrincipal(TMyUserAccessPrincipal& APrincipal, const char* AId, bool AActive,
                   const char* AName, const char* ADescription, const char* ANotes) {
  APrincipal.ID = AId;
  APrincipal.Active = AActive;
  APrincipal.Name = AName;
  APrincipal.Description = ADescription;
  APrincipal.Notes = ANotes;
}

void FillUser(TMyUserAccessUser& AUser) {
  FillPrincipal(AUser, "{05E40000-0000-4000-8000-000000000001}", false, "anna",
                "Operator <night> & \"weekend\"", "line one\r\nline two\ttabbed");
  AUser.SetPassword("secret");
  AUser.ForceCustomServerSec = true;
  AUser.FirstName = "Anna";
  AUser.SecondName = "Lind\xC3\xA9n";
  AUser.Initials = "AL";
  AUser.Company = "Example";
  AUser.Position = "Ops";
  AUser.Phone = "+46 1";
  AUser.Email = "anna@example.org";
  AUser.Website = "https://example.org";
  AUser.Office = "3";
  AUser.Address = "Street 1";
  AUser.Country = "SE";
}

void FillGroup(TMyUserAccessGroup& AGroup) {
  FillPrincipal(AGroup, "{06F00000-0000-4000-8000-000000000001}", true, "night shift", "", "n");
  AGroup.Members = {"{05E40000-0000-4000-8000-000000000001}", "with blank", ""};
}

void FillConnection(TMyABConnectionEntity& AEntry, int ASeed) {
  const std::string n = std::to_string(ASeed);
  AEntry.ID = "{C0000000-0000-4000-8000-00000000000" + n + "}";
  AEntry.ParentID = "{60000000-0000-4000-8000-000000000001}";
  AEntry.ABID = "{B0000000-0000-4000-8000-000000000001}";
  AEntry.Caption = "Host " + n + " <lab>";
  AEntry.ReadOnly = true;
  AEntry.Comment = " padded comment ";
  AEntry.SortOrder = -3;
  AEntry.PeerHost = "10.0.0." + n;
  AEntry.Port = 5651;
  AEntry.UseIPv6 = true;
  AEntry.UseCascadeConnect = true;
  AEntry.CascadeHost = "cascade";
  AEntry.AllowCallback = true;
  AEntry.UseInternetId = true;
  AEntry.PeerId = "123-456-78" + n;
  AEntry.UseCustomServer = true;
  AEntry.CustomServerAddress = "relay.example.org";
  AEntry.CustomServerPort = 15655;
  AEntry.UseInetIdIPv6 = true;
  AEntry.InetIdUsePin = true;
  AEntry.InetIdPin = "1234";
  AEntry.ProxySettings = "PHByb3h5X3NldHRpbmdzLz4=";
  AEntry.AutoLogon = true;
  AEntry.SavePassword = true;
  AEntry.Pwd = "host password";
  AEntry.NeedMyUserName = true;
  AEntry.MyUserName = "me";
  AEntry.MyUserPassword = "my password";
  AEntry.MyUserSavePassword = true;
  AEntry.NeedAuthorityHost = true;
  AEntry.AuthorityHostCode = "auth";
  FillAcl(AEntry.ACL);
}

void FillGroupEntity(TMyABGroupEntity& AGroup) {
  AGroup.ID = "{60000000-0000-4000-8000-000000000001}";
  AGroup.ParentID = "";
  AGroup.ABID = "{B0000000-0000-4000-8000-000000000001}";
  AGroup.Caption = "Lab";
  AGroup.ReadOnly = false;
  AGroup.Flags = TMyABGroupEntity::kFlagAutoImportTarget;
  FillAcl(AGroup.ACL);
}

void FillBook(TMyABEntity& ABook) {
  ABook.ID = "{B0000000-0000-4000-8000-000000000001}";
  ABook.Caption = "Book";
  ABook.Description = "All hosts";
  ABook.ReadOnly = true;
  ABook.Flags = 5;
  FillAcl(ABook.ACL);
  auto group = std::make_unique<TMyABGroupEntity>(TMyNoFreshId{});
  FillGroupEntity(*group);
  ABook.AddGroup(group);
  for (int i = 1; i <= 2; ++i) {
    auto entry = std::make_unique<TMyABConnectionEntity>(TMyNoFreshId{});
    FillConnection(*entry, i);
    ABook.AddConnection(entry);
  }
}

void FillVersion(TZelmVersion& AVersion) {
  AVersion.Product = kProductCode;
  AVersion.Version = 61010;
  AVersion.TextVersion = kTextVersion;
  AVersion.BetaVersion = 2;
  AVersion.ProtocolVersion = kProtocolVersion;
  AVersion.Kind = kKindHost;
  AVersion.ID = "123456789";
  AVersion.DeviceName = "desk";
  AVersion.CountryCode = 46;
  AVersion.UserData = "user data";
  AVersion.SystemHash = "ABCDEF";
  AVersion.IsAgent = true;
  AVersion.IsAdmin = false;
  AVersion.SyncData = "sync";
  AVersion.Ratio = 1.25;
  AVersion.BPHVersion = true;
  AVersion.OSInfo.ClientOS = 1;
}

void FillClientInfo(TMyIOCPClientInfo& AInfo, int ASeed) {
  AInfo.ID = "channel-" + std::to_string(ASeed);
  AInfo.InternetId = "987654321";
  AInfo.IP = "192.0.2." + std::to_string(ASeed);
  AInfo.DeviceName = "host";
  AInfo.VersionBase64 = "dmVyc2lvbg==";
  AInfo.BytesRead = 5000000000LL;
  AInfo.BytesWritten = -1;
  AInfo.Kind = 3;
  FillVersion(AInfo.Version);
}

void FillSecurity(TInetIdSecuritySettings& ASettings) {
  ASettings.AllowNamedPipeSettings = false;
  ASettings.Password = "admin password";
  ASettings.TCPSettingsPort = 15670;
  ASettings.NamedPipeSettingsForAdminsOnly = true;
  ASettings.AllowTCPSettings = true;
  ASettings.Language = "Deutsch";
  ASettings.AutostartAdminModule = false;
}

void FillConfig(TInetIdConfigSettings& ASettings) {
  ASettings.PortList = "5655,5656";
  ASettings.UseIPv6 = true;
  ASettings.FilterWhiteList = {"10.0.0.1", "10.0.1.1;10.0.1.9"};
  ASettings.FilterBlackList = {"192.0.2.7"};
  ASettings.FilterKind = TInetIdConfigSettings::kFilterWhiteList;
  ASettings.AddressBookSync = true;
  ASettings.AddressBookProtect = true;
  ASettings.SetupAddressBookPassword("book password");
  ASettings.AddressBookSettings = "settings";
  ASettings.LogEventAndError = false;
  ASettings.LogConnection = false;
  ASettings.ServerPrivateKey = " AB12,CD34\r\n";
  ASettings.ServerPublicKey = "EF56,010001";
  ASettings.AutoImportABId = "{B0000000-0000-4000-8000-000000000001}";
  ASettings.AutoImportABGroupId = "{60000000-0000-4000-8000-000000000001}";
  ASettings.AutoImportDefaultConnection = "Y29ubmVjdGlvbg==";
  ASettings.UsePin = true;
  ASettings.Pin = "4321";
  ASettings.PinForViewer = true;
  ASettings.UseTransportACL = true;
  ASettings.TransportACLData = std::string("\x00\x01\xFF<acl/>", 9);
}

struct TRecordCase {
  const char* Name;
  std::function<std::unique_ptr<TMyXmlBase>()> Make;  // at its defaults
  std::function<void(TMyXmlBase&)> Fill;              // every field set
  const char* Sparse;                                 // a document to read, or nullptr
};

template <typename T, typename... TArgs>
std::function<std::unique_ptr<TMyXmlBase>()> Maker(TArgs... AArgs) {
  return [=] { return std::unique_ptr<TMyXmlBase>(new T(AArgs...)); };
}

template <typename T>
std::function<void(TMyXmlBase&)> Filler(void (*AFill)(T&)) {
  return [AFill](TMyXmlBase& ARecord) { AFill(static_cast<T&>(ARecord)); };
}

// Defaults whose IDs are drawn at random are given fixed ones.
template <typename T>
std::function<std::unique_ptr<TMyXmlBase>()> MakerWithId() {
  return [] {
    auto record = std::make_unique<T>();
    record->ID = "{1D000000-0000-4000-8000-000000000000}";
    return std::unique_ptr<TMyXmlBase>(std::move(record));
  };
}

const TRecordCase kCases[] = {
    {"qvex_message", Maker<TQvexMessage>(),
     [](TMyXmlBase& ARecord) {
       auto& msg = static_cast<TQvexMessage&>(ARecord);
       msg.Code = 0xFFFFFFF0u;
       msg.StringParam = "first <one>";
       msg.StringParam2 = " second ";
       msg.StringParam3 = "\xE2\x82\xAC";
       msg.IntParam = -9000000000LL;
       msg.Int32Param = 2147483647;
       msg.Data = std::string("\x00\x10 bytes\xFF", 9);
     },
     "<qvex_message><code> 12 </code><string_param></string_param><data>AAE=</data>"
     "</qvex_message>"},
    {"my_os_info", Maker<TMyOSInfo>(),
     [](TMyXmlBase& ARecord) { static_cast<TMyOSInfo&>(ARecord).ClientOS = 1; }, nullptr},
    {"zelm_version", Maker<TZelmVersion>(), Filler<TZelmVersion>(FillVersion),
     "<zelm_version><kind>2</kind><is_admin>0</is_admin><ratio>0.5</ratio>"
     "<my_os_info><client_os>1</client_os></my_os_info></zelm_version>"},
    {"qxs_ace",
     [] {
       auto ace = std::make_unique<TMyACE>(TMyNoFreshId{});
       return std::unique_ptr<TMyXmlBase>(std::move(ace));
     },
     [](TMyXmlBase& ARecord) {
       FillAce(static_cast<TMyACE&>(ARecord), "{ACE00000-0000-4000-8000-000000000009}", 3, false);
     },
     "<qxs_ace><sid>S-1</sid><access_mask>18446744073709551615</access_mask>"
     "<allowed>false</allowed><applies_to/></qxs_ace>"},
    {"qxs_acl", Maker<TMyACL>(), Filler<TMyACL>(FillAcl), nullptr},
    {"qxs_user_access_user", MakerWithId<TMyUserAccessUser>(), Filler<TMyUserAccessUser>(FillUser),
     "<qxs_user_access_user><id>{X}</id><name> bob </name><active/>"
     "<password_hash>ABC</password_hash></qxs_user_access_user>"},
    {"qxs_user_access_group", MakerWithId<TMyUserAccessGroup>(),
     Filler<TMyUserAccessGroup>(FillGroup),
     "<qxs_user_access_group><id>{G}</id><members> a,\"b c\" </members></qxs_user_access_group>"},
    {"qxs_user_access_context", Maker<TMyUserAccessContext>(),
     [](TMyXmlBase& ARecord) {
       auto& context = static_cast<TMyUserAccessContext&>(ARecord);
       auto user = std::make_unique<TMyUserAccessUser>();
       FillUser(*user);
       context.AddUser(user);
       auto group = std::make_unique<TMyUserAccessGroup>();
       FillGroup(*group);
       context.AddGroup(group);
     },
     nullptr},
    {"server_connection_info", Maker<TMyIOCPClientInfo>(),
     [](TMyXmlBase& ARecord) { FillClientInfo(static_cast<TMyIOCPClientInfo&>(ARecord), 1); },
     "<server_connection_info><id>c</id><bytes_read> 7 </bytes_read><kind></kind>"
     "</server_connection_info>"},
    {"server_connection_list", Maker<TMyIOCPClientInfoList>(),
     [](TMyXmlBase& ARecord) {
       auto& list = static_cast<TMyIOCPClientInfoList&>(ARecord);
       for (int i = 1; i <= 2; ++i) {
         auto info = std::make_unique<TMyIOCPClientInfo>();
         FillClientInfo(*info, i);
         list.ClientList.push_back(std::move(info));
       }
     },
     nullptr},
    {"qxs_inet_id_security_settings", Maker<TInetIdSecuritySettings>(),
     Filler<TInetIdSecuritySettings>(FillSecurity),
     "<qxs_inet_id_security_settings><allow_tcp_settings>True</allow_tcp_settings>"
     "<language></language><tcp_settings_port/></qxs_inet_id_security_settings>"},
    {"qxs_inet_id_config_settings", Maker<TInetIdConfigSettings>(),
     Filler<TInetIdConfigSettings>(FillConfig),
     "<qxs_inet_id_config_settings><port_list></port_list><filter_kind> 1 </filter_kind>"
     "<server_public_key>\t key \t</server_public_key><pin>MTIz</pin>"
     "<filter_black_list>1.2.3.4 \"5.6.7.8;5.6.7.9\"</filter_black_list>"
     "</qxs_inet_id_config_settings>"},
    {"qxs_ab_connection",
     [] {
       auto entry = std::make_unique<TMyABConnectionEntity>(TMyNoFreshId{});
       return std::unique_ptr<TMyXmlBase>(std::move(entry));
     },
     [](TMyXmlBase& ARecord) { FillConnection(static_cast<TMyABConnectionEntity&>(ARecord), 1); },
     "<qxs_ab_connection id=\"{C}\"><caption>c</caption><port></port><inet_id_pin/>"
     "<use_ip_v6> True </use_ip_v6><enc_pwd>cHdk</enc_pwd></qxs_ab_connection>"},
    {"qxs_ab_group",
     [] {
       auto group = std::make_unique<TMyABGroupEntity>(TMyNoFreshId{});
       return std::unique_ptr<TMyXmlBase>(std::move(group));
     },
     Filler<TMyABGroupEntity>(FillGroupEntity),
     "<qxs_ab_group id=\"{G}\" parent_id=\"{P}\"><flags>3</flags></qxs_ab_group>"},
    {"ab_entity",
     [] {
       auto book = std::make_unique<TMyABEntity>(TMyNoFreshId{});
       return std::unique_ptr<TMyXmlBase>(std::move(book));
     },
     Filler<TMyABEntity>(FillBook),
     "<ab_entity id=\"{B}\"><caption> c </caption><read_only>1</read_only><flags></flags>"
     "<qxs_ab_groups><qxs_ab_group id=\"{G}\"><flags>4294967295</flags></qxs_ab_group>"
     "</qxs_ab_groups><qxs_ab_connections><qxs_ab_connection id=\"{C}\" parent_id=\"{G}\">"
     "<ab_id>{other}</ab_id><sort_order> -2 </sort_order></qxs_ab_connection>"
     "</qxs_ab_connections></ab_entity>"},
    {"ab_list", Maker<TMyABList>(),
     [](TMyXmlBase& ARecord) {
       auto book = std::make_unique<TMyABEntity>(TMyNoFreshId{});
       FillBook(*book);
       static_cast<TMyABList&>(ARecord).AddAddressBook(book);
     },
     nullptr},
    {"ab_context", Maker<TMyABContext>(),
     [](TMyXmlBase& ARecord) {
       auto& context = static_cast<TMyABContext&>(ARecord);
       auto book = std::make_unique<TMyABEntity>(TMyNoFreshId{});
       FillBook(*book);
       context.ABListContext.AddAddressBook(book);
       auto user = std::make_unique<TMyUserAccessUser>();
       FillUser(*user);
       context.UserAccessContext.AddUser(user);
     },
     nullptr},
    {"qxs_ab_operation_info", Maker<TMyABOperationInfo>(),
     [](TMyXmlBase& ARecord) {
       auto& info = static_cast<TMyABOperationInfo&>(ARecord);
       info.SourceAddressBookId = "{B1}";
       info.DestAddressBookId = "{B2}";
       info.SourceGroupId = "{G1}";
       info.DestGroupId = "";
       info.Data1 = std::string("\x00\x01", 2);
       info.Data2 = "<data>";
     },
     "<qxs_ab_operation_info><data_1>AAE=</data_1><dest_group_id>g</dest_group_id>"
     "</qxs_ab_operation_info>"},
#ifdef TARVOX_WITH_CONSOLE_RECORDS
    {"qxs_inet_id_client_settings", Maker<TInetIdClientSettings>(),
     [](TMyXmlBase& ARecord) {
       auto& s = static_cast<TInetIdClientSettings&>(ARecord);
       s.UseNamedPipe = false;
       s.LastHost = "server.example.org";
       s.LastPort = 15670;
       s.LastUseIPv6 = true;
       s.LastPassword = "console password";
       s.Language = "Svenska";
       s.MainFormWidth = 1024;
       s.MainFormHeight = 700;
       s.MainFormTop = -20;
       s.MainFormLeft = 30;
       s.MainFormState = TInetIdClientSettings::kFormMaximized;
       s.MainFormIdleColumnWidth = "40;120;100;90";
       s.MainFormActiveColumnWidth = "40;120;100;90;70;70";
       s.MainFormVisible = false;
       s.SortActiveColumn = 2;
       s.SortIdleColumn = 3;
       s.SortActiveOrder = 1;
       s.SortIdleOrder = 2;
     },
     "<qxs_inet_id_client_settings><last_host></last_host><last_port>x</last_port>"
     "<main_form_width> 800 </main_form_width><language/></qxs_inet_id_client_settings>"},
    {"proxy_settings", Maker<TMyProxySettings>(),
     [](TMyXmlBase& ARecord) {
       auto& s = static_cast<TMyProxySettings&>(ARecord);
       s.UseProxy = true;
       s.ProxyType = TMyProxySettings::kProxySocks5;
       s.Host = "proxy";
       s.Port = 1080;
       s.NeedAuth = true;
       s.NTLMAuth = true;
       s.Username = "user";
       s.Password = "proxy password";
       s.Domain = "DOMAIN";
     },
     "<proxy_settings><host>h</host><port>x</port><password/></proxy_settings>"},
#endif
};

// Documents read and written back beyond each record's sparse one: numbers a message keeps only
// the low 32 bits of, and blank parameters, which are not empty and so are written.
const struct {
  const char* Name;
  std::function<std::unique_ptr<TMyXmlBase>()> Make;
  const char* Document;
} kRereadCases[] = {
    {"qvex_message.wide", Maker<TQvexMessage>(),
     "<qvex_message><code>4294967298</code><int_32_param>4294967295</int_32_param>"
     "<int_param> -5 </int_param><string_param_2>  </string_param_2><data/></qvex_message>"},
    {"qvex_message.negative", Maker<TQvexMessage>(),
     "<qvex_message><code>-1</code><int_32_param>-4294967297</int_32_param>"
     "<string_param_3>x</string_param_3></qvex_message>"},
};

class RecordFixtures : public ::testing::Test {
 protected:
  void SetUp() override { TMyDefEncryption::SetPassphrase(""); }
  void TearDown() override { TMyDefEncryption::ReloadPassphrase(); }
};

TEST_F(RecordFixtures, EveryRecordWritesTheSameDocuments) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    auto defaults = c.Make();
    ExpectFixture(std::string(c.Name) + ".default", defaults->Serialize());

    auto full = c.Make();
    c.Fill(*full);
    const std::string document = full->Serialize();
    ExpectFixture(c.Name, document);

    // Read back into a fresh record: every field survives, byte for byte.
    auto copy = c.Make();
    copy->UnSerialize(document);
    EXPECT_EQ(copy->Serialize(), document);

    // Assignment copies every field.
    auto assigned = c.Make();
    assigned->Assign(*full);
    EXPECT_EQ(assigned->Serialize(), document);

    if (c.Sparse) {
      // Settings are read as the programs read their stored files: tolerantly.
      auto sparse = c.Make();
      if (auto* settings = dynamic_cast<TInetIdSettingsBase*>(sparse.get())) {
        settings->UnSerializeTolerant(c.Sparse);
      } else {
        sparse->UnSerialize(c.Sparse);
      }
      ExpectFixture(std::string(c.Name) + ".sparse", sparse->Serialize());
    }
  }
}

TEST_F(RecordFixtures, DocumentsReadBackAsBefore) {
  for (const auto& c : kRereadCases) {
    SCOPED_TRACE(c.Name);
    auto record = c.Make();
    record->UnSerialize(c.Document);
    ExpectFixture(c.Name, record->Serialize());
  }
}

// Records read again in place: what a document without an element keeps, and what it clears.
TEST_F(RecordFixtures, ReadingInPlaceKeepsOnlyWhatTheRecordKeeps) {
  TMyUserAccessUser user;
  FillUser(user);
  const std::string hash = user.PasswordHash;
  user.UnSerialize("<qxs_user_access_user><name>anna</name></qxs_user_access_user>");
  EXPECT_EQ(user.PasswordHash, hash);  // a public document has no hash
  EXPECT_FALSE(user.ForceCustomServerSec);
  EXPECT_EQ(user.FirstName, "");
  user.UnSerialize("<qxs_user_access_user><password_hash/></qxs_user_access_user>");
  EXPECT_EQ(user.PasswordHash, "");

  TInetIdSecuritySettings security;
  FillSecurity(security);
  security.UnSerializeTolerant("<qxs_inet_id_security_settings/>");
  EXPECT_EQ(security.Password, "admin password");
  EXPECT_EQ(security.Language, "Deutsch");
  EXPECT_TRUE(security.NamedPipeSettingsForAdminsOnly);
  EXPECT_TRUE(security.AllowNamedPipeSettings);  // back to its default
  EXPECT_EQ(security.TCPSettingsPort, 5670);

  TInetIdConfigSettings config;
  FillConfig(config);
  config.UnSerializeTolerant("<qxs_inet_id_config_settings/>");
  EXPECT_TRUE(config.AddressBookProtect);
  EXPECT_EQ(config.AddressBookSettings, "settings");
  EXPECT_TRUE(config.FilterWhiteList.empty());
  EXPECT_EQ(config.Pin, "");

  // A fresh version record is an administrator's; a document without the element is not.
  TZelmVersion version;
  EXPECT_TRUE(version.IsAdmin);
  FillVersion(version);
  version.UnSerialize("<zelm_version><kind>2</kind></zelm_version>");
  EXPECT_FALSE(version.IsAdmin);
  EXPECT_EQ(version.Kind, 2);
  EXPECT_EQ(version.Product, "");
}

#ifdef TARVOX_WITH_CONSOLE_RECORDS
// The proxy record takes each element that is present and keeps the rest.
TEST_F(RecordFixtures, ProxySettingsKeepWhatADocumentLeavesOut) {
  TMyProxySettings proxy;
  proxy.Port = 3128;
  proxy.Password = "held";
  proxy.UnSerializeFromString("<proxy_settings><host>h</host></proxy_settings>");
  EXPECT_EQ(proxy.Host, "h");
  EXPECT_EQ(proxy.Port, 3128);
  EXPECT_EQ(proxy.Password, "held");
}

// The command-line console's listing of the server's settings: every field but the private key.
TEST_F(RecordFixtures, TheConsoleListsTheSameConfigFields) {
  TInetIdConfigSettings config;
  FillConfig(config);
  const std::string json = ConfigJson(config);
  EXPECT_EQ(json.find("server_private_key"), std::string::npos);
  EXPECT_EQ(json.find("AB12"), std::string::npos);
  const auto path = kFixtures / "config_settings.json";
  if (WritingFixtures()) {
    std::ofstream(path, std::ios::binary) << json;
    return;
  }
  EXPECT_EQ(FileText(path), json);
}
#endif

}  // namespace
}  // namespace tarvox
