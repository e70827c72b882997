// End-to-end tests of the TarvoxService program: start and stop, relay ports, key pair,
// admission checks, and the administration channel over the local socket and TCP.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <pugixml.hpp>
#include <regex>

#include "AdminTlsSupport.h"
#include "ConsoleClient.h"
#include "LoadLinks.h"
#include "LoadWire.h"
#include "ServerProcess.h"
#include "uAsciiCase.h"
#include "uDefEncryption.h"
#include "uHashAndBase64.h"
#include "uSettingsNotifySocket.h"

namespace tarvox::e2e {
namespace {

using namespace std::chrono_literals;
using peers::TConsoleClient;
using peers::TPeerMessage;

constexpr int kHost = 1;
constexpr int kViewer = 2;
constexpr int kChannelData = 0;  // viewer request / host data
constexpr int kChannelIdle = 1;

// One entry of a console channel list.
struct TListed {
  std::string ID;
  std::string InternetId;
  std::string IP;
  int Kind = 0;
};

// A hello of a host or viewer with the PIN hash and the Internet-ID secret.
std::string Hello(int AKind, int AChannelType, const std::string& AOwnId,
                  const std::string& ATarget = {}, const std::string& APinHash = {},
                  const std::string& ASecret = {}) {
  TPeerMessage Msg;
  Msg.StringParam = ATarget;
  Msg.StringParam2 = APinHash;
  Msg.StringParam3 = ASecret;
  Msg.IntParam = AChannelType;
  Msg.Data = peers::LoadVersionDocument(AKind, AOwnId);
  return peers::LoadControlFrame(Msg);
}

class ServerE2e : public ::testing::Test {
 protected:
  // Port list on a free port so that tests never depend on 5655.
  void SetUp() override {
    ListPort = FreePort();
    Server.EditSettings(
        [this](TMyServiceSettings& S) { S.ConfigSettings.PortList = std::to_string(ListPort); });
  }

  void TearDown() override {
    for (int Fd : Fds) ::close(Fd);
  }

  void StartServer() { ASSERT_TRUE(Server.Start()) << Server.Stderr(); }

  // A connection from ASource that has sent AHello; -1 when it could not connect.
  int Open(const std::string& ASource, const std::string& AHello) {
    int Fd = ConnectFrom(ASource, Server.RelayPort());
    if (Fd >= 0) {
      Fds.push_back(Fd);
      SendAll(Fd, AHello);
    }
    return Fd;
  }

  void ConnectConsole(TConsoleClient& AConsole) {
    ASSERT_TRUE(
        PollServerUntil([&] { return AConsole.ConnectLocal(Server.LocalSocket().string()); }, 5s))
        << "errno " << AConsole.LastError();
  }

  static std::vector<TListed> ReadList(TConsoleClient& AConsole, std::uint32_t ACode) {
    std::vector<TListed> Out;
    if (!AConsole.Send(ACode)) return Out;
    auto Reply = AConsole.WaitFor(ACode);
    if (!Reply) return Out;
    auto Msg = peers::ParsePeerMessage(*Reply);
    if (!Msg || Msg->Code != ACode) return Out;
    pugi::xml_document Doc;
    Doc.load_buffer(Msg->Data.data(), Msg->Data.size());
    for (auto Node : Doc.document_element().children("server_connection_info"))
      Out.push_back({Node.child("id").text().as_string(),
                     Node.child("internet_id").text().as_string(),
                     Node.child("ip").text().as_string(), Node.child("kind").text().as_int()});
    return Out;
  }

  static std::string Describe(const std::vector<TListed>& AList) {
    std::string Out;
    for (const auto& Entry : AList)
      Out += Entry.InternetId + "/" + std::to_string(Entry.Kind) + "@" + Entry.IP + " ";
    return Out.empty() ? "(empty)" : Out;
  }

  static std::optional<TListed> Find(const std::vector<TListed>& AList, const std::string& AId) {
    for (const auto& Entry : AList)
      if (Entry.InternetId == AId) return Entry;
    return std::nullopt;
  }

  // True once the host AId is listed among the idle channels.
  bool WaitIdleListed(TConsoleClient& AConsole, const std::string& AId) {
    return PollServerUntil([&] { return Find(ReadList(AConsole, 1), AId).has_value(); }, 8s);
  }

