// Hostile local users and administration peers against the real server program: idle TCP peers
// and the local console, password guessing, the modes of the data folder, and peers' text that
// tries to forge lines of the event log and the statistics CSV.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "ConsoleClient.h"
#include "LoadWire.h"
#include "ServerProcess.h"

namespace tarvox::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using peers::TConsoleClient;
using peers::TPeerMessage;

constexpr const char* kPassword = "Sesam";

unsigned ModeOf(const fs::path& APath) {
  struct stat Info {};
  return ::stat(APath.c_str(), &Info) == 0 ? Info.st_mode & 07777 : 0;
}

std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> Out;
  std::istringstream In(AText);
  for (std::string Line; std::getline(In, Line);) Out.push_back(Line);
  return Out;
}

// A control frame around an XML document written by hand (so that it can carry character
// references that a document builder would escape).
std::string FrameOf(const std::string& AXml) {
  std::string Frame;
  for (int I = 0; I < 8; ++I) Frame += static_cast<char>((AXml.size() >> (8 * I)) & 0xFF);
  return Frame + AXml;
}

void Replace(std::string& AText, const std::string& AMark, const std::string& AWith) {
  const auto At = AText.find(AMark);
  ASSERT_NE(At, std::string::npos) << AMark;
  AText.replace(At, AMark.size(), AWith);
}

class HostileAdmin : public ::testing::Test {
 protected:
  void SetUp() override {
    AdminPort = FreePort();
    const std::uint16_t ListPort = FreePort();
    Server.EditSettings([&](TMyServiceSettings& S) {
      S.ConfigSettings.PortList = std::to_string(ListPort);
      S.SecuritySettings.AllowTCPSettings = true;
      S.SecuritySettings.TCPSettingsPort = AdminPort;
      S.SecuritySettings.Password = kPassword;
    });
    // The attacks below script the login from chosen source addresses, so they speak it plain;
    // the login rules are the same inside TLS.
    std::ofstream(Server.Home() / "settings" / "operations") << "admin_tcp_plain_login = on\n";
  }
  void StartServer() {
    ASSERT_TRUE(Server.Start()) << Server.Stderr();
    // The administration port opens during the start; a loaded machine may take a while.
    ASSERT_TRUE(PollServerUntil([&] { return CanConnect(AdminPort); }, 20s)) << Server.Stderr();
  }

  TServerProcess Server;
  std::uint16_t AdminPort = 0;
};

// 32 TCP peers that never log in, from eight addresses: the local console still gets in at once,
// and a fifth silent peer from one address is turned away.
TEST_F(HostileAdmin, IdleTcpPeersCannotLockTheLocalConsoleOut) {
  StartServer();
  std::vector<std::unique_ptr<TConsoleClient>> Idle;
  for (int Address = 2; Address < 10; ++Address)
    for (int I = 0; I < 4; ++I) {
      Idle.push_back(std::make_unique<TConsoleClient>());
      ASSERT_TRUE(
          Idle.back()->ConnectTcp(AdminPort, "127.0.0.1", "127.0.0." + std::to_string(Address)));
    }
  std::this_thread::sleep_for(300ms);
  TConsoleClient FifthFromOne;
  ASSERT_TRUE(FifthFromOne.ConnectTcp(AdminPort, "127.0.0.1", "127.0.0.2"));
  EXPECT_TRUE(FifthFromOne.WaitClosed(1000));

  TConsoleClient Local;
  ASSERT_TRUE(Local.ConnectLocal(Server.LocalSocket().string())) << "errno " << Local.LastError();
  ASSERT_TRUE(Local.Send(4));
  auto Document = Local.WaitFor(4, 3000);
  ASSERT_TRUE(Document.has_value());
  EXPECT_NE(Document->find("qxs_inet_id_config_settings"), std::string::npos);
}

// One address guessing as fast as the server answers, for 4 s of real time: three answers at
// once, then one after 1 s and one after 2 s more; the right password from another address is
// answered at once meanwhile.
TEST_F(HostileAdmin, SLOW_PasswordGuessesFromOneAddressAreSlowedDown) {
  StartServer();
  const auto Start = Clock::now();
  const auto End = Start + 4s;
  int Answered = 0;
  std::vector<double> AnsweredAt;
  std::thread Attacker([&] {
    while (Clock::now() < End) {
      TConsoleClient Guess;
      if (!Guess.ConnectTcp(AdminPort, "127.0.0.1", "127.0.0.2") || !Guess.SendLoginTcp("guess"))
        continue;
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(End - Clock::now());
      if (Guess.ReadLoginAnswer(static_cast<int>(std::max<long>(Left.count(), 1))) != 0) continue;
      ++Answered;
      AnsweredAt.push_back(std::chrono::duration<double>(Clock::now() - Start).count());
    }
  });
  std::this_thread::sleep_for(1500ms);
  TConsoleClient Admin;
  const auto Asked = Clock::now();
  EXPECT_EQ(Admin.LoginTcp(AdminPort, kPassword, peers::kDefaultCipherPassphrase, "127.0.0.1",
                           "127.0.0.3"),
            1);
  EXPECT_LT(Clock::now() - Asked, 500ms);
  Attacker.join();
  std::string Times;
  for (double At : AnsweredAt) Times += std::to_string(At) + " ";
  // At 0, 0, 0, 1 and 3 s; without the delays a loopback attacker gets thousands.
  EXPECT_GE(Answered, 4) << Times;
  EXPECT_LE(Answered, 5) << Times;
  ASSERT_GE(AnsweredAt.size(), 4u);
  EXPECT_GE(AnsweredAt[3], 0.9) << Times;
}

