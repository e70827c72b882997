// IPv6 on the relay ports and the bandwidth caps, on the real server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "OperationsSupport.h"
#include "ServerProcess.h"
#include "uSettingsNotifySocket.h"

namespace tarvox::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool HasIPv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return bound;
}

TEST(OperationsIPv6, ViewerOverIPv6IsPairedWithAHostOverIPv4AndShownAsText) {
  if (!HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  TServerProcess server;
  ASSERT_TRUE(server.Start());
  TPairedPeers pair(server.RelayPort(), "700200100");
  ASSERT_TRUE(pair.Pair("::1"));
  EXPECT_EQ(pair.HostAddressSeenByViewer, "127.0.0.1");
  ASSERT_TRUE(MoveBytes(pair.Viewer, pair.HostData, 100000));
  ASSERT_TRUE(MoveBytes(pair.HostData, pair.Viewer, 100000));
  // The statistics line of the pairing names the viewer by its IPv6 address, the host by IPv4.
  EXPECT_TRUE(PollServerUntil(
      [&] {
        return StatisticsText(server.Home()).find("::1;700200100;127.0.0.1;") != std::string::npos;
      },
      10s))
      << StatisticsText(server.Home());
}

// A black-list fragment of an IPv6 address refuses a viewer from it.
TEST(OperationsIPv6, BlackListRefusesAnIPv6Viewer) {
  if (!HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  TServerProcess server;
  WriteAddressBlackList(server.Home(), "::1\r\n");
  ASSERT_TRUE(server.Start());
  peers::THostPeer host("127.0.0.1", server.RelayPort(), "700200200");
  ASSERT_TRUE(host.Register());
  peers::TPeerSocket viewer;
  ASSERT_TRUE(viewer.Connect("::1", server.RelayPort()));
  ASSERT_TRUE(viewer.SendAll(peers::BuildHello({.Kind = 2, .ID = "111222333"}, 0, "700200200")));
  EXPECT_TRUE(viewer.WaitClosed(10000));
  EXPECT_TRUE(PollServerUntil(
      [&] {
        return StatisticsText(server.Home()).find("Error: Viewer in black list.") !=
               std::string::npos;
      },
      10s));
}

// Pumps bytes from a viewer to its host as fast as they are taken; counts what the host gets.
class TPump {
 public:
  explicit TPump(TPairedPeers& APair) : FPair(APair) {
    FSender = std::thread([this] {
      const std::string block(65536, 'p');
      while (!FStop.load() && FPair.Viewer.SendAll(block)) {
      }
    });
    FReader = std::thread([this] {
      char buffer[65536];
      while (!FStop.load()) {
        const long n = FPair.HostData.RecvSome(buffer, sizeof(buffer), 200);
        if (n == 0) break;
        if (n > 0) FReceived += static_cast<std::uint64_t>(n);
      }
    });
  }
  ~TPump() {
    FStop = true;
    ::shutdown(FPair.Viewer.Fd(), SHUT_RDWR);
    FSender.join();
    FReader.join();
  }
  std::uint64_t Received() const { return FReceived.load(); }

 private:
  TPairedPeers& FPair;
  std::atomic<bool> FStop{false};
  std::atomic<std::uint64_t> FReceived{0};
  std::thread FSender, FReader;
};

// Bytes per second that each pump delivered over AWindow, measured after a second of warm-up.
std::vector<double> MeasureRates(std::vector<TPump*> APumps, std::chrono::milliseconds AWindow) {
  std::this_thread::sleep_for(1s);
  std::vector<std::uint64_t> before;
  for (auto* pump : APumps) before.push_back(pump->Received());
  const auto start = Clock::now();
  std::this_thread::sleep_for(AWindow);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> rates;
  for (std::size_t i = 0; i < APumps.size(); ++i) {
    rates.push_back(static_cast<double>(APumps[i]->Received() - before[i]) / seconds);
  }
  return rates;
}

constexpr double kMiB = 1024.0 * 1024.0;

// A live pair runs at full speed; the notification caps pairs at 1 MiB/s without a restart: that
// pair and a second one each move 1 MiB/s within 10 % over 5 s, neither taking from the other.
TEST(OperationsBandwidth, SLOW_PairCapAppliesWithoutRestartAndHoldsEachPairToItsRate) {
  TServerProcess server;
  ASSERT_TRUE(server.Start());
  TPairedPeers first(server.RelayPort(), "700300100");
  ASSERT_TRUE(first.Pair());
  TPump firstPump(first);
  const double uncapped = MeasureRates({&firstPump}, 2s)[0];
  EXPECT_GT(uncapped, 5 * kMiB) << "the pair must run at full speed before the cap";

  WriteOperations(server.Home(), "pair_rate_limit = 1048576\n");
  ASSERT_TRUE(TSettingsNotifySocket::Notify(server.NotifySocket()));
  TPairedPeers second(server.RelayPort(), "700300200");
  ASSERT_TRUE(second.Pair());
  TPump secondPump(second);
  const auto rates = MeasureRates({&firstPump, &secondPump}, 5s);
  EXPECT_NEAR(rates[0], kMiB, 0.1 * kMiB) << "the pair that ran before the cap";
  EXPECT_NEAR(rates[1], kMiB, 0.1 * kMiB) << "the pair that started under the cap";
}

// Under a total cap of 4 MiB/s a pair that offers 1 MiB/s gets all of it while a greedy pair
// takes most of the rest.
TEST(OperationsBandwidth, SLOW_TotalCapLeavesALightPairItsRateBesideAGreedyOne) {
  TServerProcess server;
  WriteOperations(server.Home(), "total_rate_limit = 4194304\n");
  ASSERT_TRUE(server.Start());
  TPairedPeers greedy(server.RelayPort(), "700300300");
  ASSERT_TRUE(greedy.Pair());
  TPairedPeers light(server.RelayPort(), "700300400");
  ASSERT_TRUE(light.Pair());
  TPump greedyPump(greedy);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> lightReceived{0};
  // The light pair offers 64 KiB every 62.5 ms: 1 MiB/s.
  std::thread lightSender([&] {
    const std::string block(65536, 'l');
    auto next = Clock::now();
    while (!stop.load() && light.Viewer.SendAll(block)) {
      next += std::chrono::microseconds(62500);
      std::this_thread::sleep_until(next);
    }
  });
  std::thread lightReader([&] {
    char buffer[65536];
    while (!stop.load()) {
      const long n = light.HostData.RecvSome(buffer, sizeof(buffer), 200);
      if (n == 0) break;
      if (n > 0) lightReceived += static_cast<std::uint64_t>(n);
    }
  });
  std::this_thread::sleep_for(1s);
  const std::uint64_t lightBefore = lightReceived.load();
  const auto rates = MeasureRates({&greedyPump}, 5s);
  const double lightRate = static_cast<double>(lightReceived.load() - lightBefore) / 6.0;
  stop = true;
  lightSender.join();
  lightReader.join();
  EXPECT_NEAR(lightRate, kMiB, 0.1 * kMiB) << "the light pair";
  // The total stays under its cap, and the greedy pair is not starved of the rest (timers on a
  // loaded machine leave some of it unused).
  EXPECT_LT(rates[0] + lightRate, 4.4 * kMiB)
      << "greedy " << rates[0] / kMiB << " MiB/s, light " << lightRate / kMiB << " MiB/s";
  EXPECT_GT(rates[0], 2 * kMiB) << "greedy " << rates[0] / kMiB << " MiB/s";
}

}  // namespace
}  // namespace tarvox::e2e
