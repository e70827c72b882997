// Three server processes and one redis-server act as one server: hosts are found and reached
// from every node, the holding node's rules apply to linked viewers, and the faults of a node or
// of Redis stay contained.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "AddressBookClient.h"
#include "ClusterSupport.h"
#include "ConsoleClient.h"
#include "LoadEngine.h"
#include "LoadLinks.h"
#include "LoadNet.h"
#include "OperationsSupport.h"
#include "RedisServer.h"
#include "uHashAndBase64.h"
#include "uIocpSocketManager.h"
#include "uNodeLinkSignature.h"
#include "uRedisInternetIdDirectory.h"

namespace tarvox::e2e {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kExpirySeconds = 3;

class ClusterE2e : public TClusterNodes {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Redis.Start()) << "redis-server could not be started";
    WriteSettings("redis = " + Redis.Address() + "\n", kExpirySeconds);
  }
  bool InDirectory() {
    return Redis.Cli("EXISTS " + TRedisInternetIdDirectory::KeyOf(kHostId)) == "1";
  }

  peers::TRedisServer Redis;
};

TEST_F(ClusterE2e, HostOnOneNodeIsReachedFromTheOthersWithBytesIntact) {
  StartNodes();
  auto host = HostOn(1);
  EXPECT_TRUE(InDirectory());
  // Status queries at the other nodes list it online.
  EXPECT_TRUE(peers::LoadWaitOnline(Node(3).RelayPort(), {kHostId}, 10000));
  PairAndRelay(*host, 2, "127.0.0.2");
  PairAndRelay(*host, 3, "127.0.0.3");
  // A viewer at the host's own node is served there as before.
  PairAndRelay(*host, 1, "127.0.0.4");
}

// Both directions congested at once, across a node link: both sides send 1 MiB before they read,
// with random pauses, round after round; every byte arrives, in order.
TEST_F(ClusterE2e, BothSidesWritingBeforeTheyReadAcrossALinkGetEveryByteInOrder) {
  StartNodes();
  auto host = HostOn(1);
  for (unsigned round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    peers::TPeerSocket request;
    peers::TPeerSocket data;
    ASSERT_EQ(PairAt(*host, 2, TPairing(), request, data), "") << Diagnostics();
    ASSERT_EQ(ExchangeBothWays(request, data, 1 << 20, 100 + round), "") << Diagnostics();
  }
}

// Every link a node opens comes from that node's address. A link is charged to the viewer it
// stands for (at the node the viewer reached), not to the node's address, so the per-address
// connection rate caps no node's pairings across the cluster.
TEST_F(ClusterE2e, LinksAreNotChargedToTheConnectionRateOfTheNodeThatOpensThem) {
  for (auto& node : Nodes) WriteOperations(node.Home(), "connection_rate_per_address = 2\n");
  StartNodes();
  constexpr int kPairs = 30;  // links from one address, beyond its burst of 20
  std::vector<std::unique_ptr<peers::THostPeer>> hosts;
  std::vector<std::string> ids;
  for (int i = 0; i < kPairs; ++i) {
    ids.push_back(std::to_string(700000001 + i));
    hosts.push_back(std::make_unique<peers::THostPeer>("127.0.0.1", Node(1).RelayPort(), ids.back(),
                                                       "127.0.1." + std::to_string(i + 1),
                                                       "HOST-" + ids.back()));
    ASSERT_TRUE(hosts.back()->Register()) << i;
  }
  ASSERT_TRUE(peers::LoadWaitOnline(Node(1).RelayPort(), ids, 15000));
  for (int i = 0; i < kPairs; ++i) {
    TPairing pairing;
    pairing.Source = "127.0.2." + std::to_string(i + 1);
    pairing.HostId = ids[i];
    pairing.Fingerprint = "HOST-" + ids[i];
    pairing.WaitMs = 5000;
    peers::TPeerSocket request;
    peers::TPeerSocket data;
    ASSERT_EQ(PairAt(*hosts[i], 2, pairing, request, data), "") << "pairing " << i << "\n"
                                                                << Diagnostics();
  }
  // An address that sends no header is still charged, once its first bytes show it has none.
  int unanswered = 0;
  for (int i = 0; i < 25; ++i) {
    if (peers::LoadHelloLatencyMs(Node(1).RelayPort(), "127.0.3.1", std::to_string(710000001 + i),
                                  2000) < 0)
      ++unanswered;
  }
  EXPECT_GT(unanswered, 0) << "25 hellos from one address within its burst of 20";
}