  // True once AId answers as online to a status query (the relay's lookup snapshot follows the
  // idle list by up to one maintenance cycle).
  bool WaitOnline(const std::string& AId) {
    return peers::LoadWaitOnline(Server.RelayPort(), {AId}, 10000);
  }

  TServerProcess Server;
  std::uint16_t ListPort = 0;
  std::vector<int> Fds;
};

TEST(ServerE2eSetup, PeerUsesTheServersDefaultPassphrase) {
  EXPECT_STREQ(peers::kDefaultCipherPassphrase, TMyDefEncryption::kDefaultPassphrase);
}

TEST_F(ServerE2e, OpensTheRelayPortsLogsTheStartAndStopsOnSigterm) {
  StartServer();
  EXPECT_TRUE(CanConnect(Server.RelayPort()));
  EXPECT_TRUE(CanConnect(ListPort));
  // Start() returns once standard error shows the line; the event log file may follow a moment
  // later.
  EXPECT_TRUE(PollServerUntil(
      [&] { return Server.EventLog().find(" T: Server started.") != std::string::npos; }, 5s));
  const std::string Log = Server.EventLog();
  const auto Starting = Log.find(" T: Server starting.");
  const auto Listen = Log.find(" T: Listen " + std::to_string(ListPort) + " port.");
  const auto Started = Log.find(" T: Server started.");
  ASSERT_NE(Starting, std::string::npos) << Log;
  ASSERT_NE(Listen, std::string::npos) << Log;
  ASSERT_NE(Started, std::string::npos) << Log;
  EXPECT_LT(Starting, Listen);
  EXPECT_LT(Listen, Started);
  // Each entry starts with the time in the pattern "hh-nn-ss dd-mm-yyyy".
  EXPECT_TRUE(std::regex_search(Log, std::regex(R"(\d\d-\d\d-\d\d \d\d-\d\d-\d{4} T: Server)")));
  // In the foreground the lines are echoed to standard error as well.
  EXPECT_NE(Server.Stderr().find("Server started."), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(Server.LocalSocket()));

  EXPECT_EQ(Server.Stop(), 0) << Server.Stderr();
  EXPECT_FALSE(CanConnect(Server.RelayPort()));
  EXPECT_FALSE(std::filesystem::exists(Server.LocalSocket()));
  EXPECT_FALSE(std::filesystem::exists(Server.NotifySocket()));
}

// Whether another socket holds port 5655 on this machine.
bool Port5655Free() {
  int Probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_port = htons(5655);
  const bool Free = ::bind(Probe, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) == 0;
  ::close(Probe);
  return Free;
}

TEST_F(ServerE2e, LiteralDefaultPortListOpens5655) {
  if (!Port5655Free()) GTEST_SKIP() << "port 5655 is in use on this machine";
  std::filesystem::remove_all(Server.Home() / "settings");  // no settings at all: defaults
  StartServer();
  // Other programs on the machine (another test's server on its defaults among them) may hold
  // the port for a moment between the probe and the server's listen. The line still shows that
  // the literal default was read as port 5655 and tried; that the server binds a free list
  // port is shown by the tests on free ports.
  if (Server.EventLog().find(" T: Unable to listen 5655 port.") != std::string::npos) {
    GTEST_SKIP() << "port 5655 was taken by another process while the server started";
  }
  EXPECT_TRUE(CanConnect(5655));
  EXPECT_TRUE(CanConnect(Server.RelayPort()));
  EXPECT_NE(Server.EventLog().find(" T: Listen 5655 port."), std::string::npos);
}

TEST_F(ServerE2e, PortListSkipsItemsThatAreNoPortWithoutALogLine) {
  Server.EditSettings([this](TMyServiceSettings& S) {
    S.ConfigSettings.PortList = std::to_string(ListPort) + ",abc,0";
  });
  StartServer();
  EXPECT_TRUE(CanConnect(ListPort));
  const std::string Log = Server.EventLog();
  EXPECT_NE(Log.find("Listen " + std::to_string(ListPort) + " port."), std::string::npos);
  EXPECT_EQ(Log.find("Unable to listen"), std::string::npos) << Log;
  EXPECT_EQ(Log.find("abc"), std::string::npos);
  EXPECT_EQ(Log.find("Listen 0 port."), std::string::npos);
}

TEST_F(ServerE2e, FirstStartWritesAKeyPairAndTheSecondKeepsIt) {
  auto Keys = [this] {
    TMyServiceSettings S(true, Server.Store());
    return std::make_pair(S.ConfigSettings.ServerPublicKey, S.ConfigSettings.ServerPrivateKey);
  };
  StartServer();
  ASSERT_TRUE(PollServerUntil([&] { return !Keys().first.empty(); }, 20s));
  const auto First = Keys();
  EXPECT_NE(First.first.find(','), std::string::npos);  // modulus,exponent
  EXPECT_NE(First.second.find(','), std::string::npos);
  EXPECT_EQ(Server.Stop(), 0) << Server.Stderr();

  StartServer();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(Keys(), First);
}

struct TFilterCase {
  const char* Name;
  std::int32_t Kind;
  std::vector<std::string> White;
  std::vector<std::string> Black;
  const char* Source;
  bool Allowed;
};
// Test listings show a case by its name.
void PrintTo(const TFilterCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class ServerE2eFilter : public ServerE2e, public ::testing::WithParamInterface<TFilterCase> {};

TEST_P(ServerE2eFilter, RefusesOrAdmitsByTheSourceAddress) {
  const TFilterCase& Case = GetParam();
  Server.EditSettings([&](TMyServiceSettings& S) {
    S.ConfigSettings.FilterKind = Case.Kind;
    S.ConfigSettings.FilterWhiteList = Case.White;
    S.ConfigSettings.FilterBlackList = Case.Black;
  });
  StartServer();
  TConsoleClient Console;
  ConnectConsole(Console);
  const std::string Id = "111222333";
  int Fd = Open(Case.Source, Hello(kHost, kChannelIdle, Id));
  ASSERT_GE(Fd, 0) << Server.EventLog() << Server.Stderr();
  if (Case.Allowed) {
    EXPECT_TRUE(WaitIdleListed(Console, Id));
  } else {
    EXPECT_TRUE(WaitClosed(Fd, 5000));
    EXPECT_FALSE(Find(ReadList(Console, 1), Id).has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ServerE2eFilter,
    ::testing::Values(
        TFilterCase{
            "BlackRangeRefuses", 2, {}, {"127.0.0.12", "127.0.0.5;127.0.0.9"}, "127.0.0.7", false},
        TFilterCase{"BlackSingleRefuses",
                    2,
                    {},
                    {"127.0.0.12", "127.0.0.5;127.0.0.9"},
                    "127.0.0.12",
                    false},
        TFilterCase{"BlackOutsideRangeAdmits", 2, {}, {"127.0.0.5;127.0.0.9"}, "127.0.0.10", true},
        TFilterCase{"LoopbackAlwaysAdmitted", 2, {}, {"127.0.0.1"}, "127.0.0.1", true},
        TFilterCase{"WhiteListedAdmits", 1, {"127.0.0.20"}, {}, "127.0.0.20", true},
        TFilterCase{"WhiteUnlistedRefuses", 1, {"127.0.0.20"}, {}, "127.0.0.21", false}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

struct TPinCase {
  const char* Name;
  const char* Pin;
  bool PinForViewer;
};
void PrintTo(const TPinCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class ServerE2ePin : public ServerE2e, public ::testing::WithParamInterface<TPinCase> {};

// Hosts must offer the PIN's digest (in either letter case) whenever the PIN is on; viewers only
// when PinForViewer is on as well.
TEST_P(ServerE2ePin, IsAskedOfHostsAlwaysAndOfViewersWhenSwitchedOn) {
  const TPinCase& pinCase = GetParam();
  const std::string upper = TMyHashUtils::SHA512(pinCase.Pin);
  const std::string lower = LowerAscii(upper);
  Server.EditSettings([&](TMyServiceSettings& S) {
    S.ConfigSettings.UsePin = true;
    S.ConfigSettings.Pin = pinCase.Pin;
    S.ConfigSettings.PinForViewer = pinCase.PinForViewer;
  });
  StartServer();
  TConsoleClient console;
  ConnectConsole(console);

  int wrong = Open("127.0.0.1", Hello(kHost, kChannelIdle, "100000001", {}, "ABCDEF"));
  EXPECT_TRUE(WaitClosed(wrong, 5000));
  Open("127.0.0.1", Hello(kHost, kChannelIdle, "100000002", {}, upper));
  Open("127.0.0.1", Hello(kHost, kChannelIdle, "100000003", {}, lower));
  EXPECT_TRUE(WaitIdleListed(console, "100000002"));
  EXPECT_TRUE(WaitIdleListed(console, "100000003"));
  ASSERT_TRUE(WaitOnline("100000002"));

  int without = Open("127.0.0.1", Hello(kViewer, kChannelData, "200000001", "100000002"));
  if (pinCase.PinForViewer) {
    EXPECT_TRUE(WaitClosed(without, 5000));
  } else {
    EXPECT_TRUE(
        PollServerUntil([&] { return Find(ReadList(console, 2), "200000001").has_value(); }, 5s));
  }
  ASSERT_TRUE(WaitOnline("100000003"));
  Open("127.0.0.1", Hello(kViewer, kChannelData, "200000002", "100000003", lower));
  EXPECT_TRUE(
      PollServerUntil([&] { return Find(ReadList(console, 2), "200000002").has_value(); }, 5s));
}

INSTANTIATE_TEST_SUITE_P(Settings, ServerE2ePin,
                         ::testing::Values(TPinCase{"ForHostsOnly", "4711", false},
                                           TPinCase{"ForHostsAndViewers", "Geheim", true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(ServerE2e, PermissionBasedAccessRefusesUnknownAndMissingSecrets) {
  Server.EditSettings([](TMyServiceSettings& S) { S.ConfigSettings.UseTransportACL = true; });
  StartServer();
  // Hosts are not subject to it; an online host makes a refusal the only reason to close.
  TConsoleClient Console;
  ConnectConsole(Console);
  Open("127.0.0.1", Hello(kHost, kChannelIdle, "100000010"));
  EXPECT_TRUE(WaitIdleListed(Console, "100000010"));
  ASSERT_TRUE(WaitOnline("100000010"));
  int Unknown = Open("127.0.0.1", Hello(kViewer, kChannelData, "200000004", "100000010", {},
                                        "{00000000-0000-0000-0000-000000000001}"));
  int Missing = Open("127.0.0.1", Hello(kViewer, kChannelData, "200000005", "100000010"));
  EXPECT_TRUE(WaitClosed(Unknown, 3000));
  EXPECT_TRUE(WaitClosed(Missing, 3000));
  EXPECT_FALSE(Find(ReadList(Console, 2), "200000004").has_value());
}

TEST_F(ServerE2e, ConsoleListsAndClosesChannels) {
  StartServer();
  TConsoleClient Console;
  ConnectConsole(Console);
  int HostA = Open("127.0.0.1", Hello(kHost, kChannelIdle, "300000001"));
  int HostB = Open("127.0.0.1", Hello(kHost, kChannelIdle, "300000002"));
  int HostC = Open("127.0.0.1", Hello(kHost, kChannelIdle, "300000003"));
  ASSERT_TRUE(WaitIdleListed(Console, "300000001"));
  ASSERT_TRUE(WaitIdleListed(Console, "300000002"));
  ASSERT_TRUE(WaitIdleListed(Console, "300000003"));
  auto Idle = ReadList(Console, 1);
  EXPECT_EQ(Find(Idle, "300000001")->Kind, 2);
  EXPECT_EQ(Find(Idle, "300000001")->IP, "127.0.0.1");
  ASSERT_TRUE(WaitOnline("300000001"));

  // A viewer waiting for its host shows among the work channels.
  int Viewer = Open("127.0.0.1", Hello(kViewer, kChannelData, "400000001", "300000001"));
  std::optional<TListed> Waiting;
  ASSERT_TRUE(PollServerUntil(
      [&] { return (Waiting = Find(ReadList(Console, 2), "400000001")).has_value(); }, 5s))
      << Describe(ReadList(Console, 2)) << " viewer closed: " << WaitClosed(Viewer, 10)
      << Server.Stderr();
  EXPECT_EQ(Waiting->Kind, 1);
  EXPECT_FALSE(Find(ReadList(Console, 2), "300000002").has_value());  // idle: not a work channel

  // Code 7 without an ID does nothing; with the viewer's ID it disconnects the viewer.
  TPeerMessage Close7;
  Close7.Code = 7;
  ASSERT_TRUE(Console.SendMessage(Close7));
  EXPECT_FALSE(WaitClosed(Viewer, 700));
  Close7.StringParam = " " + Waiting->ID + " ";
  ASSERT_TRUE(Console.SendMessage(Close7));
  EXPECT_TRUE(WaitClosed(Viewer, 5000));

  // Code 6 with one ID closes that idle channel only; without an ID every idle channel.
  TPeerMessage Close6;
  Close6.Code = 6;
  Close6.StringParam = Find(ReadList(Console, 1), "300000002")->ID;
  ASSERT_TRUE(Console.SendMessage(Close6));
  EXPECT_TRUE(WaitClosed(HostB, 8000));
  EXPECT_TRUE(Find(ReadList(Console, 1), "300000001").has_value());
  Close6.StringParam.clear();
  ASSERT_TRUE(Console.SendMessage(Close6));
  EXPECT_TRUE(WaitClosed(HostA, 8000));
  EXPECT_TRUE(WaitClosed(HostC, 8000));
  EXPECT_TRUE(PollServerUntil([&] { return ReadList(Console, 1).empty(); }, 8s));
}

TEST_F(ServerE2e, WrongOpeningValueIsDroppedAndTheNextConsoleServed) {
  StartServer();
  TConsoleClient Bad;
  EXPECT_FALSE(Bad.ConnectLocal(Server.LocalSocket().string(), 2801));
  TConsoleClient Good;
  ConnectConsole(Good);
  ASSERT_TRUE(Good.Send(4));
  EXPECT_TRUE(Good.WaitFor(4).has_value());
}

// Codes a server does not know are dropped without an answer and the session goes on: a console
// may ask for the node name of a server that predates it. A server alone has no node name.
TEST_F(ServerE2e, UnknownCodesAreIgnoredAndAServerAloneHasNoNodeName) {
  StartServer();
  TConsoleClient Console;
  ConnectConsole(Console);
  ASSERT_TRUE(Console.Send(99, "anything"));
  ASSERT_TRUE(Console.Send(4));
  std::uint32_t Code = 0;
  std::string Data;
  ASSERT_TRUE(Console.Receive(Code, Data));
  EXPECT_EQ(Code, 4u) << "the unknown code was answered";
  ASSERT_TRUE(Console.Send(20));
  auto Reply = Console.WaitFor(20);
  ASSERT_TRUE(Reply.has_value());
  auto Message = peers::ParsePeerMessage(*Reply);
  ASSERT_TRUE(Message.has_value());
  EXPECT_EQ(Message->Code, 20u);
  EXPECT_EQ(Message->StringParam, "");
}

TEST_F(ServerE2e, SavedSettingsReachEveryConsoleAndTheFilterAtOnce) {
  StartServer();
  TConsoleClient First;
  TConsoleClient Second;
  ConnectConsole(First);
  ConnectConsole(Second);
  std::this_thread::sleep_for(300ms);  // both sessions are listed for broadcasts

  ASSERT_TRUE(First.Send(4));
  auto Document = First.WaitFor(4);
  ASSERT_TRUE(Document.has_value());
  TInetIdConfigSettings Config;
  Config.UnSerialize(*Document);
  EXPECT_EQ(Config.PortList, std::to_string(ListPort));
  EXPECT_TRUE(Config.ServerPrivateKey.empty());  // the private key never leaves the server

  Config.FilterKind = 2;
  Config.FilterBlackList = {"127.0.0.30"};
  ASSERT_TRUE(First.Send(8, Config.Serialize()));
  for (TConsoleClient* Console : {&First, &Second}) {
    auto Pushed = Console->WaitFor(4);
    ASSERT_TRUE(Pushed.has_value());
    TInetIdConfigSettings Received;
    Received.UnSerialize(*Pushed);
    EXPECT_EQ(Received.FilterBlackList, std::vector<std::string>{"127.0.0.30"});
  }
  TMyServiceSettings Stored(true, Server.Store());
  EXPECT_EQ(Stored.ConfigSettings.FilterBlackList, std::vector<std::string>{"127.0.0.30"});
  // The IP filter uses the new lists without a restart.
  int Listed = Open("127.0.0.30", Hello(kHost, kChannelIdle, "500000001"));
  EXPECT_TRUE(WaitClosed(Listed, 5000));
  // Code 8 without data is ignored.
  ASSERT_TRUE(First.Send(8));
  EXPECT_FALSE(Second.WaitFor(4, 700).has_value());
}

TEST_F(ServerE2e, TcpLoginChecksLengthAndPassword) {
  const std::uint16_t AdminPort = FreePort();
  Server.EditSettings([&](TMyServiceSettings& S) {
    S.SecuritySettings.AllowTCPSettings = true;
    S.SecuritySettings.TCPSettingsPort = AdminPort;
    S.SecuritySettings.Password = "Sesam öffne";
  });
  StartServer();
  ASSERT_TRUE(PollServerUntil([&] { return CanConnect(AdminPort); }, 5s));
  // The login inside TLS, as consoles speak it.
  TTlsConsoleEnd Tls(AdminPort);

  // A login length one above 1 MiB is cut before any body is read.
  TConsoleClient TooLong;
  ASSERT_TRUE(TooLong.ConnectTcp(Tls.Port()));
  ASSERT_TRUE(TooLong.SendRaw(std::string("\x00\x00\x0a\xf2", 4)));
  EXPECT_EQ(TooLong.ReadRaw(4), std::string("\x00\x00\x0a\xf2", 4));
  ASSERT_TRUE(TooLong.SendRaw(std::string("\x00\x10\x00\x01", 4)));  // 1048577
  EXPECT_TRUE(TooLong.WaitClosed(3000));

  TConsoleClient Wrong;
  EXPECT_EQ(Wrong.LoginTcp(Tls.Port(), "sesam öffne"), 0);
  EXPECT_TRUE(Wrong.WaitClosed(3000));

  TConsoleClient Right;
  ASSERT_EQ(Right.LoginTcp(Tls.Port(), "Sesam öffne"), 1);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(Right.Send(4));
  auto Document = Right.WaitFor(4);
  ASSERT_TRUE(Document.has_value());
  EXPECT_NE(Document->find("qxs_inet_id_config_settings"), std::string::npos);
}

TEST_F(ServerE2e, NotificationOpensTheTcpPortWithoutRestart) {
  const std::uint16_t AdminPort = FreePort();
  StartServer();
  EXPECT_FALSE(CanConnect(AdminPort));
  Server.EditSettings([&](TMyServiceSettings& S) {
    S.SecuritySettings.AllowTCPSettings = true;
    S.SecuritySettings.TCPSettingsPort = AdminPort;
    S.SecuritySettings.Password = "pw";
  });
  // Other values are ignored; 1 re-applies the administration settings.
  ASSERT_TRUE(TSettingsNotifySocket::Notify(Server.NotifySocket(), 2));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(CanConnect(AdminPort));
  ASSERT_TRUE(TSettingsNotifySocket::Notify(Server.NotifySocket(), 1));
  ASSERT_TRUE(PollServerUntil([&] { return CanConnect(AdminPort); }, 5s));
  TTlsConsoleEnd Tls(AdminPort);
  TConsoleClient Console;
  EXPECT_EQ(Console.LoginTcp(Tls.Port(), "pw"), 1);
  // The notification socket is for the server's own account only.
  EXPECT_EQ(std::filesystem::status(Server.NotifySocket()).permissions() &
                (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

TEST_F(ServerE2e, CleanStopWritesPendingStatisticsAndAddressBooks) {
  StartServer();
  TConsoleClient Console;
  ConnectConsole(Console);
  // A viewer whose host is not online leaves a statistics line in memory.
  int Viewer = Open("127.0.0.1", Hello(kViewer, kChannelData, "600000001", "699999999"));
  ASSERT_TRUE(WaitClosed(Viewer, 15000));
  ASSERT_TRUE(Console.Send(10));
  auto Context = Console.WaitFor(10);
  ASSERT_TRUE(Context.has_value());
  const auto DataFile = Server.Home() / "data" / "data.xml";
  // The first change is written at once; the save thread then pauses for about six seconds.
  // Each change's notice is taken in turn, so that the second notice below is the second one's.
  ASSERT_TRUE(Console.Send(11, *Context));
  ASSERT_TRUE(Console.WaitFor(12).has_value());
  ASSERT_TRUE(PollServerUntil([&] { return std::filesystem::exists(DataFile); }, 5s));
  std::filesystem::remove(DataFile);
  // A second change waits for the next save cycle; a clean stop must not lose it.
  ASSERT_TRUE(Console.Send(11, *Context));
  ASSERT_TRUE(Console.WaitFor(12).has_value());
  EXPECT_EQ(Server.Stop(), 0) << Server.Stderr();
  EXPECT_TRUE(std::filesystem::exists(DataFile));
  const std::string Stat = FolderText(Server.Home() / "stat");
  EXPECT_NE(Stat.find("600000001"), std::string::npos) << Stat;
}

}  // namespace
}  // namespace tarvox::e2e
