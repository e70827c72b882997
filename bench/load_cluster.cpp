// Several server processes on this machine as one cluster (a redis-server and N nodes, each a
// TarvoxService in its own home on its own port):
//   idle        idle host channels held by every node at once (load_idle against each node)
//   pairings    pairings per second of viewers at node 2 with hosts at node 1, against viewers at
//               node 1 (the same node)
//   throughput  one-way MiB/s from a viewer to its host across a node link, against a pairing on
//               one node (target >= 0.7 x)
//
//   load_cluster [--nodes=3] [--channels=2000] [--hold-s=30] [--pairings=200] [--size-mib=256]
//                [--runs=3] [--cases=all|idle,pairings,throughput]
#include <sys/socket.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "LoadBench.h"
#include "LoadEngine.h"
#include "LoadLinks.h"
#include "RedisServer.h"
#include "RelayPeers.h"

namespace {

using namespace tarvox;
using namespace tarvox::bench;
using namespace tarvox::peers;

// TArgs accepts only options named in this text, so a new option has to be added here before the
// program will take it.
constexpr const char* kUsage =
    "load_cluster [--nodes=3] [--channels=2000] [--hold-s=30] [--pairings=200] [--size-mib=256]\n"
    "             [--runs=3] [--cases=all|idle,pairings,throughput]\n";
constexpr const char* kLinkSecret = "benchmark-cluster-link-secret";

// Redis and the nodes, started and stopped together.
class TClusterUnderTest {
 public:
  // Redis comes first because its address goes into each node's settings. When a node fails, those
  // already started stay in FNodes and the destructor stops them.
  bool Start(int ANodes) {
    if (!FRedis.Start()) {
      Note("cannot start redis-server");
      return false;
    }
    for (int i = 0; i < ANodes; ++i) {
      auto node = std::make_unique<TRelayUnderTest>();
      TRelayUnderTest* self = node.get();
      const std::string name = "node" + std::to_string(i + 1);
      // StartServerProgram calls this after it has chosen the port and saved the base settings,
      // and before the server process starts, so Port() is already valid. self stays good after
      // the move into FNodes, which moves the pointer and not the relay.
      node->Prepare = [this, self, name](const std::filesystem::path& AHome) {
        std::ofstream(AHome / "settings" / "cluster")
            << "redis = " << FRedis.Address() << "\nnode_name = " << name
            << "\nnode_address = 127.0.0.1:" << self->Port() << "\nlink_secret = " << kLinkSecret
            << "\n";
        return true;
      };
      if (!node->StartServerProgram()) {
        Note("cannot start " + name);
        return false;
      }
      FNodes.push_back(std::move(node));
    }
    return true;
  }
  // Nodes count from 1, so AN must lie between 1 and Count(): Node(1) is FNodes[0]. The pairings
  // and throughput cases use node 2 and so need at least two nodes.
  TRelayUnderTest& Node(int AN) { return *FNodes[static_cast<std::size_t>(AN - 1)]; }
  int Count() const { return static_cast<int>(FNodes.size()); }
  // Runs before the members are destroyed, so the nodes are stopped while the Redis object still
  // exists.
  ~TClusterUnderTest() {
    for (auto& node : FNodes) node->Stop();
  }

