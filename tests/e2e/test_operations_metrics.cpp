// The metrics port of the real server: off by default, opened and moved by the operations file
// and the settings notification, and a scrape after known traffic.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "LoadNet.h"
#include "OperationsSupport.h"
#include "ServerProcess.h"
#include "uSettingsNotifySocket.h"

namespace tarvox::e2e {
namespace {

using namespace std::chrono_literals;

// Scrapes until ACheck holds for a scrape (the exporter reuses a scrape for a second).
std::string ScrapeUntil(std::uint16_t APort, const std::function<bool(const std::string&)>& ACheck,
                        std::chrono::milliseconds ATimeout = 10s) {
  std::string last;
  PollServerUntil(
      [&] {
        last = ScrapeMetrics(APort).value_or("");
        return ACheck(last);
      },
      ATimeout);
  return last;
}

// The server closed ASocket without a byte of answer.
bool ClosedWithoutAnswer(peers::TPeerSocket& ASocket, int ATimeoutMs) {
  char byte = 0;
  const long n = ASocket.RecvSome(&byte, 1, ATimeoutMs);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// An IPv4 address of this machine outside loopback, or empty.
std::string OutsideAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::string found;
  for (ifaddrs* it = list; it && found.empty(); it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    const auto& address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr;
    if ((ntohl(address.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    found = text;
  }
  ::freeifaddrs(list);
  return found;
}

// Starts AServer with its metrics port on a free port; that port, or 0 when the server did not
// start.
std::uint16_t StartWithMetrics(TServerProcess& AServer) {
  const std::uint16_t port = FreePort();
  WriteOperations(AServer.Home(), "metrics_port = " + std::to_string(port) + "\n");
  return AServer.Start() ? port : 0;
}

double Value(const std::string& AScrape, std::string_view ASeries) {
  return MetricValue(AScrape, ASeries).value_or(-1);
}

TEST(OperationsMetrics, ScrapeAfterKnownTrafficShowsPairsBytesAndRefusalsByReason) {
  TServerProcess server;
  const std::uint16_t metricsPort = FreePort();
  WriteOperations(server.Home(), "metrics_port = " + std::to_string(metricsPort) + "\n");
  WriteAddressBlackList(server.Home(), "127.0.0.3\r\n");
  ASSERT_TRUE(server.Start());

  TPairedPeers pair(server.RelayPort(), "700100200");
  ASSERT_TRUE(pair.Pair());
  ASSERT_TRUE(MoveBytes(pair.Viewer, pair.HostData, 300000));
  ASSERT_TRUE(MoveBytes(pair.HostData, pair.Viewer, 200000));

  // A viewer whose host is not online, and one from a black-listed address.
  peers::TViewerPeer viewer("127.0.0.1", server.RelayPort());
  peers::TPeerSocket lost, listed;
  ASSERT_TRUE(viewer.Request(lost, "799999999"));
  ASSERT_TRUE(listed.Connect("127.0.0.1", server.RelayPort(), "127.0.0.3"));
  ASSERT_TRUE(listed.SendAll(peers::BuildHello({.Kind = 2, .ID = "111222333"}, 0, "700100200")));
  EXPECT_TRUE(lost.WaitClosed(5000));
  EXPECT_TRUE(listed.WaitClosed(5000));

  // The relay counts bytes after it has handed them to the socket, so the peer may read them all
  // before they are counted: wait for the counts as well as for the refusals, and for a scrape
  // whose walk of the channel list was not cut short by a busy list.
  const std::string scrape = ScrapeUntil(metricsPort, [](const std::string& AText) {
    const auto atLeast = [&](std::string_view ASeries, double AValue) {
      return MetricValue(AText, ASeries).value_or(-1) >= AValue;
    };
    return atLeast("tarvox_refusals_total{reason=\"black_list\"}", 1) &&
           atLeast("tarvox_refusals_total{reason=\"host_not_found\"}", 1) &&
           atLeast("tarvox_relayed_bytes_total{direction=\"viewer_to_host\"}", 300000) &&
           atLeast("tarvox_relayed_bytes_total{direction=\"host_to_viewer\"}", 200000) &&
           atLeast("tarvox_pairs_active", 0);
  });
  EXPECT_EQ(Value(scrape, "tarvox_pairs_total"), 1) << scrape;
  EXPECT_EQ(Value(scrape, "tarvox_pairs_active"), 1);
  EXPECT_EQ(Value(scrape, "tarvox_hosts_online"), 1);
  EXPECT_EQ(Value(scrape, "tarvox_connections{kind=\"host_idle\"}"), 1);
  EXPECT_EQ(Value(scrape, "tarvox_refusals_total{reason=\"black_list\"}"), 1);
  EXPECT_EQ(Value(scrape, "tarvox_refusals_total{reason=\"host_not_found\"}"), 1);
  EXPECT_EQ(Value(scrape, "tarvox_refusals_total{reason=\"filter\"}"), 0);
  EXPECT_NEAR(Value(scrape, "tarvox_relayed_bytes_total{direction=\"viewer_to_host\"}"), 300000,
              3000);
  EXPECT_NEAR(Value(scrape, "tarvox_relayed_bytes_total{direction=\"host_to_viewer\"}"), 200000,
              2000);
  EXPECT_GE(Value(scrape, "tarvox_hellos_total{kind=\"viewer_request\"}"), 2);
  EXPECT_GT(Value(scrape, "process_resident_memory_bytes"), 1e6);
  EXPECT_GT(Value(scrape, "process_open_fds"), 5);
  // Labels stay bounded: no addresses and no Internet-IDs.
  for (const char* unbounded : {"127.0.0", "700100200", "799999999", "111222333"}) {
    EXPECT_EQ(scrape.find(unbounded), std::string::npos) << unbounded;
  }
}

// No file: no port. The notification opens it, a file that does not parse keeps it and says why
// in the event log, and port 0 closes it, all without a restart.
TEST(OperationsMetrics, PortFollowsTheNotificationAndABrokenFileKeepsTheLastGoodValues) {
  TServerProcess server;
  const std::uint16_t metricsPort = FreePort();
  ASSERT_TRUE(server.Start());
  EXPECT_FALSE(ScrapeMetrics(metricsPort));

  WriteOperations(server.Home(), "metrics_port = " + std::to_string(metricsPort) + "\n");
  ASSERT_TRUE(TSettingsNotifySocket::Notify(server.NotifySocket()));
  EXPECT_TRUE(PollServerUntil([&] { return ScrapeMetrics(metricsPort).has_value(); }, 10s));

  WriteOperations(server.Home(), "metrics_port = 0\npair_rate_limit = often\n");
  ASSERT_TRUE(TSettingsNotifySocket::Notify(server.NotifySocket()));
  EXPECT_TRUE(PollServerUntil(
      [&] { return server.EventLog().find("pair_rate_limit") != std::string::npos; }, 10s))
      << server.EventLog();
  EXPECT_NE(server.EventLog().find("Operations settings not applied"), std::string::npos);
  EXPECT_TRUE(ScrapeMetrics(metricsPort)) << "the last good port must stay open";

  WriteOperations(server.Home(), "metrics_port = 0\n");
  ASSERT_TRUE(TSettingsNotifySocket::Notify(server.NotifySocket()));
  EXPECT_TRUE(PollServerUntil([&] { return !ScrapeMetrics(metricsPort).has_value(); }, 10s));
}

// A metrics port that is taken costs the metrics only: the server starts, says why in the event
// log, and relays.
TEST(OperationsMetrics, APortThatCannotBeOpenedIsLoggedAndTheServerRuns) {
  TServerProcess server;
  std::uint16_t takenPort = 0;
  const int taken = peers::LoadListen(takenPort);
  ASSERT_GE(taken, 0);
  WriteOperations(server.Home(), "metrics_port = " + std::to_string(takenPort) + "\n");
  ASSERT_TRUE(server.Start());
  EXPECT_NE(
      server.EventLog().find("Unable to serve metrics on 127.0.0.1:" + std::to_string(takenPort)),
      std::string::npos)
      << server.EventLog();
  TPairedPeers pair(server.RelayPort(), "700100400");
  EXPECT_TRUE(pair.Pair());
  ::close(taken);

  // An IPv6 address is refused with the file: the port stays as it was, and the log says why.
  WriteOperations(server.Home(),
                  "metrics_address = ::1\nmetrics_port = " + std::to_string(FreePort()) + "\n");
  ASSERT_TRUE(TSettingsNotifySocket::Notify(server.NotifySocket()));
  EXPECT_TRUE(PollServerUntil(
      [&] { return server.EventLog().find("is no IPv4 address") != std::string::npos; }, 10s))
      << server.EventLog();
}

// Scrapers that connect and never send a request take the exporter's threads, not the relay's:
// a pair relays meanwhile, and scrapes are served again once the flood stops.
TEST(OperationsMetrics, SilentScrapersStallNeitherTheRelayNorLaterScrapes) {
  TServerProcess server;
  const std::uint16_t metricsPort = StartWithMetrics(server);
  ASSERT_NE(metricsPort, 0);
  std::vector<peers::TPeerSocket> silent(40);
  for (auto& socket : silent) socket.Connect("127.0.0.1", metricsPort, "", 1000);

  TPairedPeers pair(server.RelayPort(), "700100300");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(pair.Pair());
  ASSERT_TRUE(MoveBytes(pair.Viewer, pair.HostData, 1 << 20));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  silent.clear();
  EXPECT_TRUE(PollServerUntil([&] { return ScrapeMetrics(metricsPort).has_value(); }, 15s));
}

// Clients that send half a request, each from an address of its own so that the per-address cap
// does not help, are dropped after a second; meanwhile a scrape is answered.
TEST(OperationsMetrics, HalfSentRequestsAreDroppedAndDoNotHoldUpAScrape) {
  TServerProcess server;
  const std::uint16_t metricsPort = StartWithMetrics(server);
  ASSERT_NE(metricsPort, 0);
  std::vector<peers::TPeerSocket> halfSent(50);
  for (std::size_t i = 0; i < halfSent.size(); ++i) {
    ASSERT_TRUE(halfSent[i].Connect("127.0.0.1", metricsPort, "127.0.1." + std::to_string(i + 1)));
    ASSERT_TRUE(halfSent[i].SendAll("GET /metrics HTTP/1.1\r\nHost: te"));
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ScrapeMetrics(metricsPort).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "a scrape waited on slow clients";
  for (auto& socket : halfSent) EXPECT_TRUE(ClosedWithoutAnswer(socket, 4000));
}

// One address holds at most its share of connections; the next is closed before it is read, and
// other addresses still scrape.
TEST(OperationsMetrics, ConnectionsBeyondOneAddressesShareAreClosedAtOnce) {
  TServerProcess server;
  const std::uint16_t metricsPort = StartWithMetrics(server);
  ASSERT_NE(metricsPort, 0);
  std::vector<peers::TPeerSocket> held(16);
  for (auto& socket : held) ASSERT_TRUE(socket.Connect("127.0.0.1", metricsPort, "127.0.0.2"));
  // Silent, the held ones are dropped after a second; the one beyond is closed long before.
  peers::TPeerSocket beyond;
  ASSERT_TRUE(beyond.Connect("127.0.0.1", metricsPort, "127.0.0.2"));
  EXPECT_TRUE(ClosedWithoutAnswer(beyond, 500));
  EXPECT_TRUE(held.back().ExpectSilence(0)) << "a held connection was closed";
  EXPECT_TRUE(ScrapeMetrics(metricsPort, "127.0.0.1", "127.0.0.3").has_value());
  // A share frees with its connection.
  for (auto& socket : held) EXPECT_TRUE(ClosedWithoutAnswer(socket, 3000));
  EXPECT_TRUE(ScrapeMetrics(metricsPort, "127.0.0.1", "127.0.0.2").has_value());
}

// metrics_allowed_sources: a listed address or network scrapes, others are closed without an
// answer; the list follows the settings notification, and a port open beyond loopback answers
// loopback alone until the list names the scrapers.
TEST(OperationsMetrics, OnlyAllowedSourcesAreAnswered) {
  TServerProcess server;
  const std::uint16_t metricsPort = FreePort();
  const std::string port = std::to_string(metricsPort);
  WriteOperations(server.Home(), "metrics_port = " + port +
                                     "\nmetrics_allowed_sources = 127.0.0.1, 127.0.0.8/29\n");
  ASSERT_TRUE(server.Start());
  EXPECT_TRUE(ScrapeMetrics(metricsPort, "127.0.0.1", "127.0.0.1"));
  EXPECT_TRUE(ScrapeMetrics(metricsPort, "127.0.0.1", "127.0.0.12"));
  peers::TPeerSocket refused;
  ASSERT_TRUE(refused.Connect("127.0.0.1", metricsPort, "127.0.0.3"));
  EXPECT_TRUE(ClosedWithoutAnswer(refused, 500));

  const std::string outside = OutsideAddress();
  if (outside.empty()) GTEST_SKIP() << "no address beyond loopback to scrape from";
  WriteOperations(server.Home(), "metrics_address = 0.0.0.0\nmetrics_port = " + port + "\n");
  ASSERT_TRUE(TSettingsNotifySocket::Notify(server.NotifySocket()));
  EXPECT_TRUE(PollServerUntil(
      [&] { return ScrapeMetrics(metricsPort, "127.0.0.1", "127.0.0.3").has_value(); }, 10s));
  EXPECT_FALSE(ScrapeMetrics(metricsPort, outside, outside));
  EXPECT_NE(server.EventLog().find("answer loopback only until metrics_allowed_sources"),
            std::string::npos)
      << server.EventLog();
  WriteOperations(server.Home(), "metrics_address = 0.0.0.0\nmetrics_port = " + port +
                                     "\nmetrics_allowed_sources = " + outside + "\n");
  ASSERT_TRUE(TSettingsNotifySocket::Notify(server.NotifySocket()));
  EXPECT_TRUE(PollServerUntil(
      [&] { return ScrapeMetrics(metricsPort, outside, outside).has_value(); }, 10s));
}

}  // namespace
}  // namespace tarvox::e2e
