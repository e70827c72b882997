// Rates of the relay's control work, each case on one summary line:
//   hellos    host data channels that connect, send their hello and get code 1, per second,
//             beside a minimal Boost.Asio server in this process measured in the same run;
//   status    a status query of many IDs answered within one status cycle (1 s) plus 100 ms;
//   pairing   viewers waiting at once for their hosts: pairings per second and the time from a
//             viewer's hello to the first byte its host receives;
//   findable  the time from a host's hello on its idle channel until a viewer that asks for it
//             at once, and again whenever it is refused, reaches it (the host gets code 5).
//
//   load_rates [--cases=hellos,status,pairing,findable] [--runs=3] [--hellos=20000]
//   [--inflight=128]
//              [--status-ids=10000] [--status-online=1000] [--viewers=200]
//              [--relay=host|server] [--relay-port=N]
#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <sstream>
#include <thread>

#include "LoadBench.h"
#include "LoadEngine.h"
#include "LoadLinks.h"
#include "RelayPeers.h"
#include "uIocpSocketClient.h"
#include "uOpenFilesLimit.h"
#include "uQXSProtocol.h"
#include "uRelayFraming.h"

namespace {

using namespace tarvox;
using namespace tarvox::bench;
using namespace tarvox::peers;

std::string HostId(int ABase, int AIndex) { return std::to_string(ABase + AIndex); }

// The reference for the hello rate: the least a server on Boost.Asio must do per hello. It
// accepts, reads one frame (8-byte length and body), writes the relay's answer (code 1 with the
// server's version record) and keeps the connection until the peer closes it; no parsing, no
// lists. As many threads as logical processors run one io_context.
class TMinimalHelloServer {
 public:
  TMinimalHelloServer()
      : FAcceptor(FContext, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        FAnswer(
            BuildControlFrame(BuildControlBody(MsgServerVersion, CurrentVersion().Serialize()))) {
    Accept();
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i) FThreads.emplace_back([this] { FContext.run(); });
  }
  ~TMinimalHelloServer() {
    FContext.stop();
    for (auto& thread : FThreads) thread.join();
  }
  std::uint16_t Port() const { return FAcceptor.local_endpoint().port(); }

 private:
  using tcp = boost::asio::ip::tcp;
  struct TSession {
    explicit TSession(tcp::socket ASocket) : Socket(std::move(ASocket)) {}
    tcp::socket Socket;
    std::array<char, 8> Head{};
    std::string Body;
  };

  void Accept() {
    FAcceptor.async_accept([this](const boost::system::error_code& AError, tcp::socket ASocket) {
      if (AError == boost::asio::error::operation_aborted) return;
      if (!AError) Serve(std::make_shared<TSession>(std::move(ASocket)));
      Accept();
    });
  }

  void Serve(const std::shared_ptr<TSession>& ASession) {
    namespace asio = boost::asio;
    asio::async_read(
        ASession->Socket, asio::buffer(ASession->Head), [this, ASession](auto AError, std::size_t) {
          if (AError) return;
          const std::int64_t length =
              DecodeFrameLength({ASession->Head.data(), ASession->Head.size()});
          if (length <= 0 || length > kMaxHelloSize) return;
          ASession->Body.resize(static_cast<std::size_t>(length));
          asio::async_read(ASession->Socket, asio::buffer(ASession->Body),
                           [this, ASession](auto AReadError, std::size_t) {
                             if (AReadError) return;
                             asio::async_write(ASession->Socket, asio::buffer(FAnswer),
                                               [ASession](auto AWriteError, std::size_t) {
                                                 if (AWriteError) return;
                                                 // Kept until the peer closes it.
                                                 ASession->Socket.async_wait(tcp::socket::wait_read,
                                                                             [ASession](auto) {});
                                               });
                           });
        });
  }

