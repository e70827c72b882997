// The administration channel's figures with a real server holding 1000 idle hosts, printed for the
// record: console start to both lists filled, F5 to the list updated, the wall time of
// "TarvoxAdmin list idle", and the threads one TCP session costs the server, logged in and while it
// logs in. Each figure is also held to its bound, generously beyond it for a machine that others
// load at the same time.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAction>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "ConsoleClient.h"
#include "ConsoleTestSupport.h"
#include "MainForm.h"
#include "RelayPeers.h"
#include "e2e/ServerProcess.h"
#include "uByteOrder.h"
#include "uClient.h"
#include "uClientSettings.h"
#include "uConnectionLists.h"
#include "uMyControls.h"
#include "uQXSProtocol.h"
#include "uTickSource.h"

using namespace tarvox;
using namespace tarvox::testing;

namespace {

constexpr int kIdleHosts = 1000;
// ThreadSanitizer checks every access, the console's list work and the server's alike, and runs
// both several times slower: there the time bounds widen (the printed figures are unchanged).
#if defined(__SANITIZE_THREAD__)
constexpr qint64 kTimeBoundFactor = 4;
#else
constexpr qint64 kTimeBoundFactor = 1;
#endif
constexpr int kHostsPerSource = 50;  // the server admits only so many unread hellos per address
constexpr const char* kAdminPassword = "figures-admin";

// Processes events until ACheck holds, waking for each event rather than on a timer, so that
// the time measured is the window's, not the wait's.
bool WaitExactly(const std::function<bool()>& ACheck, int ATimeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!ACheck()) {
    if (clock.elapsed() > ATimeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

// The server's process: the peer of its local socket.
pid_t ServerPid(const std::filesystem::path& ASocket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", ASocket.c_str());
  ucred cred{};
  socklen_t length = sizeof cred;
  const bool known = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0;
  ::close(fd);
  return known ? cred.pid : -1;
}

int ThreadCount(pid_t APid) {
  int count = 0;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(APid) + "/task", error)) {
    (void)entry;
    ++count;
  }
  return count;
}

}  // namespace

class TAdminTargetsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<e2e::TServerProcess> FServer;
  std::uint16_t FAdminPort = 0;
  std::vector<std::unique_ptr<peers::THostPeer>> FHosts;

  bool RegisterHost(int AIndex) {
    const std::string source = "127.0.1." + std::to_string(1 + AIndex / kHostsPerSource);
    auto host = std::make_unique<peers::THostPeer>("127.0.0.1", FServer->RelayPort(),
                                                   std::to_string(300000000 + AIndex), source);
    if (!host->Register()) return false;
    FHosts.push_back(std::move(host));
    return true;
  }

 private slots:
  void initTestCase() {
    SetUpConsoleTestEnvironment();
    FServer = std::make_unique<e2e::TServerProcess>();
    FAdminPort = e2e::FreePort();
    FServer->AllowTcpAdministration(FAdminPort, kAdminPassword);
    // The simulated consoles speak the plain login; inside TLS the session is handed over alike.
    std::filesystem::create_directories(FServer->Home() / "settings");
    std::ofstream(FServer->Home() / "settings" / "operations") << "admin_tcp_plain_login = on\n";
    QVERIFY(StartServerForConsole(*FServer));
    for (int i = 0; i < kIdleHosts; ++i) QVERIFY2(RegisterHost(i), qPrintable(QString::number(i)));
    ResetConsoleSettingsToEnglish();
  }

  void cleanupTestCase() {
    FHosts.clear();
    FServer.reset();
  }

  void ConsoleStartAndRefreshWithAThousandIdleHosts() {
    // Every host has registered once the server lists them all.
    auto probe = std::make_unique<TfmMain>();
    probe->Init({QStringLiteral("-visible")});
    auto* probeIdle = Find<TMyListView>(probe.get(), "lvIdle");
    Find<TMyPageControl>(probe.get(), "pcMain")->setCurrentIndex(1);
    auto* probeUpdate = Find<QAction>(probe.get(), "actUpdateIdle");
    QVERIFY(QTest::qWaitFor(
        [&] {
          probeUpdate->trigger();
          return QTest::qWaitFor([&] { return probeIdle->topLevelItemCount() == kIdleHosts; },
                                 1100);
        },
        30000));
    probe.reset();

    // Start: the window connects without a dialog and asks for the visible (active) list; the
    // idle tab is opened the moment the session runs.
    TManualTickSource clock;
    QElapsedTimer started;
    started.start();
    auto main = std::make_unique<TfmMain>();
    main->Init({QStringLiteral("-visible")});
    auto* pages = Find<TMyPageControl>(main.get(), "pcMain");
    connect(
        main->ClientThread(), &TAdminConnection::ConnectSuccess, main.get(),
        [pages] { pages->setCurrentIndex(1); }, Qt::QueuedConnection);
    auto* idle = Find<TMyListView>(main.get(), "lvIdle");
    // Answers come in order on one session: the active list was shown before the idle one.
    QVERIFY(WaitExactly([&] { return idle->topLevelItemCount() == kIdleHosts; }, 10000));
    const qint64 startMs = started.elapsed();

    // F5 past the one-second guard (on the test's clock), with one host gone (the server lists
    // no more than 1000).
    FHosts.back()->Idle().Close();
    FHosts.pop_back();
    QTest::qWait(300);  // the server notices
    clock.Advance(TfmMain::kUpdateGuardMs + 1);
    QElapsedTimer refreshed;
    refreshed.start();
    Find<QAction>(main.get(), "actUpdate")->trigger();
    QVERIFY(WaitExactly([&] { return idle->topLevelItemCount() == kIdleHosts - 1; }, 5000));
    const qint64 refreshMs = refreshed.elapsed();

    std::printf("FIGURE console start to both lists filled, %d idle hosts: %lld ms (target 150)\n",
                kIdleHosts, static_cast<long long>(startMs));
    std::printf("FIGURE F5 to list updated, %d idle hosts: %lld ms (target 30)\n", kIdleHosts - 1,
                static_cast<long long>(refreshMs));
    // Bounds with room for a loaded machine; the figures above are what counts.
    QVERIFY2(startMs < 1500 * kTimeBoundFactor, qPrintable(QString::number(startMs)));
    QVERIFY2(refreshMs < 500 * kTimeBoundFactor, qPrintable(QString::number(refreshMs)));
  }

  // The median wall time of "list idle" with the program AProgram, in ms.
  qint64 ListIdleMs(const QString& AProgram) {
    std::vector<qint64> times;
    for (int run = 0; run < 5; ++run) {
      QProcess admin;
      QElapsedTimer clock;
      clock.start();
      admin.start(AProgram, {QStringLiteral("list"), QStringLiteral("idle")});
      if (!admin.waitForFinished(10000) || admin.exitCode() != 0) return -1;
      times.push_back(clock.elapsed());
      if (admin.readAllStandardOutput().count('\n') < static_cast<qsizetype>(FHosts.size()))
        return -1;
    }
    std::sort(times.begin(), times.end());
    return times[2];
  }

  // With TARVOX_ADMIN_REFERENCE naming another TarvoxAdmin (an earlier build), that one is timed
  // in the same run against the same server, and the ratio printed.
  void CommandLineListIdleWithAThousandIdleHosts() {
    const qint64 ms = ListIdleMs(QStringLiteral(TARVOX_BIN_DIR "/TarvoxAdmin"));
    QVERIFY(ms >= 0);
    std::printf("FIGURE TarvoxAdmin list idle, %zu idle hosts, median of 5: %lld ms (target 60)\n",
                FHosts.size(), static_cast<long long>(ms));
    if (const char* reference = std::getenv("TARVOX_ADMIN_REFERENCE")) {
      const qint64 before = ListIdleMs(QString::fromLocal8Bit(reference));
      QVERIFY(before > 0);
      std::printf("FIGURE reference %s: %lld ms; this build / reference = %.3f\n", reference,
                  static_cast<long long>(before), static_cast<double>(ms) / before);
    }
    QVERIFY2(ms < 600 * kTimeBoundFactor, qPrintable(QString::number(ms)));
  }

  void ALoggedInTcpSessionCostsTheServerNoThread() {
    const pid_t server = ServerPid(FServer->LocalSocket());
    QVERIFY(server > 0);
    const int before = ThreadCount(server);
    std::vector<std::unique_ptr<peers::TConsoleClient>> consoles;
    for (int i = 0; i < 3; ++i) {
      consoles.push_back(std::make_unique<peers::TConsoleClient>());
      QCOMPARE(consoles.back()->LoginTcp(FAdminPort, kAdminPassword), 1);
      // The session answers, so it runs.
      QVERIFY(consoles.back()->Send(AdminGetNodeName));
      std::uint32_t code = 0;
      std::string data;
      QVERIFY(consoles.back()->Receive(code, data));
    }
    // The login's pool thread ends once the session is handed over.
    int after = ThreadCount(server);
    (void)QTest::qWaitFor([&] { return (after = ThreadCount(server)) <= before; }, 3000);
    std::printf(
        "FIGURE server threads per logged-in TCP session: %.1f (target 0; %d before, %d "
        "with 3 sessions)\n",
        (after - before) / 3.0, before, after);
    QVERIFY(after <= before);

    // The console's own client over TLS, as the window and the command line connect.
    std::vector<std::unique_ptr<TAdminClient>> clients;
    std::atomic<int> connected{0};
    for (int i = 0; i < 3; ++i) {
      clients.push_back(std::make_unique<TAdminClient>(TAdminEndpoint{.UseUnixSocket = false,
                                                                      .UseIPv6 = false,
                                                                      .Host = "127.0.0.1",
                                                                      .Port = FAdminPort,
                                                                      .Password = kAdminPassword,
                                                                      .SocketPath = {}}));
      clients.back()->ServerKeyCheck = [](const std::string&) { return kClientNoError; };
      clients.back()->OnConnected = [&connected] { ++connected; };
      clients.back()->Start();
    }
    QVERIFY(QTest::qWaitFor([&] { return connected.load() == 3; }, 10000));
    int withTls = ThreadCount(server);
    (void)QTest::qWaitFor([&] { return (withTls = ThreadCount(server)) <= after; }, 3000);
    std::printf(
        "FIGURE server threads per logged-in TLS session: %.1f (target 0; %d before, %d with 3 "
        "more)\n",
        (withTls - after) / 3.0, after, withTls);
    QVERIFY(withTls <= after);
  }

  // Peers in the middle of their login (the protocol number echoed, the login not yet sent) wait
  // on the administration's context, not on threads.
  void ALoginUnderWayCostsTheServerNoThread() {
    const pid_t server = ServerPid(FServer->LocalSocket());
    QVERIFY(server > 0);
    const int before = ThreadCount(server);
    std::vector<std::unique_ptr<peers::TConsoleClient>> waiting;
    for (int i = 0; i < 3; ++i) {
      waiting.push_back(std::make_unique<peers::TConsoleClient>());
      QVERIFY(waiting.back()->ConnectTcp(FAdminPort));
      QVERIFY(waiting.back()->SendRaw(BigEndianBytes<std::uint32_t>(AdminProtocolId)));
      QVERIFY(waiting.back()->ReadRaw(4).has_value());
    }
    const int during = ThreadCount(server);
    std::printf(
        "FIGURE server threads per TCP login under way: %.1f (target 0; %d before, %d with 3 "
        "logins waiting)\n",
        (during - before) / 3.0, before, during);
    QVERIFY(during <= before);
  }
};

QTEST_MAIN(TAdminTargetsTest)
#include "test_admin_targets.moc"