// Every link of one node comes from that node's address, and links connect unpaced. A burst of
// viewers linked at once, more than the unfinished hellos one address may hold, is paired in full.
TEST_F(ClusterE2e, ABurstOfViewersLinkedAtOnceIsPairedInFull) {
  StartNodes();
  constexpr int kPairs = 150;  // links from node 2's address, beyond 64 unfinished hellos
  peers::TLoadEngineOptions hostOptions;
  hostOptions.Port = Node(1).RelayPort();
  peers::TLoadEngine hosts(hostOptions);
  std::vector<std::string> ids;
  for (int i = 0; i < kPairs; ++i) {
    ids.push_back(std::to_string(720000001 + i));
    hosts.AddIdleHost(ids.back());
  }
  ASSERT_TRUE(hosts.RunUntil([&] { return hosts.Counters().IdleOpen >= kPairs; }, 15000));
  ASSERT_TRUE(peers::LoadWaitOnline(Node(2).RelayPort(), ids, 15000));
  peers::TLoadEngineOptions viewerOptions;
  viewerOptions.Port = Node(2).RelayPort();
  viewerOptions.FirstSource = 100;
  viewerOptions.SourceCount = 50;
  viewerOptions.MaxInFlight = kPairs;
  peers::TLoadEngine viewers(viewerOptions);
  for (int i = 0; i < kPairs; ++i) viewers.AddViewer(std::to_string(730000001 + i), ids[i]);
  std::thread viewerLoop([&] {
    viewers.RunUntil(
        [&] {
          return viewers.Counters().ViewersTold + viewers.Counters().ViewersRefused >= kPairs;
        },
        20000);
  });
  hosts.RunUntil([&] { return hosts.Counters().Pairings >= kPairs; }, 20000);
  viewerLoop.join();
  EXPECT_EQ(viewers.Counters().ViewersRefused, 0);
  EXPECT_EQ(hosts.Counters().Pairings, kPairs) << Diagnostics();
}

// A viewer across a link that reads slower than its host sends (the link holds the host back)
// still gets every byte, the last ones sent just before the host went included.
TEST_F(ClusterE2e, ASlowViewerAcrossALinkGetsEveryByteUpToTheHostsClose) {
  StartNodes();
  auto host = HostOn(1);
  peers::TPeerSocket request;
  request.SetReceiveBuffer(4096);
  ASSERT_TRUE(request.Connect("127.0.0.1", Node(2).RelayPort(), "127.0.0.2"));
  ASSERT_TRUE(request.SendAll(peers::BuildHello({2, "222333444"}, 0, kHostId)));
  peers::TPeerSocket data;
  ASSERT_TRUE(host->AnswerConnectRequest(data, 15000)) << Diagnostics();
  std::string hostAddress;
  ASSERT_TRUE(peers::TViewerPeer("127.0.0.1", 0).ReadAccepted(request, hostAddress));
  const std::string last = RandomBytes(4 << 20, 7);
  TTestThread sender(
      [&] {
        EXPECT_TRUE(data.SendAll(last));
        data.Close();
      },
      [&] { data.Shutdown(); });
  std::this_thread::sleep_for(1s);  // the viewer reads nothing meanwhile
  std::string got;
  EXPECT_TRUE(request.RecvExact(last.size(), got, 20000)) << got.size() << " bytes arrived";
  EXPECT_TRUE(got == last);
  sender.Join();
}

// Either side of a linked pair closes right after its last bytes while the other side has not read
// them yet and keeps sending: the other side gets every byte and then an orderly close.
TEST_F(ClusterE2e, ThePartnerOfAClosedSideAcrossALinkGetsEveryByteAndThenTheClose) {
  StartNodes();
  auto host = HostOn(1);
  for (const bool hostCloses : {true, false}) {
    SCOPED_TRACE(hostCloses ? "the host closes" : "the viewer closes");
    peers::TPeerSocket request;
    peers::TPeerSocket data;
    // A small window: the bytes for the partner wait at the relay, not in the partner's kernel.
    (hostCloses ? request : data).SetReceiveBuffer(8192);
    ASSERT_EQ(PairAt(*host, 2, TPairing(), request, data), "") << Diagnostics();
    EXPECT_EQ(
        hostCloses ? EndOneSide(data, request, 1 << 20, 3) : EndOneSide(request, data, 1 << 20, 4),
        "");
  }
}

