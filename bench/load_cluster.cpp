// Several server processes on this machine as one cluster (a redis-server and N nodes, each a
// TarvoxService in its own home on its own port, all of them sharing one more relay port):
//   idle        N x --channels idle host channels opened at the shared port (SO_REUSEPORT: the
//               kernel spreads them over the nodes, so together they hold more than one process
//               may open) and held; prints each node's share, Redis' memory per host and the
//               commands per second the renewals cost
//   pairings    pairings per second of viewers at node 2 with hosts at node 1, against viewers at
//               node 1 (the same node): medians of --runs rounds of each (target >= 0.9 x)
//   throughput  one-way MiB/s from a viewer to its host across a node link, against a pairing on
//               one node (target >= 0.7 x)
//   slow-redis  while Redis answers --redis-delay-ms late (a delaying proxy in front of it),
//               against the same while it answers at once: pairings of viewers at node 1 with
//               hosts there, and at node 2 with hosts at node 1 (--slow-redis-pairings a round),
//               hellos of data channels at node 1 routed to --pairings hosts at node 2
//               (--slow-redis-hellos a round) (target >= 0.9 x each, medians of
//               --slow-redis-rounds rounds of each delay, taken in turn); a host's hello to reached
//               by a viewer at node 1 (load_rates; within 50 ms of at once); and hellos of hosts
//               that no node holds, which are admitted only on Redis' answer (reported: at
//               --inflight, and again with --admission-inflight in flight, enough that the offered
//               rate does not depend on the answer's delay); only when asked for
//
//   load_cluster [--nodes=3] [--channels=2000] [--hold-s=30] [--pairings=200] [--size-mib=256]
//                [--runs=3] [--cases=all|idle,pairings,throughput,slow-redis]
//                [--redis-delay-ms=200] [--hellos=500] [--inflight=128]
//                [--admission-hellos=40000] [--admission-inflight=10000]
//                [--slow-redis-pairings=2000] [--slow-redis-hellos=10000] [--slow-redis-rounds=5]
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "LoadBench.h"
#include "LoadDelayProxy.h"
#include "LoadEngine.h"
#include "LoadLinks.h"
#include "RedisServer.h"
#include "RelayPeers.h"
#include "uIocpSocketManager.h"
#include "uOpenFilesLimit.h"
#include "uServiceSettings.h"

namespace {

using namespace tarvox;
using namespace tarvox::bench;
using namespace tarvox::peers;

constexpr const char* kUsage =
    "load_cluster [--nodes=3] [--channels=2000] [--hold-s=30] [--pairings=200] [--size-mib=256]\n"
    "             [--runs=3] [--cases=all|idle,pairings,throughput,slow-redis]\n"
    "             [--redis-delay-ms=200] [--hellos=500] [--inflight=128]\n"
    "             [--admission-hellos=40000] [--admission-inflight=10000]\n"
    "             [--slow-redis-pairings=2000] [--slow-redis-hellos=10000]\n"
    "             [--slow-redis-rounds=5]\n";
constexpr const char* kLinkSecret = "benchmark-cluster-link-secret";

// Redis and the nodes, started and stopped together; with ADelayProxy the nodes reach Redis
// through a TLoadDelayProxy.
class TClusterUnderTest {
 public:
  bool Start(int ANodes, bool ADelayProxy) {
    if (!FRedis.Start()) {
      Note("cannot start redis-server");
      return false;
    }
    if (ADelayProxy) FProxy = std::make_unique<TLoadDelayProxy>(FRedis.Port());
    const std::string redis =
        FProxy ? "127.0.0.1:" + std::to_string(FProxy->Port()) : FRedis.Address();
    for (int i = 0; i < ANodes; ++i) {
      auto node = std::make_unique<TRelayUnderTest>();
      TRelayUnderTest* self = node.get();
      const std::string name = "node" + std::to_string(i + 1);
      node->Prepare = [this, self, name, redis](const std::filesystem::path& AHome) {
        std::ofstream(AHome / "settings" / "cluster")
            << "redis = " << redis << "\nnode_name = " << name
            << "\nnode_address = 127.0.0.1:" << self->Port() << "\nlink_secret = " << kLinkSecret
            << "\n";
        // Every node listens on the shared port too; its own port is its link port.
        TMyServiceSettings settings(true,
                                    std::make_shared<TFolderSettingsStore>(AHome / "settings"));
        settings.ConfigSettings.PortList = std::to_string(FSharedPort);
        return settings.Save();
      };
      if (!node->StartServerProgram()) {
        Note("cannot start " + name);
        return false;
      }
      FNodes.push_back(std::move(node));
    }
    return true;
  }
  TRelayUnderTest& Node(int AN) { return *FNodes[static_cast<std::size_t>(AN - 1)]; }
  int Count() const { return static_cast<int>(FNodes.size()); }
  std::uint16_t SharedPort() const { return FSharedPort; }
  TRedisServer& Redis() { return FRedis; }
  TLoadDelayProxy* Proxy() { return FProxy.get(); }
  ~TClusterUnderTest() {
    for (auto& node : FNodes) node->Stop();
    FProxy.reset();
  }