 private:
  TRedisServer FRedis;
  std::vector<std::unique_ptr<TRelayUnderTest>> FNodes;
};

// load_idle against every node at once, each with its own IDs and source addresses.
bool RunIdle(TClusterUnderTest& ACluster, const TArgs& AArgs) {
  const std::string tool = (LoadProgramFolder() / "load_idle").string();
  // All runs are started before the first one is waited for, so that the nodes hold their channels
  // at the same time.
  std::vector<std::unique_ptr<TLoadChild>> runs;
  for (int n = 1; n <= ACluster.Count(); ++n) {
    auto run = std::make_unique<TLoadChild>();
    // The starting values keep the nodes apart: node 1 begins at ID 201000000 and source 1000,
    // node 2 at 202000000 and 2000, which leaves room for a million IDs a node.
    if (!run->Start({tool, "--relay-port=" + std::to_string(ACluster.Node(n).Port()),
                     "--relay-pid=" + std::to_string(ACluster.Node(n).Pid()),
                     "--channels=" + std::to_string(AArgs.Int("channels", 2000)),
                     "--hold-s=" + std::to_string(AArgs.Int("hold-s", 30)),
                     "--first-id=" + std::to_string(200000000 + n * 1000000),
                     "--first-source=" + std::to_string(n * 1000)})) {
      Note("cannot start load_idle");
      return false;
    }
    runs.push_back(std::move(run));
  }
  bool pass = true;
  for (int n = 1; n <= ACluster.Count(); ++n) {
    auto& run = *runs[static_cast<std::size_t>(n - 1)];
    std::optional<std::string> line;
    // Skips other output up to the summary line. If no further line comes before that, line is
    // empty and the node counts as failed.
    while ((line = run.ReadLine(1800000))) {
      if (line->rfind("idle-channels", 0) != 0) continue;
      std::printf("node %d %s\n", n, line->c_str());
      pass = pass && line->find(" PASS") != std::string::npos;
      break;
    }
    if (!line) pass = false;
    run.WaitExit(30000);
  }
  std::fflush(stdout);
  return pass;
}

// Pairings per second: AHosts hosts at node 1, one viewer each at node AViewerNode.
double PairingRate(TClusterUnderTest& ACluster, int AHosts, int AViewerNode, int AFirstId) {
  TLoadEngineOptions hostOptions;
  hostOptions.Port = ACluster.Node(1).Port();
  hostOptions.FirstSource = 200;
  TLoadEngine hosts(hostOptions);
  const auto ids = IdRange(AFirstId, AHosts);
  for (const auto& id : ids) hosts.AddIdleHost(id);
  hosts.RunUntil([&] { return hosts.Counters().IdleOpen >= AHosts; }, 60000);
  hosts.RunFor(100);
  // The hosts are online before the first viewer is created, so their registration stays out of
  // the timed span.
  if (!LoadWaitOnline(ACluster.Node(1).Port(), ids, 60000)) {
    Note("hosts not online");
    return 0;
  }
  TLoadEngineOptions viewerOptions;
  viewerOptions.Port = ACluster.Node(AViewerNode).Port();
  viewerOptions.FirstSource = 230;
  TLoadEngine viewers(viewerOptions);
  for (int i = 0; i < AHosts; ++i) viewers.AddViewer(std::to_string(300000000 + i), ids[i]);
  // Each RunUntil occupies its thread, and a pairing needs both sides served at once, so the
  // viewers run here and the hosts on the calling thread.
  std::thread viewerLoop([&] {
    viewers.RunUntil(
        [&] {
          return viewers.Counters().ViewersTold + viewers.Counters().ViewersRefused >= AHosts;
        },
        120000);
    viewers.RunFor(500);
  });
  hosts.RunUntil([&] { return hosts.Counters().Pairings >= AHosts; }, 120000);
  // The viewer engine's figures are read below only after the join, since until then its loop is
  // running on the other thread.
  viewerLoop.join();
  const std::int64_t paired = hosts.Counters().Pairings;
  // The span runs from the first viewer's hello to the last pairing seen by the hosts: 200
  // pairings in 0.5 s give 400 per second.
  const double seconds =
      static_cast<double>(hosts.LastPairingUs() - viewers.FirstViewerHelloUs()) / 1e6;
  if (paired < AHosts) Note(std::to_string(paired) + " of " + std::to_string(AHosts) + " paired");
  return seconds > 0 ? static_cast<double>(paired) / seconds : 0;
}

bool RunPairings(TClusterUnderTest& ACluster, const TArgs& AArgs) {
  const int count = static_cast<int>(AArgs.Int("pairings", 200));
  const double local = PairingRate(ACluster, count, 1, 400000000);
  const double linked = PairingRate(ACluster, count, 2, 410000000);
  std::ostringstream figures;
  figures << count << " viewers at node 2 for hosts at node 1: " << Fixed(linked, 0)
          << " pairings/s; at node 1 itself: " << Fixed(local, 0) << " pairings/s";
  PrintSummary("cluster-pairings", figures.str(), "all paired", linked > 0 && local > 0);
  return linked > 0 && local > 0;
}

// MiB/s of ASizeMiB sent one way from a viewer at node AViewerNode to a host at node 1.
double OneWay(TClusterUnderTest& ACluster, int AViewerNode, std::int64_t ASizeMiB,
              const std::string& AHostId) {
  THostPeer host("127.0.0.1", ACluster.Node(1).Port(), AHostId, "127.0.0.9");
  if (!host.Register() || !LoadWaitOnline(ACluster.Node(1).Port(), {AHostId}, 30000)) return 0;
  TViewerPeer viewer("127.0.0.1", ACluster.Node(AViewerNode).Port());
  TPeerSocket request;
  TPeerSocket data;
  std::string address;
  if (!viewer.Request(request, AHostId) || !host.AnswerConnectRequest(data) ||
      !viewer.ReadAccepted(request, address)) {
    return 0;
  }
  const std::int64_t total = ASizeMiB << 20;
  // 64 KiB divides a MiB evenly, so the sender's whole pieces add up to exactly total; a size that
  // does not would overshoot it.
  const std::string chunk(1 << 16, 'x');
  const std::int64_t started = LoadNowUs();
  std::thread sender([&] {
    for (std::int64_t sent = 0; sent < total; sent += static_cast<std::int64_t>(chunk.size())) {
      if (!request.SendAll(chunk)) return;
    }
  });
  std::vector<char> buffer(1 << 16);
  std::int64_t received = 0;
  while (received < total) {
    const long n = data.RecvSome(buffer.data(), buffer.size(), 10000);
    if (n <= 0) break;
    received += n;
  }
  const double seconds = static_cast<double>(LoadNowUs() - started) / 1e6;
  request.Close();
  sender.join();
  return received == total && seconds > 0 ? static_cast<double>(ASizeMiB) / seconds : 0;
}

bool RunThroughput(TClusterUnderTest& ACluster, const TArgs& AArgs) {
  const std::int64_t size = AArgs.Int("size-mib", 256);
  const int runs = static_cast<int>(AArgs.Int("runs", 3));
  std::vector<double> local;
  std::vector<double> linked;
  for (int r = 0; r < runs; ++r) {
    // Runs on one node and across the link alternate, so a slow spell of the machine tends to
    // touch both. Each run has a host ID of its own: 500000000 and 500000001, then 500000002 and
    // 500000003.
    local.push_back(OneWay(ACluster, 1, size, std::to_string(500000000 + 2 * r)));
    linked.push_back(OneWay(ACluster, 2, size, std::to_string(500000001 + 2 * r)));
  }
  // A failed run enters as 0: of 0, 900 and 950 the median is still 900, while two failures out of
  // three make it 0.
  const double direct = Median(local);
  const double across = Median(linked);
  // Without a figure for one node the ratio is 0, which fails the case instead of dividing by
  // zero. 1000 MiB/s on one node and 750 across the link give 0.75, a pass.
  const double ratio = direct > 0 ? across / direct : 0;
  std::ostringstream figures;
  figures << size << " MiB one way, median of " << runs << ": across a link " << Fixed(across, 0)
          << " MiB/s, on one node " << Fixed(direct, 0) << " MiB/s, ratio " << Fixed(ratio, 2);
  PrintSummary("cluster-throughput", figures.str(), ">= 0.7 x one node", ratio >= 0.7);
  return ratio >= 0.7;
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreSigpipe();
  const TArgs args(argc, argv, kUsage);
  const std::string cases = args.Text("cases", "all");
  TClusterUnderTest cluster;
  if (!cluster.Start(static_cast<int>(args.Int("nodes", 3)))) return 1;
  bool ok = true;
  // The case stands to the left of && so that it runs even when an earlier one has failed; ok
  // keeps any failure for the exit code.
  if (Wanted(cases, "idle")) ok = RunIdle(cluster, args) && ok;
  if (Wanted(cases, "pairings")) ok = RunPairings(cluster, args) && ok;
  if (Wanted(cases, "throughput")) ok = RunThroughput(cluster, args) && ok;
  return ok ? 0 : 1;
}
