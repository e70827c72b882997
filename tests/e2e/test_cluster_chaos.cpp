// Three nodes on a Redis primary with a replica and three sentinels: the primary is killed while
// hosts are registered and viewers pair across nodes. The cluster finds the new primary, its
// hosts are findable everywhere again, and nothing that needs no Redis fails meanwhile.
#include <atomic>
#include <thread>

#include "ClusterSupport.h"
#include "LoadLinks.h"
#include "LoadNet.h"
#include "OperationsSupport.h"
#include "RedisServer.h"
#include "TestSupport.h"

namespace tarvox::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ClusterChaos : public TClusterNodes {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Set.Start()) << "redis-server with three sentinels could not be started";
    WriteSettings("redis_sentinels = " + Set.SentinelList() +
                      "\nredis_master_name = " + peers::TRedisSentinelSet::kMasterName + "\n",
                  30);
    // The hosts' data channels all come from 127.0.0.1, far faster than one real peer's.
    for (auto& node : Nodes) WriteOperations(node.Home(), "connection_rate_per_address = 0\n");
  }
  peers::TRedisSentinelSet Set;
};

std::string IdOf(int AIndex) { return "4000000" + std::to_string(10 + AIndex); }
std::string FingerprintOf(int AIndex) { return "CHAOS-MACHINE-" + std::to_string(AIndex); }

// Real time: the sentinels take seconds to call the primary down and promote the replica.
TEST_F(ClusterChaos, SLOW_KillingThePrimaryUnderLoadLosesNoHostAndNoLocalPairing) {
  StartNodes();
  std::vector<pid_t> pids;
  // Hosts 0..8 on nodes 1, 2, 3 in turn; host 9 on node 1 and host 10 on node 3 serve the local
  // pairings, hosts 3 and 11 on node 1 the cross-node ones (during and after the failover).
  std::vector<std::unique_ptr<peers::THostPeer>> hosts;
  std::vector<std::string> ids;
  const int nodeOf[] = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 3, 1};
  for (int i = 0; i < 12; ++i) {
    hosts.push_back(HostOn(nodeOf[i], IdOf(i), FingerprintOf(i)));
    ids.push_back(IdOf(i));
  }
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(peers::LoadWaitOnline(Node(n).RelayPort(), ids, 15000))
        << "node " << n << " does not list every host before the failover\n"
        << Diagnostics();
  }
  // Each pairing from a source address of its own: the relay limits connections per address.
  std::atomic<int> sources{0};
  auto pairing = [&](int AHost) {
    TPairing p;
    p.Source = peers::LoadSourceAddress(sources++ % 2000);
    p.HostId = IdOf(AHost);
    p.Fingerprint = FingerprintOf(AHost);
    p.Bytes = 16384;
    p.WaitMs = 5000;
    return p;
  };
  ASSERT_EQ(Pair(*hosts[11], 2, pairing(11)), "") << Diagnostics();

  // Local pairings at nodes 1 and 3 all along, Redis or not.
  std::atomic<bool> stop{false};
  std::atomic<int> localPairings{0};
  std::string localFailure;
  TTestThread local(
      [&] {
        for (int round = 0; !stop; ++round) {
          const int node = round % 2 == 0 ? 1 : 3;
          const std::string failed =
              Pair(*hosts[node == 1 ? 9 : 10], node, pairing(node == 1 ? 9 : 10));
          if (!failed.empty()) {
            localFailure = "node " + std::to_string(node) + ": " + failed;
            return;
          }
          ++localPairings;
        }
      },
      [&] { stop = true; });

  // Viewers at node 2 for a host at node 1 all along too; these may fail while no primary is
  // elected.
  std::atomic<int> crossDuringFailover{0};
  TTestThread cross(
      [&] {
        while (!stop) {
          if (Pair(*hosts[3], 2, pairing(3)).empty()) ++crossDuringFailover;
        }
      },
      [&] { stop = true; });

  std::this_thread::sleep_for(500ms);
  Set.Primary().Kill();
  // The promotion, as the sentinels announce it.
  Clock::time_point promoted{};
  for (const auto until = Clock::now() + 30s; Clock::now() < until;) {
    if (Set.NamedPrimaryPort() == Set.Replica().Port()) {
      promoted = Clock::now();
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  if (promoted == Clock::time_point{}) {
    stop = true;
    local.Join();
    cross.Join();
    FAIL() << "the sentinels did not promote the replica";
  }

  // A viewer at node 2 reaches the host at node 1 again within 10 s.
  std::string crossFailure = "never tried";
  while (Clock::now() - promoted < 10s) {
    crossFailure = Pair(*hosts[11], 2, pairing(11));
    if (crossFailure.empty()) break;
    std::this_thread::sleep_for(100ms);
  }
  const auto crossAfter = Clock::now() - promoted;
  // Every host is findable from every node within 15 s.
  bool allFound = true;
  for (int n = 1; n <= 3 && allFound; ++n) {
    const auto left = 15s - (Clock::now() - promoted);
    allFound =
        left > 0s &&
        peers::LoadWaitOnline(
            Node(n).RelayPort(), ids,
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
  }
  const auto foundAfter = Clock::now() - promoted;
  stop = true;
  local.Join();
  cross.Join();

  EXPECT_EQ(crossFailure, "") << "cross-node pairing after the promotion\n" << Diagnostics();
  EXPECT_LT(crossAfter, 10s);
  EXPECT_TRUE(allFound) << "not every host was findable from every node within 15 s\n"
                        << Diagnostics();
  EXPECT_EQ(localFailure, "") << Diagnostics();
  EXPECT_GT(localPairings.load(), 4);
  // The nodes noticed the failover once each, and none restarted.
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(Node(n).Running()) << "node " << n;
    const std::string log = Node(n).EventLog();
    EXPECT_EQ(Count(log, "Server started."), 1u) << log;
    EXPECT_EQ(Count(log, "Redis failover: the primary moved"), 1u) << "node " << n << "\n" << log;
  }
  std::cout << "cross-node pairing " << std::chrono::duration<double>(crossAfter).count()
            << " s and every host findable everywhere "
            << std::chrono::duration<double>(foundAfter).count()
            << " s after the promotion; during the failover " << localPairings
            << " local pairings and " << crossDuringFailover << " cross-node ones\n";
}

}  // namespace
}  // namespace tarvox::e2e