 private:
  TRedisServer FRedis;
  std::unique_ptr<TLoadDelayProxy> FProxy;
  const std::uint16_t FSharedPort = LoadFreePort();
  std::vector<std::unique_ptr<TRelayUnderTest>> FNodes;
};

// A number from Redis' INFO ("field:value" lines); -1 when it is not there.
double RedisInfo(TRedisServer& ARedis, const std::string& ASection, const std::string& AField) {
  const std::string info = ARedis.Cli("INFO " + ASection);
  const auto at = info.find(AField + ":");
  return at == std::string::npos ? -1 : std::atof(info.c_str() + at + AField.size() + 1);
}

// The TCP sockets a process holds open.
int SocketsOf(pid_t APid) {
  int sockets = 0;
  std::error_code error;
  const std::filesystem::path folder = "/proc/" + std::to_string(APid) + "/fd";
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(it->path(), linkError).string().rfind("socket:", 0) == 0)
      ++sockets;
  }
  return sockets;
}

// load_idle with nodes x --channels channels at the shared port; while they are held, each
// node's share, Redis' memory per host and its commands per second.
bool RunIdle(TClusterUnderTest& ACluster, const TArgs& AArgs) {
  const int nodes = ACluster.Count();
  const int total = nodes * static_cast<int>(AArgs.Int("channels", 2000));
  const int holdS = static_cast<int>(AArgs.Int("hold-s", 30));
  auto& redis = ACluster.Redis();
  const double memoryBefore = RedisInfo(redis, "memory", "used_memory");
  std::vector<int> socketsBefore;
  for (int n = 1; n <= nodes; ++n) socketsBefore.push_back(SocketsOf(ACluster.Node(n).Pid()));
  TLoadChild run;
  if (!run.Start({(LoadProgramFolder() / "load_idle").string(),
                  "--relay-port=" + std::to_string(ACluster.SharedPort()),
                  "--channels=" + std::to_string(total), "--hold-s=" + std::to_string(holdS),
                  // A host that a full node refuses tries again, and may reach another node.
                  "--idle-retries=20"})) {
    Note("cannot start load_idle");
    return false;
  }
  // Sampled once every host is in the directory (the hold has begun).
  const std::int64_t waitUntil = LoadNowMs() + 600000;
  while (LoadNowMs() < waitUntil && std::atoll(redis.Cli("DBSIZE").c_str()) < total + nodes) {
    ::usleep(500000);
  }
  const double memoryHeld = RedisInfo(redis, "memory", "used_memory");
  const double commandsBefore = RedisInfo(redis, "stats", "total_commands_processed");
  const std::int64_t windowStart = LoadNowMs();
  const int windowS = std::max(1, std::min(holdS / 2, 60));
  ::sleep(static_cast<unsigned>(windowS));
  const double commandsPerSecond =
      (RedisInfo(redis, "stats", "total_commands_processed") - commandsBefore) * 1000 /
      static_cast<double>(LoadNowMs() - windowStart);
  std::ostringstream shares;
  for (int n = 1; n <= nodes; ++n) {
    shares << (n > 1 ? ", " : "") << "node " << n << " "
           << SocketsOf(ACluster.Node(n).Pid()) - socketsBefore[static_cast<std::size_t>(n - 1)];
  }
  bool pass = false;
  std::optional<std::string> line;
  while ((line = run.ReadLine(3600000))) {
    if (line->rfind("idle-channels", 0) != 0) continue;
    std::printf("%s\n", line->c_str());
    pass = line->find(" PASS") != std::string::npos;
    break;
  }
  run.WaitExit(30000);
  std::ostringstream figures;
  figures << total << " idle hosts at one port shared by " << nodes << " nodes (" << shares.str()
          << " sockets); Redis " << Fixed((memoryHeld - memoryBefore) / total, 0)
          << " bytes per host, " << Fixed(commandsPerSecond, 0) << " commands/s while held";
  PrintSummary("cluster-idle-shared-port", figures.str(), "none dropped", pass);
  return pass;
}

