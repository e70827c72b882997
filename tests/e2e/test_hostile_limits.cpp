// One address, or many, against what the server program holds for everyone: each address's share
// of the relay's connections, and the server at its open-files limit (set low in the child, so
// the test does not depend on the machine's).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ConsoleClient.h"
#include "LoadLinks.h"
#include "LoadNet.h"
#include "OperationsSupport.h"
#include "test_hostile_server.h"

namespace tarvox {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point AStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - AStart).count();
}

bool ClosedByServer(int AFd) {
  if (AFd < 0) return true;
  char byte = 0;
  const ssize_t n = ::recv(AFd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

int CountHeld(const std::vector<int>& AFds) {
  int held = 0;
  for (int fd : AFds) held += ClosedByServer(fd) ? 0 : 1;
  return held;
}

void CloseAll(std::vector<int>& AFds) {
  for (int fd : AFds) {
    if (fd >= 0) ::close(fd);
  }
  AFds.clear();
}

// A host registered from AHostSource and a viewer from AViewerSource paired with it; the time the
// pairing took (ms), or -1.
long long PairFrom(std::uint16_t APort, const std::string& AHostId, const std::string& AHostSource,
                   const std::string& AViewerSource, std::string& AError) {
  const int idle = peers::LoadOpenIdleChannel(APort, AHostSource, AHostId);
  if (idle < 0 || !peers::LoadWaitOnline(APort, {AHostId}, 10000)) {
    if (idle >= 0) ::close(idle);
    AError = "host not online";
    return -1;
  }
  peers::TLoadLink link;
  const auto start = Clock::now();
  const bool paired = peers::LoadOpenRelayLink(APort, idle, AHostId, "880000001", AViewerSource,
                                               AHostSource, link, 5000, AError);
  const long long took = MsSince(start);
  peers::LoadCloseLink(link);
  return paired ? took : -1;
}

// CPU time the process used over AMs of real time, as a share of one core.
double CpuShareOver(pid_t APid, int AMs) {
  const auto before = peers::LoadReadProc(APid);
  std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
  const auto after = peers::LoadReadProc(APid);
  if (!before || !after) return -1;
  return static_cast<double>(after->CpuTicks - before->CpuTicks) / peers::LoadTicksPerSecond() /
         (AMs / 1000.0);
}

// Starts AServer with the operations settings AOperations and a metrics port; the port, or 0.
std::uint16_t StartWithMetrics(hostile::TServerUnderTest& AServer, const std::string& AOperations) {
  const std::uint16_t port = peers::LoadFreePort();
  const bool started = AServer.Start([&](const std::filesystem::path& AHome) {
    e2e::WriteOperations(AHome, AOperations + "metrics_port = " + std::to_string(port) + "\n");
  });
  return started ? port : 0;
}

// One address opens idle host channels (distinct IDs) without end; it holds at most its share,
// each refusal is counted in the metrics and the event log says so (once, not per refusal), and
// a host and a viewer from another address pair within 1 s meanwhile.
TEST(HostileLimits, OneAddressHoldsAtMostItsShareWhileOthersPair) {
  REQUIRE_SERVER_PROGRAM();
  hostile::RaiseFileLimit();
  hostile::TServerUnderTest server;
  const std::uint16_t metricsPort = StartWithMetrics(server, "max_connections_per_address = 50\n");
  ASSERT_NE(metricsPort, 0);
  const std::string flooder = "127.0.0.2";
  std::vector<int> held;
  for (int i = 0; i < 150; ++i) {
    held.push_back(peers::LoadOpenIdleChannel(server.Port, flooder, std::to_string(810000000 + i)));
  }
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    for (int i = 0; !stop.load(); ++i) {
      const int fd =
          peers::LoadOpenIdleChannel(server.Port, flooder, std::to_string(820000000 + i));
      std::this_thread::sleep_for(2ms);
      if (fd >= 0) ::close(fd);
    }
  });
  std::string error;
  const long long pairedMs = PairFrom(server.Port, "830000001", "127.0.0.3", "127.0.0.3", error);
  stop = true;
  flood.join();
  EXPECT_GE(pairedMs, 0) << error;
  EXPECT_LE(pairedMs, 1000) << "ms for the other address's viewer to be paired";
  const int stillHeld = CountHeld(held);
  EXPECT_LE(stillHeld, 50) << "connections one address holds";
  EXPECT_GE(stillHeld, 40) << "the address's share is still its own";
  CloseAll(held);

  const auto scrape = e2e::ScrapeMetrics(metricsPort);
  ASSERT_TRUE(scrape.has_value());
  EXPECT_GE(
      e2e::MetricValue(*scrape, "tarvox_refusals_total{reason=\"address_share\"}").value_or(0),
      100);
  const std::string log = server.EventLog();
  const std::string line = "Connection refused: 127.0.0.2 holds its share of 50 connections";
  const auto first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "one line, not one per refusal";
  EXPECT_TRUE(server.Alive());
}