// The data folder holds password digests and stored host passwords: a folder left by an older
// version with wide modes is tightened at start, and what the server writes is its own alone.
TEST_F(HostileAdmin, DataFolderBelongsToTheServersAccountAlone) {
  const fs::path Data = Server.Home() / "data";
  fs::create_directories(Data);
  ::chmod(Data.c_str(), 0755);
  const fs::path OldBook = Data / "ab_{00000000-0000-0000-0000-000000000001}.xml";
  std::ofstream(OldBook) << "<ab_entity/>";
  ::chmod(OldBook.c_str(), 0644);
  StartServer();
  EXPECT_EQ(ModeOf(Data), 0700u);
  EXPECT_EQ(ModeOf(OldBook), 0600u);

  // A new folder and a new file: write the context back from the console.
  fs::remove_all(Data);
  TConsoleClient Console;
  ASSERT_TRUE(Console.ConnectLocal(Server.LocalSocket().string()));
  ASSERT_TRUE(Console.Send(10));
  auto Context = Console.WaitFor(10);
  ASSERT_TRUE(Context.has_value());
  ASSERT_TRUE(Console.Send(11, *Context));
  ASSERT_TRUE(PollServerUntil([&] { return fs::exists(Data / "data.xml"); }, 8s));
  EXPECT_EQ(ModeOf(Data), 0700u);
  EXPECT_EQ(ModeOf(Data / "data.xml"), 0600u);
}

// Peers' text with line breaks (raw, and as XML character references that the parser decodes),
// ";" and a long field: the statistics CSV keeps one line of nine columns per viewer, the event
// log no line that a peer began, and neither grows by more than a few KiB per connection.
TEST_F(HostileAdmin, PeerTextCannotForgeLogOrCsvLines) {
  StartServer();
  const std::string Forged = "12-00-00 01-01-2026 T: forged";
  // A viewer asking for a host that is not online: its refusal is written to the CSV.
  {
    TPeerMessage Hello;
    Hello.StringParam = "TARGETMARK";
    std::string Version = peers::LoadVersionDocument(2, "IDMARK");
    Replace(Version, "IDMARK", "600000001\r\n10.6.6.6;1;2;3;4;5;6;;OK");
    Hello.Data = Version;
    std::string Xml = peers::LoadControlFrame(Hello).substr(8);
    Replace(Xml, "TARGETMARK",
            "699999999&#13;&#10;" + Forged + ";x&#x2028;y&#133;" + std::string(30000, '9'));
    const int Fd = ConnectFrom("127.0.0.1", Server.RelayPort());
    ASSERT_GE(Fd, 0);
    SendAll(Fd, FrameOf(Xml));
    WaitClosed(Fd, 8000);
    ::close(Fd);
  }
  // A host whose version record holds no number where one belongs: the parser's complaint
  // quotes the peer's text.
  {
    std::string Version = peers::LoadVersionDocument(1, "600000002");
    const auto At = Version.find("<version>");
    ASSERT_NE(At, std::string::npos);
    Version.insert(At + 9, "1&#13;&#10;" + Forged + std::string(20000, 'x'));
    TPeerMessage Hello;
    Hello.IntParam = 1;
    Hello.Data = Version;
    const int Fd = ConnectFrom("127.0.0.1", Server.RelayPort());
    ASSERT_GE(Fd, 0);
    SendAll(Fd, peers::LoadControlFrame(Hello));
    WaitClosed(Fd, 3000);
    ::close(Fd);
  }
  ASSERT_EQ(Server.Stop(), 0) << Server.Stderr();

  const std::string Csv = FolderText(Server.Home() / "stat");
  const std::vector<std::string> CsvLines = Lines(Csv);
  ASSERT_EQ(CsvLines.size(), 2u) << Csv.substr(0, 2000);
  for (const std::string& Line : CsvLines)
    EXPECT_EQ(std::count(Line.begin(), Line.end(), ';'), 8) << Line.substr(0, 600);
  // The server keeps only the letters and digits of an Internet-ID, but control characters
  // survive that: they stay in the line, escaped.
  for (const char* Escape :
       {"\\r\\n12000001012026TFORGEDX\\u2028Y\\u0085", "600000001\\r\\n10.6.6.6"})
    EXPECT_NE(CsvLines[1].find(Escape), std::string::npos) << Escape << " in " << CsvLines[1];
  EXPECT_LT(Csv.size(), 2048u);

  const std::string Log = Server.EventLog();
  for (const std::string& Line : Lines(Log))
    EXPECT_NE(Line.rfind("12-00-00 01-01-2026", 0), 0u) << Line.substr(0, 300);
  EXPECT_LT(Log.size(), 4096u) << Log.substr(0, 4096);
}

}  // namespace
}  // namespace tarvox::e2e