// The first of ACount loopback source addresses no earlier case used: a node charges each
// address's connections (a linked viewer's to its own address), so a case that reused the
// addresses of the one before it would measure that case's charge.
int FreshSources(int ACount) {
  static int next = 5000;
  next += ACount;
  return next - ACount;
}

// An engine for peers at node ANode, from fresh source addresses.
TLoadEngineOptions PeersAt(TClusterUnderTest& ACluster, int ANode, int ASourceCount = 32) {
  TLoadEngineOptions options;
  options.Port = ACluster.Node(ANode).Port();
  options.SourceCount = ASourceCount;
  options.FirstSource = FreshSources(ASourceCount);
  return options;
}

// AHosts idle hosts from AFirstId on, opened by AEngine at APort; their IDs, or none when they did
// not all come online. With AAlsoAt, they are held until that node lists them too and a second
// more: a viewer there then asks for a host that has been online a while, not one that claimed
// its ID a moment ago (that one's node may not have heard of it from Redis yet).
std::vector<std::string> HoldHosts(TLoadEngine& AEngine, std::uint16_t APort, int AFirstId,
                                   int AHosts, std::uint16_t AAlsoAt = 0) {
  const auto ids = IdRange(AFirstId, AHosts);
  for (const auto& id : ids) AEngine.AddIdleHost(id);
  AEngine.RunUntil([&] { return AEngine.Counters().IdleOpen >= AHosts; }, 60000);
  AEngine.RunFor(100);
  if (!LoadWaitOnline(APort, ids, 60000) || (AAlsoAt && !LoadWaitOnline(AAlsoAt, ids, 60000))) {
    Note("hosts not online");
    return {};
  }
  if (AAlsoAt) AEngine.RunFor(1000);
  return ids;
}

double Ratio(double AFigure, double AReference) {
  return AReference > 0 ? AFigure / AReference : 0;
}

// Viewers that wait at once: below the waits a node runs at a time (kMaxWaitDataChannelThreads),
// which closes the viewers beyond them; so every viewer of a case pairs.
constexpr int kViewersInFlight = kMaxWaitDataChannelThreads * 3 / 4;

// Pairings per second: AHosts hosts at node 1, one viewer each at node AViewerNode; 0 unless
// every viewer paired.
double PairingRate(TClusterUnderTest& ACluster, int AHosts, int AViewerNode, int AFirstId) {
  TLoadEngine hosts(PeersAt(ACluster, 1));
  const auto ids = HoldHosts(hosts, ACluster.Node(1).Port(), AFirstId, AHosts,
                             AViewerNode == 1 ? 0 : ACluster.Node(AViewerNode).Port());
  if (ids.empty()) return 0;
  auto viewerOptions = PeersAt(ACluster, AViewerNode);
  viewerOptions.MaxInFlight = kViewersInFlight;
  TLoadEngine viewers(viewerOptions);
  for (int i = 0; i < AHosts; ++i) viewers.AddViewer(std::to_string(300000000 + i), ids[i]);
  std::thread viewerLoop([&] {
    viewers.RunUntil(
        [&] {
          return viewers.Counters().ViewersTold + viewers.Counters().ViewersRefused >= AHosts;
        },
        120000);
    viewers.RunFor(500);
  });
  hosts.RunUntil([&] { return hosts.Counters().Pairings >= AHosts; }, 120000);
  viewerLoop.join();
  const std::int64_t paired = hosts.Counters().Pairings;
  const double seconds =
      static_cast<double>(hosts.LastPairingUs() - viewers.FirstViewerHelloUs()) / 1e6;
  if (paired < AHosts) {
    const auto& seen = viewers.Counters();
    Note(std::to_string(paired) + " of " + std::to_string(AHosts) + " paired (viewers told " +
         std::to_string(seen.ViewersTold) + ", refused " + std::to_string(seen.ViewersRefused) +
         ", connect failures " + std::to_string(seen.ConnectFailures) + ", protocol errors " +
         std::to_string(seen.ProtocolErrors) + "; code 5 at the hosts " +
         std::to_string(hosts.Counters().ConnectRequests) + ")");
    return 0;
  }
  return seconds > 0 ? static_cast<double>(paired) / seconds : 0;
}