// Many addresses take every descriptor the server may give the relay (its open-files limit is
// 1024 here). The server does not spin on its full listeners, says so once, still serves the local
// console, lets a host answer its waiting viewer from the reserve, and accepts again once the
// flood goes.
TEST(HostileLimits, AtTheFileLimitAcceptingPausesAndResumes) {
  REQUIRE_SERVER_PROGRAM();
  hostile::RaiseFileLimit();
  hostile::TServerUnderTest server;
  server.FileLimit = 1024;
  ASSERT_TRUE(server.Start());
  const std::string hostId = "840000001";
  const std::string hostSource = "127.0.0.3";
  const int idle = peers::LoadOpenIdleChannel(server.Port, hostSource, hostId);
  ASSERT_GE(idle, 0);
  ASSERT_TRUE(peers::LoadWaitOnline(server.Port, {hostId}, 10000));
  // The viewer asks before the flood; the host is told to open its data channel.
  const int viewer = peers::LoadConnect("127.0.0.4", "127.0.0.1", server.Port, false);
  ASSERT_GE(viewer, 0);
  ASSERT_TRUE(peers::LoadSendAll(
      viewer,
      peers::LoadHelloFrame(peers::kLoadKindViewer, peers::kLoadChannelData, "850000001", hostId),
      2000));
  std::string idleIn;
  ASSERT_TRUE(peers::LoadExpectCode(idle, idleIn, peers::kLoadConnectToServer, 5000));

  std::vector<int> flood;
  for (int i = 0; i < 1000; ++i) {
    flood.push_back(peers::LoadConnect(peers::LoadSourceAddress(300 + i % 200), "127.0.0.1",
                                       server.Port, false));
  }
  std::this_thread::sleep_for(1500ms);
  const double cpu = CpuShareOver(server.Pid(), 2000);
  EXPECT_GE(cpu, 0);
  EXPECT_LE(cpu, 0.25) << "share of a core the server spends at its limit";
  EXPECT_NE(server.EventLog().find("Relay ports stop accepting"), std::string::npos);

  // The host's data channel finds a descriptor and its viewer is paired.
  const auto answered = Clock::now();
  const int data = peers::LoadConnect(hostSource, "127.0.0.1", server.Port, false);
  ASSERT_GE(data, 0);
  ASSERT_TRUE(peers::LoadSendAll(
      data, peers::LoadHelloFrame(peers::kLoadKindHost, peers::kLoadChannelData, hostId), 2000));
  std::string dataIn;
  EXPECT_TRUE(peers::LoadExpectCode(data, dataIn, peers::kLoadServerVersion, 10000))
      << "the host's data channel was not answered";
  std::string viewerIn;
  EXPECT_TRUE(peers::LoadExpectCode(viewer, viewerIn, peers::kLoadServerVersion, 10000))
      << "the viewer was not paired";
  EXPECT_LE(MsSince(answered), 8000) << "ms for the data channel to get in";

  peers::TConsoleClient console;
  ASSERT_TRUE(console.ConnectLocal((server.Run / "QXS-Tarvox-Id-Local-Settings").string()));
  ASSERT_TRUE(console.Send(4));
  EXPECT_TRUE(console.WaitFor(4, 3000).has_value()) << "the local console must be served";

  CloseAll(flood);
  ::close(data);
  ::close(viewer);
  std::string error;
  long long pairedMs = -1;
  for (int i = 0; i < 20 && pairedMs < 0; ++i) {
    pairedMs =
        PairFrom(server.Port, std::to_string(860000000 + i), "127.0.0.5", "127.0.0.6", error);
    if (pairedMs < 0) std::this_thread::sleep_for(250ms);
  }
  EXPECT_GE(pairedMs, 0) << "no pairing after the flood went: " << error;
  EXPECT_NE(server.EventLog().find("Relay ports accept again"), std::string::npos);
  ::close(idle);
  EXPECT_TRUE(server.Alive());
}

