// Idle host channels held with keep-alives: many hosts, each with its idle channel, from many
// loopback source addresses, held for a while. Reports how many the relay kept (none may be
// dropped), the keep-alives the hosts saw, the relay's memory growth per channel and its CPU
// time while holding them. Worker processes (this program with --worker) hold the channels when
// one process's open-files limit is not enough.
//
//   load_idle [--channels=2000] [--hold-s=30] [--per-process=9000] [--per-source=50]
//             [--relay=host|server] [--relay-port=N] [--first-id=200000000] [--first-source=0]
//             [--idle-retries=0]
// (--first-id and --first-source let several runs share one machine or one cluster;
// --idle-retries lets a channel refused at once try again, as a host does, which behind a port
// shared by several nodes may reach another one.)
#include <poll.h>
#include <unistd.h>

#include <sstream>

#include "LoadBench.h"
#include "LoadEngine.h"
#include "LoadLinks.h"
#include "uOpenFilesLimit.h"

namespace {

using namespace tarvox;
using namespace tarvox::bench;
using namespace tarvox::peers;

constexpr int kFirstId = 200000000;
// Channels per source address. The server admits only 64 connections of one address before their
// hello is read, and 256 are opened at once: more per address would be refused at their start.
constexpr int kPerSource = 50;

// True once standard input has ended (the parent's "finish").
bool InputEnded() {
  pollfd entry{STDIN_FILENO, POLLIN, 0};
  if (::poll(&entry, 1, 0) <= 0) return false;
  char buffer[64];
  return ::read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0;
}

// --worker: opens the channels, says "OPEN <open> <failures>", holds them until its input ends
// (or the hold time and a margin pass), then says
// "DONE <open> <dropped> <keepalives> <errors> <refused>".
int RunWorker(const TArgs& AArgs) {
  RaiseOpenFilesLimit();
  TLoadEngineOptions options;
  options.Port = static_cast<std::uint16_t>(AArgs.Int("port", 0));
  options.FirstSource = static_cast<int>(AArgs.Int("first-source", 0));
  options.SourceCount = static_cast<int>(AArgs.Int("sources", 1));
  options.MaxInFlight = 256;
  options.IdleRetries = static_cast<int>(AArgs.Int("idle-retries", 0));
  TLoadEngine engine(options);
  const int count = static_cast<int>(AArgs.Int("count", 0));
  const int firstId = static_cast<int>(AArgs.Int("first-id", kFirstId));
  for (int i = 0; i < count; ++i) engine.AddIdleHost(std::to_string(firstId + i));
  engine.RunUntil(
      [&] {
        const auto& c = engine.Counters();
        return c.IdleOpen + c.ConnectFailures >= count;
      },
      300000);
  const auto& c = engine.Counters();
  std::printf("OPEN %lld %lld\n", static_cast<long long>(c.IdleOpen),
              static_cast<long long>(c.ConnectFailures));
  std::fflush(stdout);
  const int limitMs = static_cast<int>(AArgs.Int("hold-s", 30) * 1000 + 300000);
  engine.RunUntil(InputEnded, limitMs);
  std::printf("DONE %lld %lld %lld %lld %lld\n", static_cast<long long>(c.IdleOpen),
              static_cast<long long>(c.IdleDropped), static_cast<long long>(c.KeepAlives),
              static_cast<long long>(c.ProtocolErrors + c.ConnectFailures),
              static_cast<long long>(c.IdleRefused));
  std::fflush(stdout);
  return 0;
}

struct TWorkerTotals {
  std::int64_t Open = 0;
  std::int64_t Dropped = 0;
  std::int64_t KeepAlives = 0;
  std::int64_t Errors = 0;
  std::int64_t Refused = 0;  // refused at once and opened again
};

// Reads "<WORD> n n ..." from every worker into AValues; false when one did not answer.
bool ReadWorkerLines(std::vector<std::unique_ptr<TLoadChild>>& AWorkers, const std::string& AWord,
                     int ATimeoutMs, std::vector<std::vector<long long>>& AValues) {
  const std::int64_t deadline = LoadNowMs() + ATimeoutMs;
  AValues.clear();
  for (auto& worker : AWorkers) {
    for (;;) {
      auto line =
          worker->ReadLine(static_cast<int>(std::max<std::int64_t>(deadline - LoadNowMs(), 1)));
      if (!line) return false;
      std::istringstream fields(*line);
      std::string word;
      fields >> word;
      if (word != AWord) continue;
      std::vector<long long> values;
      long long value = 0;
      while (fields >> value) values.push_back(value);
      AValues.push_back(values);
      break;
    }
  }
  return true;
}

// The relay's resident memory and CPU time around the hold.
struct TRelaySamples {
  std::int64_t BaseRssKiB = 0;  // before any channel
  std::int64_t WarmRssKiB = 0;  // with the warm-up channels
  std::int64_t PeakRssKiB = 0;
  std::int64_t EndRssKiB = 0;
  double CpuSeconds = 0;
  double HoldSeconds = 0;
};

std::int64_t RssKiB(pid_t APid) {
  if (!APid) return 0;
  auto stat = LoadReadProc(APid);
  return stat ? stat->RssKiB : 0;
}

// Holds for AHoldS seconds; the parent's own channels keep reading their keep-alives meanwhile.
void Hold(TLoadEngine& AEngine, pid_t APid, int AHoldS, TRelaySamples& ASamples) {
  const auto start = APid ? LoadReadProc(APid) : std::nullopt;
  const std::int64_t startMs = LoadNowMs();
  const std::int64_t endMs = startMs + AHoldS * 1000LL;
  std::int64_t nextReport = startMs + 60000;
  while (LoadNowMs() < endMs) {
    AEngine.RunFor(static_cast<int>(std::min<std::int64_t>(500, endMs - LoadNowMs())));
    ASamples.PeakRssKiB = std::max(ASamples.PeakRssKiB, RssKiB(APid));
    if (LoadNowMs() >= nextReport) {
      Note("holding, " + std::to_string((LoadNowMs() - startMs) / 1000) + " s");
      nextReport += 60000;
    }
  }
  ASamples.HoldSeconds = static_cast<double>(LoadNowMs() - startMs) / 1000;
  const auto end = APid ? LoadReadProc(APid) : std::nullopt;
  if (start && end) {
    ASamples.CpuSeconds =
        static_cast<double>(end->CpuTicks - start->CpuTicks) / LoadTicksPerSecond();
    ASamples.EndRssKiB = end->RssKiB;
  }
}

// Starts the workers for AChannels channels from AFirstId, each with its own source addresses.
bool StartWorkers(std::vector<std::unique_ptr<TLoadChild>>& AWorkers, std::uint16_t APort,
                  int AChannels, int AFirstId, int AFirstSource, const TArgs& AArgs) {
  const int perProcess = static_cast<int>(AArgs.Int("per-process", 9000));
  const int perSource = static_cast<int>(AArgs.Int("per-source", kPerSource));
  const int workerCount = (AChannels + perProcess - 1) / perProcess;
  const std::string self = (LoadProgramFolder() / "load_idle").string();
  int given = 0;
  int nextSource = AFirstSource;
  for (int w = 0; w < workerCount; ++w) {
    const int count = (AChannels - given) / (workerCount - w);
    const int sources = std::max(1, (count + perSource - 1) / perSource);
    auto worker = std::make_unique<TLoadChild>();
    if (!worker->Start(
            {self, "--worker", "--port=" + std::to_string(APort),
             "--count=" + std::to_string(count), "--first-id=" + std::to_string(AFirstId + given),
             "--first-source=" + std::to_string(nextSource), "--sources=" + std::to_string(sources),
             "--hold-s=" + std::to_string(AArgs.Int("hold-s", 30)),
             "--idle-retries=" + std::to_string(AArgs.Int("idle-retries", 0))})) {
      return false;
    }
    AWorkers.push_back(std::move(worker));
    given += count;
    nextSource += sources;
  }
  return true;
}

int RunParent(const TArgs& AArgs) {
  const int channels = static_cast<int>(AArgs.Int("channels", 2000));
  const int holdS = static_cast<int>(AArgs.Int("hold-s", 30));
  // The first tenth is opened here, before the memory baseline that gives the growth per
  // channel: what the first connections cost once (allocator arenas of the I/O threads, buffers
  // of the workers) is not a cost per channel.
  const int warm = std::min(channels, std::max(100, channels / 10));
  const int firstId = static_cast<int>(AArgs.Int("first-id", kFirstId));
  const int firstSource = static_cast<int>(AArgs.Int("first-source", 0));
  TRelayUnderTest relay;
  if (!relay.Start(AArgs)) {
    Note("cannot start the relay under test");
    return 1;
  }
  Note("relay under test: " + relay.Name());
  ::usleep(1000000);  // let the relay settle before its baseline
  TRelaySamples samples;
  samples.BaseRssKiB = RssKiB(relay.Pid());
  TLoadEngineOptions options;
  options.Port = relay.Port();
  options.FirstSource = firstSource;
  options.SourceCount = std::max<int>(1, (warm + kPerSource - 1) / kPerSource);
  options.IdleRetries = static_cast<int>(AArgs.Int("idle-retries", 0));
  TLoadEngine engine(options);
  for (const auto& id : IdRange(firstId, warm)) engine.AddIdleHost(id);
  engine.RunUntil(
      [&] { return engine.Counters().IdleOpen + engine.Counters().ConnectFailures >= warm; },
      60000);
  LoadWaitOnline(relay.Port(), IdRange(firstId, warm), 30000);
  engine.RunFor(100);
  samples.WarmRssKiB = RssKiB(relay.Pid());

  std::vector<std::unique_ptr<TLoadChild>> workers;
  if (!StartWorkers(workers, relay.Port(), channels - warm, firstId + warm,
                    firstSource + options.SourceCount, AArgs)) {
    Note("cannot start a worker");
    return 1;
  }
  const std::int64_t openStart = LoadNowMs();
  std::vector<std::vector<long long>> values;
  TWorkerTotals totals;
  totals.Open = engine.Counters().IdleOpen;
  if (ReadWorkerLines(workers, "OPEN", 600000, values)) {
    for (const auto& v : values) totals.Open += v.size() > 0 ? v[0] : 0;
  }
  const auto ids = IdRange(firstId, channels);
  const bool registered = LoadWaitOnline(relay.Port(), ids, 120000);
  const double openSeconds = static_cast<double>(LoadNowMs() - openStart) / 1000;
  Note(std::to_string(totals.Open) + " channels open and " +
       (registered ? "all online" : "NOT all online") + " after " + Fixed(openSeconds, 1) + " s");
  Hold(engine, relay.Pid(), holdS, samples);
  // Still all online at the end?
  TLoadMessageChannel channel;
  std::optional<std::size_t> online;
  if (channel.Open(relay.Port(), "127.0.0.1", "100000002", 10000)) {
    online = channel.CountOnline(ids, 30000);
  }
  const std::size_t onlineAtEnd = online.value_or(0);
  for (auto& worker : workers) worker->CloseInput();
  if (ReadWorkerLines(workers, "DONE", 60000, values)) {
    for (const auto& v : values) {
      if (v.size() < 4) continue;
      totals.Dropped += v[1];
      totals.KeepAlives += v[2];
      totals.Errors += v[3];
      totals.Refused += v.size() > 4 ? v[4] : 0;
    }
  } else {
    Note("a worker did not report");
    totals.Errors += 1;
  }
  totals.Dropped += engine.Counters().IdleDropped;
  totals.KeepAlives += engine.Counters().KeepAlives;
  totals.Refused += engine.Counters().IdleRefused;
  totals.Errors += engine.Counters().ProtocolErrors + engine.Counters().ConnectFailures;
  for (auto& worker : workers) worker->WaitExit(10000);
  const bool alive = relay.Alive();
  relay.Stop();

  std::ostringstream figures;
  figures << channels << " channels held " << holdS << " s: open " << totals.Open
          << ", online at end " << onlineAtEnd << ", dropped " << totals.Dropped << ", keep-alives "
          << Fixed(static_cast<double>(totals.KeepAlives) / std::max(1, channels), 2)
          << " per channel";
  if (totals.Refused > 0) figures << ", refused at once and tried again " << totals.Refused;
  bool pass = registered && onlineAtEnd == static_cast<std::size_t>(channels) &&
              totals.Dropped == 0 && totals.Open == channels && alive;
  if (samples.EndRssKiB > 0) {
    const std::int64_t end = std::max(samples.EndRssKiB, samples.PeakRssKiB);
    const double overall = static_cast<double>(end - samples.BaseRssKiB) * 1024 / channels;
    const double marginal =
        channels > warm ? static_cast<double>(end - samples.WarmRssKiB) * 1024 / (channels - warm)
                        : overall;
    const double cpu = samples.CpuSeconds / std::max(samples.HoldSeconds, 1.0) * 100;
    figures << "; relay RSS " << samples.BaseRssKiB / 1024 << " -> " << samples.EndRssKiB / 1024
            << " MiB (peak " << samples.PeakRssKiB / 1024 << "), growth " << Fixed(marginal, 0)
            << " B per channel beyond the first " << warm << " (" << Fixed(overall, 0)
            << " B overall); CPU " << Fixed(cpu, 2) << "% of one core";
    pass = pass && marginal <= 4096 && cpu <= 5.0;
  } else {
    figures << "; no process figures (relay not started here)";
  }
  if (totals.Errors > 0) figures << "; errors " << totals.Errors;
  PrintSummary("idle-channels", figures.str(),
               "none dropped, growth <= 4096 B per channel, <= 5% CPU", pass);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreSigpipe();
  const TArgs args(argc, argv);
  if (args.Flag("worker")) return RunWorker(args);
  return RunParent(args);
}