// --runs rounds, each a same-node round and then a cross-node one with hosts of their own; the
// ratio of the medians, with each round's figures.
bool RunPairings(TClusterUnderTest& ACluster, const TArgs& AArgs) {
  const int count = static_cast<int>(AArgs.Int("pairings", 200));
  const int runs = std::max(1, static_cast<int>(AArgs.Int("runs", 3)));
  std::vector<double> local;
  std::vector<double> linked;
  std::ostringstream rounds;
  for (int run = 0; run < runs; ++run) {
    local.push_back(PairingRate(ACluster, count, 1, 400000000 + run * 20000000));
    linked.push_back(PairingRate(ACluster, count, 2, 410000000 + run * 20000000));
    rounds << (run ? ", " : "") << Fixed(linked.back(), 0) << "/" << Fixed(local.back(), 0);
  }
  const bool allPaired = std::all_of(local.begin(), local.end(), [](double r) { return r > 0; }) &&
                         std::all_of(linked.begin(), linked.end(), [](double r) { return r > 0; });
  const double across = Median(linked);
  const double direct = Median(local);
  std::ostringstream figures;
  figures << count << " viewers at node 2 for hosts at node 1, median of " << runs << ": "
          << Fixed(across, 0) << " pairings/s; at node 1 itself: " << Fixed(direct, 0)
          << " pairings/s; x " << Fixed(Ratio(across, direct), 2)
          << " (rounds across/same: " << rounds.str() << ")";
  const bool pass = allPaired && Ratio(across, direct) >= 0.9;
  PrintSummary("cluster-pairings", figures.str(), "all paired, >= 0.9 x", pass);
  return pass;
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

// The first number matched by APattern's group in AText; 0 when none.
double FirstNumber(const std::string& AText, const std::string& APattern) {
  std::smatch match;
  return std::regex_search(AText, match, std::regex(APattern)) ? std::atof(match[1].str().c_str())
                                                               : 0;
}

// load_rates' ACases against node 1, with AHellos hellos and AInFlight of them in flight; their
// summary lines.
std::string RatesAtNode1(TClusterUnderTest& ACluster, const TArgs& AArgs, const std::string& ACases,
                         std::int64_t AHellos, std::int64_t AInFlight) {
  TLoadChild run;
  if (!run.Start({(LoadProgramFolder() / "load_rates").string(),
                  "--relay-port=" + std::to_string(ACluster.Node(1).Port()),
                  "--relay-pid=" + std::to_string(ACluster.Node(1).Pid()), "--cases=" + ACases,
                  "--runs=" + std::to_string(AArgs.Int("runs", 3)),
                  "--hellos=" + std::to_string(AHellos),
                  "--inflight=" + std::to_string(AInFlight)})) {
    return {};
  }
  std::string lines;
  while (auto line = run.ReadLine(600000)) {
    if (line->rfind("hellos", 0) == 0 || line->rfind("findable", 0) == 0) {
      lines += *line + "\n";
    }
  }
  run.WaitExit(30000);
  return lines;
}

// Hellos per second of host data channels at node 1 whose idle channels node 2 holds (each is
// linked there and answered by node 2), AHellos in all over AHosts hosts.
double RoutedHelloRate(TClusterUnderTest& ACluster, int AHosts, int AHellos, int AInFlight,
                       int AFirstId) {
  TLoadEngine hosts(PeersAt(ACluster, 2));
  const auto ids =
      HoldHosts(hosts, ACluster.Node(2).Port(), AFirstId, AHosts, ACluster.Node(1).Port());
  if (ids.empty()) return 0;
  auto probeOptions = PeersAt(ACluster, 1, std::max(64, AHellos / 200));
  probeOptions.MaxInFlight = AInFlight;
  TLoadEngine probes(probeOptions);
  for (int i = 0; i < AHellos; ++i) probes.AddHelloProbe(ids[static_cast<std::size_t>(i % AHosts)]);
  const std::int64_t start = LoadNowUs();
  probes.RunUntil([&] { return probes.Counters().HelloProbesEnded() >= AHellos; }, 120000);
  const double seconds = static_cast<double>(LoadNowUs() - start) / 1e6;
  const auto answered = probes.Counters().HelloAnswers;
  if (answered < AHellos)
    Note(std::to_string(answered) + " of " + std::to_string(AHellos) + " routed hellos answered");
  return seconds > 0 ? static_cast<double>(answered) / seconds : 0;
}

// What one delay of Redis gives at node 1 (load_rates): hellos of hosts held nowhere and a host's
// hello to reached by a viewer.
struct TDelayFigures {
  std::string Rates;
  double Hellos = 0;      // data channels of hosts held nowhere: admitted only once Redis says so
  double WideHellos = 0;  // the same with --admission-inflight in flight
  double FindableMs = 0;  // host hello to reached by a viewer, p50
};

TDelayFigures MeasureAtDelay(TClusterUnderTest& ACluster, const TArgs& AArgs) {
  TDelayFigures figures;
  figures.Rates = RatesAtNode1(ACluster, AArgs, "hellos,findable", AArgs.Int("hellos", 500),
                               AArgs.Int("inflight", 128));
  figures.Hellos = FirstNumber(figures.Rates, R"(([0-9.]+) per s \(median)");
  const std::string wide =
      RatesAtNode1(ACluster, AArgs, "hellos", AArgs.Int("admission-hellos", 40000),
                   AArgs.Int("admission-inflight", 10000));
  figures.Rates += wide;
  figures.WideHellos = FirstNumber(wide, R"(([0-9.]+) per s \(median)");
  figures.FindableMs = FirstNumber(figures.Rates, R"(reached by a viewer p50 ([0-9.]+) ms)");
  return figures;
}

// One rate that must not depend on Redis' delay, measured with Redis answering late and at once:
// ARounds rounds of each, the two taken in turn (at once first in even rounds, late first in odd
// ones, so that a drift in the machine's load falls on both alike). A round of a few hundred
// pairings lasts milliseconds, within the machine's own noise: the medians are what is compared.
struct TInTurns {
  std::vector<double> Late;
  std::vector<double> AtOnce;
  std::string Rounds;  // "late/at once" of each round
  bool AllMeasured() const {
    const auto measured = [](const std::vector<double>& ARates) {
      return std::all_of(ARates.begin(), ARates.end(), [](double r) { return r > 0; });
    };
    return measured(Late) && measured(AtOnce);
  }
  double Ratio() const { return ::Ratio(Median(Late), Median(AtOnce)); }
};

// AMeasure(first ID) gives one round's rate, 0 when it failed; each round takes AIdsPerRound IDs.
TInTurns InTurns(TClusterUnderTest& ACluster, int ARounds, std::chrono::milliseconds ALate,
                 int AFirstId, int AIdsPerRound, const std::function<double(int)>& AMeasure) {
  TInTurns turns;
  std::ostringstream rounds;
  for (int round = 0; round < ARounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool late = (turn == 1) != (round % 2 == 1);
      ACluster.Proxy()->SetDelay(late ? ALate : std::chrono::milliseconds(0));
      (late ? turns.Late : turns.AtOnce).push_back(AMeasure(AFirstId));
      AFirstId += AIdsPerRound;
    }
    rounds << (round ? ", " : "") << Fixed(turns.Late.back(), 0) << "/"
           << Fixed(turns.AtOnce.back(), 0);
  }
  turns.Rounds = rounds.str();
  return turns;
}