// Sends AChunk into every open socket of AFds, as fast as they take it, until AStop.
void FloodAll(const std::vector<int>& AFds, const std::string& AChunk,
              const std::atomic<bool>& AStop) {
  while (!AStop.load()) {
    bool took = false;
    for (int fd : AFds) {
      took |= ::send(fd, AChunk.data(), AChunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0;
    }
    if (!took) std::this_thread::sleep_for(1ms);
  }
}

// 200 registered idle host channels send bytes as fast as the server takes them, for 3 s. The
// server keeps none of them (memory up by at most 16 MiB, where a buffer kept per channel made
// 40 MiB), does not spend a core reading what it drops, and answers another address's hellos
// meanwhile.
TEST(HostileLimits, FloodingIdleChannelsCostLittleMemoryAndTime) {
  REQUIRE_SERVER_PROGRAM();
  hostile::RaiseFileLimit();
  hostile::TServerUnderTest server;
  ASSERT_TRUE(server.Start());
  std::vector<int> idle;
  std::vector<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    ids.push_back(std::to_string(870000000 + i));
    idle.push_back(
        peers::LoadOpenIdleChannel(server.Port, peers::LoadSourceAddress(10 + i % 4), ids.back()));
    ASSERT_GE(idle.back(), 0);
  }
  ASSERT_TRUE(peers::LoadWaitOnline(server.Port, ids, 15000));
  std::this_thread::sleep_for(300ms);
  const std::int64_t before = server.RssKiB();
  const auto cpuBefore = peers::LoadReadProc(server.Pid());
  std::atomic<bool> stop{false};
  std::thread flood(FloodAll, std::cref(idle), std::string(65536, '\0'), std::cref(stop));
  std::vector<std::int64_t> hellos;
  std::int64_t peak = before;
  for (int i = 0; i < 60; ++i) {
    hellos.push_back(peers::LoadHelloLatencyMs(server.Port, peers::LoadSourceAddress(20),
                                               std::to_string(880000100 + i), 3000));
    peak = std::max(peak, server.RssKiB());
    std::this_thread::sleep_for(40ms);
  }
  stop = true;
  flood.join();
  const auto cpuAfter = peers::LoadReadProc(server.Pid());
  peak = std::max(peak, server.RssKiB());
  ASSERT_TRUE(cpuBefore && cpuAfter);
  const double cpu = static_cast<double>(cpuAfter->CpuTicks - cpuBefore->CpuTicks) /
                     peers::LoadTicksPerSecond() / 3.0;
  EXPECT_LE(peak - before, hostile::MemoryBoundKiB(16 * 1024)) << "KiB for 200 flooding channels";
  EXPECT_LE(cpu, 0.5) << "cores the server spent on the flood";
  std::sort(hellos.begin(), hellos.end());
  EXPECT_GE(hellos.front(), 0) << "a hello went unanswered";
  // The 50 ms bound is the benchmark's (load_hostile idle-flood); here only a stall is caught.
  EXPECT_LE(hellos.back(), 1000) << "ms for the slowest hello";
  for (const std::string& id : {ids.front(), ids.back()}) {
    EXPECT_TRUE(peers::LoadWaitOnline(server.Port, {id}, 3000)) << "flooding hosts stay online";
  }
  CloseAll(idle);
  EXPECT_TRUE(server.Alive());
}