// Processes that share one port (SO_REUSEPORT) see a host's channels land on any of them.
TEST_F(ClusterE2e, AHostsDataChannelAtAnotherNodeIsLinkedToItsIdleChannel) {
  StartNodes();
  auto host = HostOn(1);
  PairAndRelay(*host, 3, "127.0.0.3", "", 2);
}

TEST_F(ClusterE2e, AddressBookClientsAtAnyNodeAreServedByTheBookNode) {
  StartNodes();
  auto publicKey = [&](int AN) {
    return TMyServiceSettings(true, Node(AN).Store()).ConfigSettings.ServerPublicKey;
  };
  ASSERT_TRUE(PollServerUntil([&] { return !publicKey(1).empty() && !publicKey(2).empty(); }, 60s));
  ASSERT_NE(publicKey(1), publicKey(2));
  peers::TAddressBookClient client;
  ASSERT_TRUE(client.Connect(Node(2).RelayPort()));
  ASSERT_TRUE(client.KeyExchange());
  EXPECT_EQ(client.ServerPublicKeyText(), publicKey(1))
      << "node 2 answered the address-book client";
}

TEST_F(ClusterE2e, TheHoldingNodesRulesApplyWithTheViewersRealAddress) {
  const std::string pin = "4711";
  std::string hash = TMyHashUtils::SHA512(pin);
  for (char& c : hash) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Node(1).EditSettings([&](TMyServiceSettings& S) {
    S.ConfigSettings.UsePin = true;
    S.ConfigSettings.Pin = pin;
    S.ConfigSettings.PinForViewer = true;
  });
  StartNodes();
  peers::THostPeer host("127.0.0.1", Node(1).RelayPort(), kHostId, "", kFingerprint);
  ASSERT_TRUE(host.Register(hash));
  ASSERT_TRUE(peers::LoadWaitOnline(Node(1).RelayPort(), {kHostId}, 15000));

  // Node 2 asks for no PIN; node 1 does, and refuses a wrong one.
  peers::TPeerSocket wrong;
  ASSERT_TRUE(wrong.Connect("127.0.0.1", Node(2).RelayPort(), "127.0.0.8"));
  ASSERT_TRUE(wrong.SendAll(peers::BuildHello({2, "222333444"}, 0, kHostId, "0BAD")));
  EXPECT_TRUE(wrong.WaitClosed(5000));

  PairAndRelay(host, 2, "127.0.0.7", hash);
  // Node 1 recorded the viewer by its own address, not by node 2's.
  EXPECT_TRUE(PollServerUntil(
      [&] { return FolderText(Node(1).Home() / "stat").find("127.0.0.7") != std::string::npos; },
      10s))
      << FolderText(Node(1).Home() / "stat");
  // The wrong PIN was node 1's refusal: node 2 wrote nothing of its own about that viewer.
  EXPECT_EQ(FolderText(Node(2).Home() / "stat").find("127.0.0.8"), std::string::npos);
}

TEST_F(ClusterE2e, EachNodeTellsItsConsolesItsOwnName) {
  StartNodes();
  for (int n : {1, 3}) {
    peers::TConsoleClient console;
    ASSERT_TRUE(
        PollServerUntil([&] { return console.ConnectLocal(Node(n).LocalSocket().string()); }, 5s));
    ASSERT_TRUE(console.Send(20));
    auto reply = console.WaitFor(20);
    ASSERT_TRUE(reply.has_value()) << Diagnostics();
    auto message = peers::ParsePeerMessage(*reply);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->StringParam, "node" + std::to_string(n));
  }
}

// What a node's link to APort sends first: a header naming a viewer at 203.0.113.5, signed with
// ASecret, and that viewer's request for kHostId.
std::string LinkBytes(std::uint16_t APort, const char* ASecret) {
  TProxyHeader header;
  header.SourceAddress = "203.0.113.5";
  header.SourcePort = 50000;
  header.DestinationAddress = "127.0.0.1";
  header.DestinationPort = APort;
  SignLinkHeader(header, ASecret,
                 std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count());
  return BuildProxyHeaderV2(header) + peers::BuildHello({2, "222333444"}, 0, kHostId);
}