// One summary line of AWhat per second, late against at once: every round measured, >= 0.9 x.
bool PrintInTurns(const std::string& ACase, const std::string& AWhat, const TInTurns& ATurns,
                  std::chrono::milliseconds ALate) {
  std::ostringstream figures;
  figures << AWhat << ", median of " << ATurns.Late.size() << " rounds each, taken in turn: Redis "
          << ALate.count() << " ms late " << Fixed(Median(ATurns.Late), 0) << " per s, at once "
          << Fixed(Median(ATurns.AtOnce), 0) << " per s; x " << Fixed(ATurns.Ratio(), 2)
          << " (rounds late/at once: " << ATurns.Rounds << ")";
  const bool pass = ATurns.AllMeasured() && ATurns.Ratio() >= 0.9;
  PrintSummary(ACase, figures.str(), "every round complete, late >= 0.9 x at once (medians)", pass);
  return pass;
}

bool RunSlowRedis(TClusterUnderTest& ACluster, const TArgs& AArgs) {
  const auto delay = std::chrono::milliseconds(AArgs.Int("redis-delay-ms", 200));
  ACluster.Proxy()->SetDelay(std::chrono::milliseconds(0));
  const TDelayFigures atOnce = MeasureAtDelay(ACluster, AArgs);
  ACluster.Proxy()->SetDelay(delay);
  const TDelayFigures late = MeasureAtDelay(ACluster, AArgs);
  // load_rates' own lines, each against its own target (a minimal server, not the other delay);
  // the comparisons of the two delays follow.
  std::printf(
      "load_rates at node 1, Redis answering at once:\n%s"
      "load_rates at node 1, Redis answering %lld ms late:\n%s",
      atOnce.Rates.c_str(), static_cast<long long>(delay.count()), late.Rates.c_str());

  const int rounds = std::max(1, static_cast<int>(AArgs.Int("slow-redis-rounds", 5)));
  const int pairings = static_cast<int>(AArgs.Int("slow-redis-pairings", 2000));
  const int hellos = static_cast<int>(AArgs.Int("slow-redis-hellos", 10000));
  const int inFlight = static_cast<int>(AArgs.Int("inflight", 128));
  const int routedHosts = static_cast<int>(AArgs.Int("pairings", 200));
  bool pass = PrintInTurns(
      "cluster-slow-redis-local",
      std::to_string(pairings) + " pairings of viewers at node 1 with hosts there",
      InTurns(ACluster, rounds, delay, 420000000, pairings,
              [&](int AFirstId) { return PairingRate(ACluster, pairings, 1, AFirstId); }),
      delay);
  pass = PrintInTurns(
             "cluster-slow-redis-cross",
             std::to_string(pairings) + " pairings of viewers at node 2 with hosts at node 1",
             InTurns(ACluster, rounds, delay, 440000000, pairings,
                     [&](int AFirstId) { return PairingRate(ACluster, pairings, 2, AFirstId); }),
             delay) &&
         pass;
  pass = PrintInTurns("cluster-slow-redis-routed",
                      std::to_string(hellos) + " hellos of data channels at node 1 routed to " +
                          std::to_string(routedHosts) + " hosts at node 2",
                      InTurns(ACluster, rounds, delay, 460000000, routedHosts,
                              [&](int AFirstId) {
                                return RoutedHelloRate(ACluster, routedHosts, hellos, inFlight,
                                                       AFirstId);
                              }),
                      delay) &&
         pass;

  std::ostringstream findable;
  findable << "a host's hello to reached by a viewer at node 1, p50: Redis " << delay.count()
           << " ms late " << Fixed(late.FindableMs, 1) << " ms, at once "
           << Fixed(atOnce.FindableMs, 1) << " ms";
  const bool findableInTime =
      late.FindableMs > 0 && atOnce.FindableMs > 0 && late.FindableMs <= atOnce.FindableMs + 50;
  PrintSummary("cluster-slow-redis-findable", findable.str(),
               "late within 50 ms of at once (claims are written behind)", findableInTime);
  pass = findableInTime && pass;

  // A data channel of a host that no node holds is admitted only on Redis' word: with few in
  // flight the load tool waits for each answer, with many its offered rate does not.
  std::ostringstream admission;
  admission << "hellos of hosts held nowhere (admitted on Redis' answer), " << inFlight
            << " in flight x " << Fixed(Ratio(late.Hellos, atOnce.Hellos), 2) << " ("
            << Fixed(late.Hellos, 0) << " / " << Fixed(atOnce.Hellos, 0) << " per s); "
            << AArgs.Int("admission-inflight", 10000) << " in flight x "
            << Fixed(Ratio(late.WideHellos, atOnce.WideHellos), 2) << " ("
            << Fixed(late.WideHellos, 0) << " / " << Fixed(atOnce.WideHellos, 0) << " per s)";
  PrintSummary("cluster-slow-redis-admission", admission.str(), "report (waits for Redis)",
               std::nullopt);
  return pass;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareLoadTool();
  const TArgs args(argc, argv, kUsage);
  const std::string cases = args.Text("cases", "all");
  TClusterUnderTest cluster;
  const bool slowRedis = cases.find("slow-redis") != std::string::npos;
  if (!cluster.Start(static_cast<int>(args.Int("nodes", 3)), slowRedis)) return 1;
  bool ok = true;
  if (Wanted(cases, "idle")) ok = RunIdle(cluster, args) && ok;
  if (Wanted(cases, "pairings")) ok = RunPairings(cluster, args) && ok;
  if (Wanted(cases, "throughput")) ok = RunThroughput(cluster, args) && ok;
  if (slowRedis) ok = RunSlowRedis(cluster, args) && ok;
  return ok ? 0 : 1;
}