// One address opens connections as fast as it can for 3 s from several threads, closing each at
// once. Beyond its burst it is refused at the accept (counted as connection_rate), while hosts
// from another address are answered meanwhile; the storm's address is let in again later.
TEST(HostileLimits, AConnectionStormFromOneAddressIsRefusedAtItsRate) {
  REQUIRE_SERVER_PROGRAM();
  hostile::RaiseFileLimit();
  hostile::TServerUnderTest server;
  const std::uint16_t metricsPort = StartWithMetrics(server, "connection_rate_per_address = 50\n");
  ASSERT_NE(metricsPort, 0);
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::vector<std::thread> storm;
  const auto stormStart = std::chrono::steady_clock::now();
  for (int t = 0; t < 4; ++t) {
    storm.emplace_back([&] {
      while (!stop.load()) {
        const int fd = peers::LoadConnect("127.0.0.2", "127.0.0.1", server.Port, false);
        if (fd >= 0) {
          ++opened;
          ::close(fd);
        }
      }
    });
  }
  std::vector<std::int64_t> hellos;
  for (int i = 0; i < 60; ++i) {
    hellos.push_back(
        peers::LoadHelloLatencyMs(server.Port, "127.0.0.3", std::to_string(890000000 + i), 3000));
    std::this_thread::sleep_for(40ms);
  }
  stop = true;
  for (auto& thread : storm) thread.join();
  const double stormSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stormStart).count();
  std::sort(hellos.begin(), hellos.end());
  EXPECT_GE(hellos.front(), 0) << "a hello of the other address went unanswered";
  // The 100 ms bound is the benchmark's (load_hostile connection-storm); here a stall is caught.
  EXPECT_LE(hellos.back(), 1000) << "ms for the other address's slowest hello";

  // Let in: the burst (ten seconds' worth), the rate over the storm's time (a loaded machine
  // stretches it) and a little slack. The server may still be taking the storm's last connections
  // off its backlog, so the count is read until it has them or 3 s have passed.
  const double letIn = 500 + 50 * (stormSeconds + 1) + 100;
  // A storm connection whose reset reached the server before the server read its address is
  // closed unserved, neither let in nor refused; a slow server (a sanitizer build on a busy
  // machine) meets a few hundred of them in a storm of a few hundred thousand. So what the
  // address was let in is checked exactly, and the refusals as the bulk of the rest.
  const double mustRefuse = 0.98 * (opened.load() - letIn);
  double refused = 0;
  for (const auto until = std::chrono::steady_clock::now() + 3s;
       refused < mustRefuse && std::chrono::steady_clock::now() < until;) {
    const auto scrape = e2e::ScrapeMetrics(metricsPort);
    ASSERT_TRUE(scrape.has_value());
    refused =
        e2e::MetricValue(*scrape, "tarvox_refusals_total{reason=\"connection_rate\"}").value_or(0);
    if (refused < mustRefuse) std::this_thread::sleep_for(100ms);
  }
  const auto scrape = e2e::ScrapeMetrics(metricsPort);
  ASSERT_TRUE(scrape.has_value());
  const double letInFromStorm =
      e2e::MetricValue(*scrape, "tarvox_connections_accepted_total").value_or(0) -
      static_cast<double>(hellos.size());
  EXPECT_LE(letInFromStorm, letIn)
      << "of " << opened.load() << " opened in " << stormSeconds << " s";
  EXPECT_GE(refused, mustRefuse) << "of " << opened.load() << " opened in " << stormSeconds << " s";
  EXPECT_NE(server.EventLog().find("Connection refused: 127.0.0.2 opens more than 50 connections a "
                                   "second"),
            std::string::npos);
  std::this_thread::sleep_for(200ms);  // a few tokens back
  EXPECT_GE(peers::LoadHelloLatencyMs(server.Port, "127.0.0.2", "890001000", 3000), 0)
      << "the storm's address is served again at its rate";
  EXPECT_TRUE(server.Alive());
}

}  // namespace
}  // namespace tarvox