TEST_F(ClusterE2e, ALinkHeaderNotSignedByTheClusterIsRefused) {
  StartNodes();
  auto host = HostOn(1);
  auto linkWith = [&](const char* ASecret) { return LinkBytes(Node(1).RelayPort(), ASecret); };
  peers::TPeerSocket forged;
  ASSERT_TRUE(forged.Connect("127.0.0.1", Node(1).RelayPort()));
  ASSERT_TRUE(forged.SendAll(linkWith("a-secret-of-somebody-else")));
  EXPECT_TRUE(forged.WaitClosed(5000));

  // The same with the cluster's secret is a viewer from 203.0.113.5 that reaches the host.
  const std::string signedBytes = linkWith(kClusterSecret);
  peers::TPeerSocket signedLink;
  ASSERT_TRUE(signedLink.Connect("127.0.0.1", Node(1).RelayPort()));
  ASSERT_TRUE(signedLink.SendAll(signedBytes));
  peers::TPeerSocket data;
  EXPECT_TRUE(host->AnswerConnectRequest(data, 15000));

  // The same bytes again, as someone who read them off the wire would send them: closed.
  peers::TPeerSocket replayed;
  ASSERT_TRUE(replayed.Connect("127.0.0.1", Node(1).RelayPort()));
  ASSERT_TRUE(replayed.SendAll(signedBytes));
  EXPECT_TRUE(replayed.WaitClosed(5000));
}

