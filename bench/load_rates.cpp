// Rates of the relay's control work, each case on one summary line:
//   hellos    host data channels that connect, send their hello and get code 1, per second;
//   status    a status query of many IDs answered within one status cycle (1 s) plus 100 ms;
//   pairing   viewers waiting at once for their hosts: pairings per second and the time from a
//             viewer's hello to the first byte its host receives.
//
//   load_rates [--cases=hellos,status,pairing] [--runs=3] [--hellos=20000] [--inflight=128]
//              [--status-ids=10000] [--status-online=1000] [--viewers=200]
//              [--relay=host|server] [--relay-port=N]
#include <sstream>

#include "LoadBench.h"
#include "LoadEngine.h"
#include "LoadLinks.h"

namespace {

using namespace tarvox;
using namespace tarvox::bench;
using namespace tarvox::peers;

std::string HostId(int ABase, int AIndex) { return std::to_string(ABase + AIndex); }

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
  std::vector<double> rates;
  std::vector<double> p50;
  std::vector<double> p99;
  std::int64_t failures = 0;
  std::int64_t answered = 0;
  const auto cpuBefore = ARelay.Pid() ? LoadReadProc(ARelay.Pid()) : std::nullopt;
  for (int run = 0; run < ARuns; ++run) {
    TLoadEngineOptions options;
    options.Port = ARelay.Port();
    options.SourceCount = 64;
    options.FirstSource = 100;
    options.MaxInFlight = static_cast<int>(AArgs.Int("inflight", 128));
    TLoadEngine engine(options);
    for (int i = 0; i < count; ++i) engine.AddHelloProbe(HostId(300000000 + run * count, i));
    const std::int64_t start = LoadNowUs();
    engine.RunUntil(
        [&] {
          const auto& c = engine.Counters();
          return c.HelloAnswers + c.ConnectFailures + c.ProtocolErrors >= count;
        },
        120000);
    const double seconds = static_cast<double>(LoadNowUs() - start) / 1e6;
    const auto& counters = engine.Counters();
    failures += count - counters.HelloAnswers;
    answered += counters.HelloAnswers;
    rates.push_back(static_cast<double>(counters.HelloAnswers) / seconds);
    p50.push_back(Percentile(engine.HelloLatenciesUs(), 0.50) / 1000);
    p99.push_back(Percentile(engine.HelloLatenciesUs(), 0.99) / 1000);
  }
  std::ostringstream figures;
  figures << count << " hellos x " << ARuns << " runs, " << AArgs.Int("inflight", 128)
          << " in flight: " << Fixed(Median(rates), 0) << " per s (median; runs";
  for (double rate : rates) figures << " " << Fixed(rate, 0);
  figures << "), connect-to-code-1 p50 " << Fixed(Median(p50), 2) << " ms p99 "
          << Fixed(Median(p99), 2) << " ms, unanswered " << failures;
  const auto cpuAfter = ARelay.Pid() ? LoadReadProc(ARelay.Pid()) : std::nullopt;
  if (cpuBefore && cpuAfter && answered > 0) {
    const double cpu =
        static_cast<double>(cpuAfter->CpuTicks - cpuBefore->CpuTicks) / LoadTicksPerSecond();
    figures << ", relay CPU " << Fixed(cpu / static_cast<double>(answered) * 1e6, 0)
            << " us per hello";
  }
  PrintSummary("hellos", figures.str(), ">= 5000 per s, all answered",
               Median(rates) >= 5000 && failures == 0);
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

void RunPairing(TRelayUnderTest& ARelay, const TArgs& AArgs, int ARuns) {
  const int viewers = static_cast<int>(AArgs.Int("viewers", 200));
  TLoadEngineOptions options;
  options.Port = ARelay.Port();
  options.FirstSource = 300;
  options.SourceCount = 16;
  options.MaxInFlight = viewers * 2 + 16;
  TLoadEngine engine(options);
  if (!OpenHosts(engine, ARelay.Port(), 800000000, viewers)) {
    PrintSummary("pairing", "hosts could not be registered", "report", false);
    return;
  }
  std::vector<double> rates;
  std::vector<std::int64_t> latencies;
  std::int64_t refused = 0;
  std::int64_t missing = 0;
  for (int run = 0; run < ARuns; ++run) {
    const std::int64_t before = engine.Counters().Pairings;
    const std::size_t latencyStart = engine.PairingLatenciesUs().size();
    const std::int64_t roundStart = LoadNowUs();
    for (int i = 0; i < viewers; ++i) {
      engine.AddViewer(HostId(900000000 + run * viewers, i), HostId(800000000, i));
    }
    engine.RunUntil([&] { return engine.Counters().Pairings - before >= viewers; }, 30000);
    const std::int64_t paired = engine.Counters().Pairings - before;
    missing += viewers - paired;
    const auto& all = engine.PairingLatenciesUs();
    latencies.insert(latencies.end(), all.begin() + static_cast<long>(latencyStart), all.end());
    const double seconds = static_cast<double>(engine.LastPairingUs() - roundStart) / 1e6;
    if (paired > 0 && seconds > 0) rates.push_back(static_cast<double>(paired) / seconds);
    engine.CloseTransient();
    engine.RunFor(300);  // let the relay see the closes before the next round
  }
  refused = engine.Counters().ViewersRefused;
  std::ostringstream figures;
  figures << viewers << " viewers waiting x " << ARuns << " rounds: " << Fixed(Median(rates), 0)
          << " pairings per s (median), hello to first relayed byte p50 "
          << Fixed(Percentile(latencies, 0.5) / 1000, 0) << " ms p90 "
          << Fixed(Percentile(latencies, 0.9) / 1000, 0) << " ms max "
          << Fixed(Percentile(latencies, 1.0) / 1000, 0) << " ms, refused " << refused
          << ", unpaired " << missing;
  PrintSummary("pairing", figures.str(), "report (all paired)", missing == 0 && refused == 0);
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreSigpipe();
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
  const bool alive = relay.Alive();
  relay.Stop();
  if (!alive) {
    PrintSummary("relay-process", "the relay under test ended during the run", "keeps running",
                 false);
    return 1;
  }
  return 0;
}
