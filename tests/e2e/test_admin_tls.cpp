// The administration TCP port of the real server behind TLS: the key made at first start, the
// login carried inside TLS, the plain login refused unless the operations settings allow it, and
// a login recorded off the network that cannot be replayed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "AdminTlsSupport.h"
#include "ConsoleClient.h"
#include "OperationsSupport.h"
#include "ServerProcess.h"
#include "uAdminTlsIdentity.h"
#include "uSettingsNotifySocket.h"

namespace tarvox::e2e {
namespace {

using namespace std::chrono_literals;
using peers::TConsoleClient;

constexpr const char* kPassword = "Sesam öffne";

class AdminTls : public ::testing::Test {
 protected:
  void SetUp() override {
    AdminPort = FreePort();
    Server.AllowTcpAdministration(AdminPort, kPassword);
  }
  void StartServer() {
    ASSERT_TRUE(Server.Start()) << Server.Stderr();
    ASSERT_TRUE(PollServerUntil([&] { return CanConnect(AdminPort); }, 20s)) << Server.Stderr();
  }
  // Logs in through ARoute's port (a TLS end or a relay in front of the server) and asks for
  // the configuration: true when it came.
  static bool LogInAndAskConfiguration(std::uint16_t ARoute, TConsoleClient& AConsole) {
    if (AConsole.LoginTcp(ARoute, kPassword) != 1) return false;
    return AConsole.Send(4) && AConsole.WaitFor(4).has_value();
  }

  TServerProcess Server;
  std::uint16_t AdminPort = 0;
};

// The first start makes the key and certificate (mode 0600) and names the key's fingerprint in
// the event log; a console logs in inside TLS; a restart keeps the key.
TEST_F(AdminTls, TheKeyIsMadeOnceAndTheLoginTravelsInsideTls) {
  StartServer();
  const auto files = TAdminTlsFiles::Defaults(Server.Home());
  for (const auto& file : {files.Certificate, files.Key}) {
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }
  const auto fingerprint = CertificateFileFingerprint(files.Certificate);
  ASSERT_TRUE(fingerprint);
  EXPECT_NE(Server.EventLog().find("TLS key fingerprint " + *fingerprint), std::string::npos)
      << Server.EventLog();

  TTlsConsoleEnd tls(AdminPort);
  TConsoleClient console;
  EXPECT_TRUE(LogInAndAskConfiguration(tls.Port(), console));

  ASSERT_EQ(Server.Stop(), 0);
  ASSERT_TRUE(Server.Start());
  EXPECT_EQ(CertificateFileFingerprint(files.Certificate), fingerprint);
}

// An older console's plain login is closed unanswered by default; admin_tcp_plain_login = on
// takes it (with a warning in the event log) until the setting goes again.
TEST_F(AdminTls, ThePlainLoginNeedsTheOperationsSetting) {
  StartServer();
  TConsoleClient refused;
  EXPECT_EQ(refused.LoginTcp(AdminPort, kPassword), -1);
  EXPECT_EQ(Server.EventLog().find("admin_tcp_plain_login"), std::string::npos);

  WriteOperations(Server.Home(), "admin_tcp_plain_login = on\n");
  ASSERT_TRUE(TSettingsNotifySocket::Notify(Server.NotifySocket()));
  EXPECT_TRUE(PollServerUntil(
      [&] {
        TConsoleClient plain;
        return plain.LoginTcp(AdminPort, kPassword) == 1;
      },
      10s));
  EXPECT_NE(Server.EventLog().find("Warning: admin_tcp_plain_login = on"), std::string::npos)
      << Server.EventLog();

  WriteOperations(Server.Home(), "admin_tcp_plain_login = off\n");
  ASSERT_TRUE(TSettingsNotifySocket::Notify(Server.NotifySocket()));
  EXPECT_TRUE(PollServerUntil(
      [&] {
        TConsoleClient plain;
        return plain.LoginTcp(AdminPort, kPassword) == -1;
      },
      10s));
}

// A listener on the network records a whole session (the handshake, the login and a command)
// and sends it again from another address: the server's handshake differs every time, so the
// replay is closed and nothing is served.
TEST_F(AdminTls, ALoginRecordedOffTheNetworkCannotBeReplayed) {
  StartServer();
  std::vector<std::string> recorded;
  {
    TRecordingRelay listener(AdminPort);
    TTlsConsoleEnd tls(listener.Port());
    TConsoleClient console;
    ASSERT_TRUE(LogInAndAskConfiguration(tls.Port(), console));
    recorded = listener.Sent();
  }
  ASSERT_GE(recorded.size(), 3u);  // the client's hello, its finish and the login at least

  const int replay = ConnectFrom("127.0.0.3", AdminPort);
  ASSERT_GE(replay, 0);
  for (const std::string& piece : recorded) {
    if (!SendAll(replay, piece)) break;  // closed already
    std::this_thread::sleep_for(20ms);
  }
  // The server answers the replayed hello with a handshake of its own, then closes at the
  // replayed finish, which belongs to another handshake. What it sent up to then is no session.
  EXPECT_TRUE(WaitClosed(replay, 5000));
  ::close(replay);
  // A plain login with the recorded bytes is no way in either.
  const int plain = ConnectFrom("127.0.0.4", AdminPort);
  ASSERT_GE(plain, 0);
  SendAll(plain, std::string("\x00\x00\x0a\xf2", 4));
  EXPECT_TRUE(WaitClosed(plain, 5000));
  ::close(plain);
}

}  // namespace
}  // namespace tarvox::e2e