  boost::asio::io_context FContext;
  tcp::acceptor FAcceptor;
  const std::string FAnswer;
  std::vector<std::thread> FThreads;
};

// Hello probes against APort, ARuns rounds of ACount; the answered rate of each round.
struct THelloRounds {
  std::vector<double> Rates;
  std::vector<double> P50;
  std::vector<double> P99;
  std::int64_t Failures = 0;
  std::int64_t Answered = 0;
};

THelloRounds ProbeHellos(std::uint16_t APort, const TArgs& AArgs, int ARuns, int AFirstId) {
  const int count = static_cast<int>(AArgs.Int("hellos", 20000));
  THelloRounds rounds;
  for (int run = 0; run < ARuns; ++run) {
    TLoadEngineOptions options;
    options.Port = APort;
    // Hosts come from many addresses: at most 200 a round from each keeps every address within
    // its connection rate's burst.
    options.SourceCount = std::max(64, count / 200);
    options.FirstSource = 1000 + run * options.SourceCount;
    options.MaxInFlight = static_cast<int>(AArgs.Int("inflight", 128));
    TLoadEngine engine(options);
    for (int i = 0; i < count; ++i) engine.AddHelloProbe(HostId(AFirstId + run * count, i));
    const std::int64_t start = LoadNowUs();
    engine.RunUntil([&] { return engine.Counters().HelloProbesEnded() >= count; }, 120000);
    const double seconds = static_cast<double>(LoadNowUs() - start) / 1e6;
    const auto& counters = engine.Counters();
    rounds.Failures += count - counters.HelloAnswers;
    rounds.Answered += counters.HelloAnswers;
    rounds.Rates.push_back(static_cast<double>(counters.HelloAnswers) / seconds);
    rounds.P50.push_back(Percentile(engine.HelloLatenciesUs(), 0.50) / 1000);
    rounds.P99.push_back(Percentile(engine.HelloLatenciesUs(), 0.99) / 1000);
  }
  return rounds;
}

// Opens ACount host idle channels in AEngine and waits until the relay lists them online.
bool OpenHosts(TLoadEngine& AEngine, std::uint16_t APort, int ABase, int ACount) {
  std::vector<std::string> ids;
  for (int i = 0; i < ACount; ++i) {
    ids.push_back(HostId(ABase, i));
    AEngine.AddIdleHost(ids.back());
  }
  const std::int64_t target = AEngine.Counters().IdleOpen + ACount;
  if (!AEngine.RunUntil([&] { return AEngine.Counters().IdleOpen >= target; }, 60000)) {
    Note("host idle channels did not all open");
    return false;
  }
  if (!LoadWaitOnline(APort, ids, 30000)) {
    Note("host idle channels did not all come online");
    return false;
  }
  return true;
}

void RunHellos(TRelayUnderTest& ARelay, const TArgs& AArgs, int ARuns) {
  const int count = static_cast<int>(AArgs.Int("hellos", 20000));
  // The reference first, in its own rounds of the same size; then the relay.
  THelloRounds reference;
  {
    TMinimalHelloServer server;
    reference = ProbeHellos(server.Port(), AArgs, ARuns, 200000000);
  }
  const auto cpuBefore = ARelay.Pid() ? LoadReadProc(ARelay.Pid()) : std::nullopt;
  const THelloRounds relay = ProbeHellos(ARelay.Port(), AArgs, ARuns, 300000000);
  const auto cpuAfter = ARelay.Pid() ? LoadReadProc(ARelay.Pid()) : std::nullopt;
  const double ratio =
      Median(reference.Rates) > 0 ? Median(relay.Rates) / Median(reference.Rates) : 0;
  std::ostringstream figures;
  figures << count << " hellos x " << ARuns << " runs, " << AArgs.Int("inflight", 128)
          << " in flight: " << Fixed(Median(relay.Rates), 0) << " per s (median; runs";
  for (double rate : relay.Rates) figures << " " << Fixed(rate, 0);
  figures << "), minimal Asio server " << Fixed(Median(reference.Rates), 0) << " per s, ratio "
          << Fixed(ratio, 2) << "; connect-to-code-1 p50 " << Fixed(Median(relay.P50), 2)
          << " ms p99 " << Fixed(Median(relay.P99), 2) << " ms (reference "
          << Fixed(Median(reference.P50), 2) << "/" << Fixed(Median(reference.P99), 2)
          << "), unanswered " << relay.Failures << " (reference " << reference.Failures << ")";
  if (cpuBefore && cpuAfter && relay.Answered > 0) {
    const double cpu =
        static_cast<double>(cpuAfter->CpuTicks - cpuBefore->CpuTicks) / LoadTicksPerSecond();
    figures << ", relay CPU " << Fixed(cpu / static_cast<double>(relay.Answered) * 1e6, 0)
            << " us per hello";
  }
  PrintSummary("hellos", figures.str(),
               ">= 0.5 x the minimal Asio server, every hello answered by both",
               ratio >= 0.5 && relay.Failures == 0 && reference.Failures == 0);
}

void RunStatus(TRelayUnderTest& ARelay, const TArgs& AArgs, int ARuns) {
  const int idCount = static_cast<int>(AArgs.Int("status-ids", 10000));
  const int online =
      static_cast<int>(std::min<std::int64_t>(AArgs.Int("status-online", 1000), idCount));
  TLoadEngineOptions options;
  options.Port = ARelay.Port();
  options.FirstSource = 200;
  TLoadEngine engine(options);
  if (!OpenHosts(engine, ARelay.Port(), 400000000, online)) {
    PrintSummary("status-query", "hosts could not be registered", "answer <= 1100 ms", false);
    return;
  }
  std::vector<std::string> ids;
  for (int i = 0; i < idCount; ++i) ids.push_back(HostId(400000000, i));
  std::vector<double> latencies;
  int wrong = 0;
  TLoadMessageChannel channel;
  const int queries = std::max(ARuns, 5);
  for (int i = 0; i < queries; ++i) {
    // Each query on a fresh channel from its own address, as separate viewers would ask.
    if (!channel.Open(ARelay.Port(), LoadSourceAddress(230 + i), HostId(600000000, i), 5000)) {
      ++wrong;
      continue;
    }
    std::int64_t latency = 0;
    auto reply = channel.Query(ids, 10000, &latency);
    engine.RunFor(1);  // read the keep-alives that arrived meanwhile
    if (!reply || static_cast<int>(reply->Online.size()) != online ||
        static_cast<int>(reply->Offline.size()) != idCount - online) {
      ++wrong;
      continue;
    }
    latencies.push_back(static_cast<double>(latency) / 1000);
  }
  const double worst =
      latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
  std::ostringstream figures;
  figures << idCount << " IDs (" << online << " online) x " << queries << " queries: answer median "
          << Fixed(Median(latencies), 0) << " ms, max " << Fixed(worst, 0)
          << " ms, wrong or missing " << wrong;
  PrintSummary("status-query", figures.str(), "every answer <= 1100 ms and right",
               wrong == 0 && worst <= 1100);
}

// One load thread with its own engine, hosts and viewers: a single engine is busy for nearly the
// whole of a round of 200 pairings (the loopback's TCP work of both ends runs in its system calls),
// so one thread measures itself rather than the relay.
struct TPairingShard {
  std::unique_ptr<TLoadEngine> Engine;
  int HostBase = 0;
  int Viewers = 0;
};

void RunPairing(TRelayUnderTest& ARelay, const TArgs& AArgs, int ARuns) {
  const int viewers = static_cast<int>(AArgs.Int("viewers", 200));
  const int threads =
      std::clamp(static_cast<int>(AArgs.Int("pairing-threads", 4)), 1, std::max(1, viewers));
  std::vector<TPairingShard> shards(static_cast<std::size_t>(threads));
  for (int s = 0; s < threads; ++s) {
    auto& shard = shards[static_cast<std::size_t>(s)];
    shard.Viewers = viewers / threads + (s < viewers % threads ? 1 : 0);
    shard.HostBase = 800000000 + s * viewers;
    TLoadEngineOptions options;
    options.Port = ARelay.Port();
    options.FirstSource = 300 + s * 16;  // addresses of its own: the per-address limits hold
    options.SourceCount = 16;
    options.MaxInFlight = shard.Viewers * 2 + 16;
    shard.Engine = std::make_unique<TLoadEngine>(options);
    if (!OpenHosts(*shard.Engine, ARelay.Port(), shard.HostBase, shard.Viewers)) {
      PrintSummary("pairing", "hosts could not be registered", "report", false);
      return;
    }
  }
  std::vector<double> rates;
  std::vector<std::int64_t> latencies;
  std::int64_t refused = 0;
  std::int64_t missing = 0;
  for (int run = 0; run < ARuns; ++run) {
    const std::int64_t roundStart = LoadNowUs();
    std::vector<std::int64_t> paired(shards.size(), 0);
    std::vector<std::size_t> latencyStart;
    for (auto& shard : shards) latencyStart.push_back(shard.Engine->PairingLatenciesUs().size());
    std::vector<std::thread> workers;
    int firstViewer = run * viewers;
    for (std::size_t s = 0; s < shards.size(); ++s) {
      workers.emplace_back([&shard = shards[s], &count = paired[s], firstViewer] {
        auto& engine = *shard.Engine;
        const std::int64_t before = engine.Counters().Pairings;
        for (int i = 0; i < shard.Viewers; ++i) {
          engine.AddViewer(HostId(900000000 + firstViewer, i), HostId(shard.HostBase, i));
        }
        engine.RunUntil([&] { return engine.Counters().Pairings - before >= shard.Viewers; },
                        30000);
        count = engine.Counters().Pairings - before;
      });
      firstViewer += shards[s].Viewers;
    }
    for (auto& worker : workers) worker.join();
    std::int64_t pairedAll = 0;
    std::int64_t lastPairing = roundStart;
    for (std::size_t s = 0; s < shards.size(); ++s) {
      auto& engine = *shards[s].Engine;
      pairedAll += paired[s];
      lastPairing = std::max(lastPairing, engine.LastPairingUs());
      const auto& all = engine.PairingLatenciesUs();
      latencies.insert(latencies.end(), all.begin() + static_cast<long>(latencyStart[s]),
                       all.end());
    }
    missing += viewers - pairedAll;
    const double seconds = static_cast<double>(lastPairing - roundStart) / 1e6;
    if (pairedAll > 0 && seconds > 0) rates.push_back(static_cast<double>(pairedAll) / seconds);
    for (auto& shard : shards) shard.Engine->CloseTransient();
    for (auto& shard : shards) shard.Engine->RunFor(300 / threads);  // the relay sees the closes
  }
  for (auto& shard : shards) refused += shard.Engine->Counters().ViewersRefused;
  std::ostringstream figures;
  figures << viewers << " viewers waiting x " << ARuns << " rounds: " << Fixed(Median(rates), 0)
          << " pairings per s (median), hello to first relayed byte p50 "
          << Fixed(Percentile(latencies, 0.5) / 1000, 0) << " ms p90 "
          << Fixed(Percentile(latencies, 0.9) / 1000, 0) << " ms p99 "
          << Fixed(Percentile(latencies, 0.99) / 1000, 0) << " ms max "
          << Fixed(Percentile(latencies, 1.0) / 1000, 0) << " ms, refused " << refused
          << ", unpaired " << missing;
  Note("pairing load from " + std::to_string(threads) + " threads (--pairing-threads)");
  PrintSummary("pairing", figures.str(), "report (all paired)", missing == 0 && refused == 0);
}

// Microseconds from a host's hello until a viewer reaches it, or -1 within 5 s.
std::int64_t FindableUs(std::uint16_t APort, const std::string& AHostId) {
  peers::THostPeer host("127.0.0.1", APort, AHostId);
  const std::int64_t start = LoadNowUs();
  if (!host.Register()) return -1;
  while (LoadNowUs() - start < 5000000) {
    peers::TViewerPeer viewer("127.0.0.1", APort);
    peers::TPeerSocket request;
    if (!viewer.Request(request, AHostId)) return -1;
    // Refused as unknown: closed at once. Found: the host is asked for a data channel.
    for (;;) {
      peers::TPeerMessage message;
      if (host.WaitIdleMessage(message, 1) && message.Code == kLoadConnectToServer) {
        return LoadNowUs() - start;
      }
      if (request.WaitClosed(0)) break;
      if (LoadNowUs() - start >= 5000000) return -1;
    }
  }
  return -1;
}

void RunFindable(TRelayUnderTest& ARelay, int ARuns) {
  std::vector<std::int64_t> times;
  int missed = 0;
  const int hosts = std::max(ARuns, 20);
  for (int i = 0; i < hosts; ++i) {
    const std::int64_t us = FindableUs(ARelay.Port(), HostId(950000000, i));
    if (us < 0) {
      ++missed;
    } else {
      times.push_back(us);
    }
  }
  std::ostringstream figures;
  figures << hosts << " hosts: host hello to reached by a viewer p50 "
          << Fixed(Percentile(times, 0.5) / 1000, 1) << " ms max "
          << Fixed(Percentile(times, 1.0) / 1000, 1) << " ms, never reached " << missed;
  PrintSummary("findable", figures.str(), "<= 50 ms",
               missed == 0 && !times.empty() && Percentile(times, 1.0) <= 50000);
}

}  // namespace

int main(int argc, char** argv) {
  // The engines open hundreds of sockets from several threads at once: a stall of their
  // descriptor table would be time the relay is not to blame for.
  PrepareLoadTool();
  const TArgs args(argc, argv);
  const int runs = static_cast<int>(args.Int("runs", 3));
  const std::string cases = args.Text("cases", "all");
  TRelayUnderTest relay;
  if (!relay.Start(args)) {
    Note("cannot start the relay under test");
    return 1;
  }
  Note("relay under test: " + relay.Name());
  if (Wanted(cases, "hellos")) RunHellos(relay, args, runs);
  if (Wanted(cases, "status")) RunStatus(relay, args, runs);
  if (Wanted(cases, "pairing")) RunPairing(relay, args, runs);
  if (Wanted(cases, "findable")) RunFindable(relay, runs);
  const bool alive = relay.Alive();
  relay.Stop();
  if (!alive) {
    PrintSummary("relay-process", "the relay under test ended during the run", "keeps running",
                 false);
    return 1;
  }
  return 0;
}