// A node's links all come from its address, which may hold every unfinished hello its limit
// allows while their headers are still unread. A link whose signature checks is let in beyond
// them; whatever else comes from that address then is refused as the limit says.
TEST_F(ClusterE2e, ASignedLinkPassesWhereItsAddressHoldsAllItsUnfinishedHellos) {
  StartNodes();
  auto host = HostOn(1);
  const std::uint16_t port = Node(1).RelayPort();
  const std::string source = "127.0.0.77";
  // Silent connections fill the address's unfinished hellos; the node has counted them all once
  // a hello from there goes unanswered (one that came between them took a slot for a moment, and
  // a silent one beyond the limit then, so there may be a few more to open).
  std::vector<peers::TPeerSocket> silent;
  bool full = false;
  for (std::size_t i = 0; i < 2 * kMaxUnidentifiedPerAddress && !full; ++i) {
    ASSERT_TRUE(silent.emplace_back().Connect("127.0.0.1", port, source));
    full = silent.size() >= kMaxUnidentifiedPerAddress &&
           peers::LoadHelloLatencyMs(port, source, std::to_string(740000001 + i), 1000) < 0;
  }
  ASSERT_TRUE(full) << "the silent connections were not counted";

  struct TCase {
    const char* Name;
    std::string Bytes;  // nothing: a connection that sends nothing
    bool Served;
  };
  const TCase cases[] = {
      {"signed link", LinkBytes(port, kClusterSecret), true},
      {"link signed with another secret", LinkBytes(port, "a-secret-of-somebody-else"), false},
      {"viewer without a header", peers::BuildHello({2, "222333445"}, 0, kHostId), false},
      {"silent", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    peers::TPeerSocket link;
    ASSERT_TRUE(link.Connect("127.0.0.1", port, source));
    if (!c.Bytes.empty()) {
      ASSERT_TRUE(link.SendAll(c.Bytes));
    }
    if (c.Served) {
      peers::TPeerSocket data;
      EXPECT_TRUE(host->AnswerConnectRequest(data, 10000)) << Diagnostics();
    } else {
      EXPECT_TRUE(link.WaitClosed(5000));
    }
  }
}

// The metric names the packaged dashboard and alert rules use (histograms by their base name).
std::set<std::string> MonitoringMetricNames() {
  std::set<std::string> names;
  const std::regex metric("tarvox_[a-z_]+");
  for (const char* file : {"tarvox-id-cluster.rules.yml", "tarvox-id-cluster.dashboard.json"}) {
    std::ifstream in(std::filesystem::path(TARVOX_SOURCE_DIR) / "packaging" / "monitoring" / file);
    EXPECT_TRUE(in) << file;
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    for (std::sregex_iterator it(text.begin(), text.end(), metric), end; it != end; ++it) {
      names.insert(std::regex_replace(it->str(), std::regex("_(bucket|sum|count)$"), ""));
    }
  }
  return names;
}

TEST_F(ClusterE2e, MetricsShowRedisAndTheDirectoryAsTheDashboardReadsThem) {
  const std::uint16_t metricsPort = peers::LoadFreePort();
  WriteOperations(Node(1).Home(), "metrics_port = " + std::to_string(metricsPort) + "\n");
  StartNodes();
  auto host = HostOn(1);
  PairAndRelay(*host, 2, "127.0.0.2");  // node 1 asked Redis on the way
  std::string scrape;
  ASSERT_TRUE(PollServerUntil(
      [&] {
        scrape = ScrapeMetrics(metricsPort).value_or("");
        return MetricValue(scrape, "tarvox_directory_entries") == 1.0;
      },
      10s))
      << scrape;
  EXPECT_EQ(MetricValue(scrape, "tarvox_redis_up"), 1.0);
  EXPECT_EQ(MetricValue(scrape, "tarvox_redis_failovers_total"), 0.0);
  EXPECT_GT(MetricValue(scrape, "tarvox_redis_request_seconds_count").value_or(0), 0.0);
  EXPECT_EQ(MetricValue(scrape, "tarvox_redis_request_seconds_bucket{le=\"+Inf\"}"),
            MetricValue(scrape, "tarvox_redis_request_seconds_count"));
  for (const auto& name : MonitoringMetricNames()) {
    EXPECT_NE(scrape.find("# TYPE " + name + " "), std::string::npos)
        << name << " is used by packaging/monitoring but not served";
  }
  Redis.Stop();
  EXPECT_TRUE(PollServerUntil(
      [&] {
        return MetricValue(ScrapeMetrics(metricsPort).value_or(""), "tarvox_redis_up") == 0.0;
      },
      10s));
}

TEST_F(ClusterE2e, SLOW_ADeadNodesHostsLeaveTheDirectoryWithinTheExpiry) {
  StartNodes();
  auto host = HostOn(1);
  ASSERT_TRUE(InDirectory());
  // Renewals keep it past the expiry while node 1 lives.
  std::this_thread::sleep_for(std::chrono::seconds(kExpirySeconds + 1));
  ASSERT_TRUE(InDirectory());
  Node(1).Kill();
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(PollServerUntil([&] { return !InDirectory(); }, 10s));
  EXPECT_LE(std::chrono::steady_clock::now() - killed, std::chrono::seconds(kExpirySeconds + 1));
  // The other nodes' status answers follow.
  EXPECT_TRUE(PollServerUntil([&] { return StatusAt(3) == false; }, 10s));
  // Wherever the host reconnects, it registers there.
  auto moved = HostOn(3);
  EXPECT_TRUE(InDirectory());
  PairAndRelay(*moved, 2, "127.0.0.5");
}

TEST_F(ClusterE2e, SLOW_WithoutRedisNodesServeTheirOwnHostsAndRegisterThemOnRecovery) {
  StartNodes();
  auto host = HostOn(1);
  Redis.Stop();
  PairAndRelay(*host, 1, "127.0.0.6");
  ASSERT_TRUE(PollServerUntil(
      [&] { return Node(1).EventLog().find("is unreachable") != std::string::npos; }, 10s));

  ASSERT_TRUE(Redis.Start());  // comes back empty
  ASSERT_TRUE(PollServerUntil([&] { return InDirectory(); }, 10s));
  ASSERT_TRUE(PollServerUntil(
      [&] { return Node(1).EventLog().find("is reachable again") != std::string::npos; }, 10s));
  // Node 2 finds the host as soon as a viewer asks for it, whether or not it noticed the return
  // by itself yet; its status answers follow on their own rhythm.
  PairAndRelay(*host, 2, "127.0.0.9");
  EXPECT_TRUE(PollServerUntil([&] { return StatusAt(2) == true; }, 10s));
  const std::string log = Node(1).EventLog();
  EXPECT_EQ(Count(log, "is unreachable"), 1u) << log;
  EXPECT_EQ(Count(log, "is reachable again"), 1u) << log;
}

}  // namespace
}  // namespace tarvox::e2e
