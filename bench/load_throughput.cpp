// Throughput and latency of the relay beside its references, measured in one run: a direct
// loopback connection (the limit), socat, and haproxy in TCP mode, plain and with kernel splicing.
// The relay pairs a viewer with a host's data channel (idle channel, code 5, data channel, codes 1
// and 7); only the data phase is timed. Every case runs several rounds, the paths in turn within
// each round, and reports medians and ratios on one summary line.
//
// The case "metrics" (server program only) compares two servers in the same run, one-way: one
// without the metrics port and one with it, scraped every 100 ms throughout.
//
//   load_throughput [--size-mib=256] [--runs=3] [--pairs=16] [--pings=10000]
//                   [--cases=1way,2way,pairs,latency,metrics] [--relay=host|server]
//                   [--relay-port=N]
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "LoadBench.h"
#include "LoadLinks.h"
#include "LoadPump.h"

namespace {

using namespace tarvox;
using namespace tarvox::bench;
using namespace tarvox::peers;

// The numeric values index the per-path arrays of size kPathCount, so they must stay 0 to
// kPathCount - 1 without gaps. A new path also needs an entry in kPaths, a name in PathName, a
// test in Available if it may fail to start, and a port in OpenLinks.
enum class TPath { Direct, Socat, Haproxy, HaproxySplice, Relay };
constexpr TPath kPaths[] = {TPath::Direct, TPath::Socat, TPath::Haproxy, TPath::HaproxySplice,
                            TPath::Relay};
constexpr int kPathCount = 5;

const char* PathName(TPath APath) {
  switch (APath) {
    case TPath::Direct:
      return "direct";
    case TPath::Socat:
      return "socat";
    case TPath::Haproxy:
      return "haproxy";
    case TPath::HaproxySplice:
      return "haproxy-splice";
    case TPath::Relay:
      return "relay";
  }
  return "?";
}

constexpr int kLinkTimeoutMs = 15000;
// OpenLinks hands these hosts out in turn. Up to this many links in one call each get a host of
// their own; beyond that, two threads would use the same idle channel at once.
constexpr int kHostPool = 64;

// The four paths and what they need: the backend listener, the proxies and the relay with a pool
// of registered host idle channels.
class TPaths {
 public:
  // APrepareRelay writes into the relay server's home before it starts.
  explicit TPaths(std::function<bool(const std::filesystem::path&)> APrepareRelay = {}) {
    FRelay.Prepare = std::move(APrepareRelay);
  }

  // The backend comes first because each proxy is started with its port as the target. A proxy
  // that does not start leaves its port at 0, which Available reads as "skip this path"; without
  // the backend, the relay or the full host pool there is nothing to compare, so those end the
  // start.
  bool Start(const TArgs& AArgs) {
    if (!FBackend.Ok()) return Fail("backend listener");
    FHaproxyPort = LoadStartHaproxy(FHaproxy, FTemp.Path(), FBackend.Port());
    if (FHaproxyPort == 0) Note("haproxy did not start; its figures are left out");
    FHaproxySplicePort = LoadStartHaproxy(FHaproxySplice, FTemp.Path(), FBackend.Port(), true);
    if (FHaproxySplicePort == 0) Note("haproxy with splicing did not start");
    FSocatPort = LoadStartSocat(FSocat, FTemp.Path(), FBackend.Port());
    if (FSocatPort == 0) Note("socat did not start; its figures are left out");
    if (!FRelay.Start(AArgs)) return Fail("relay under test");
    std::vector<std::string> ids;
    for (int i = 0; i < kHostPool; ++i) {
      const std::string id = std::to_string(700000000 + i);
      const int fd = LoadOpenIdleChannel(FRelay.Port(), LoadSourceAddress(i % 8), id);
      if (fd < 0) return Fail("host idle channel");
      // Stored at once, so the destructor closes the channels opened so far even when a later one
      // fails.
      FHosts.push_back({fd, id});
      ids.push_back(id);
    }
    // A viewer that asks for a host the relay does not list yet is refused, so no link may be
    // opened before the whole pool is online.
    if (!LoadWaitOnline(FRelay.Port(), ids, 20000)) return Fail("hosts never came online");
    return true;
  }

  // Direct and Relay need no test: Start returns false without them.
  bool Available(TPath APath) const {
    if (APath == TPath::Haproxy) return FHaproxyPort != 0;
    if (APath == TPath::HaproxySplice) return FHaproxySplicePort != 0;
    if (APath == TPath::Socat) return FSocatPort != 0;
    return true;
  }

  // Opens ACount ready links on the path (relay links in parallel: each waits for its pairing).
  bool OpenLinks(TPath APath, int ACount, std::vector<TLoadLink>& ALinks, std::string& AError) {
    // Sized before any link opens: the relay threads below keep references to the elements, which
    // must not move, and callers pass the vector to CloseLinks even after a failure part-way.
    ALinks.assign(static_cast<std::size_t>(ACount), TLoadLink{});
    if (APath != TPath::Relay) {
      // Direct connects straight to the backend, with no process between. The last branch takes
      // whatever is left, so a path added to TPath without its own test here would be measured
      // through socat.
      const std::uint16_t port = APath == TPath::Direct          ? FBackend.Port()
                                 : APath == TPath::Haproxy       ? FHaproxyPort
                                 : APath == TPath::HaproxySplice ? FHaproxySplicePort
                                                                 : FSocatPort;
      for (int i = 0; i < ACount; ++i) {
        if (!FBackend.OpenLink(LoadSourceAddress(i), port, ALinks[i], kLinkTimeoutMs, AError)) {
          return false;
        }
      }
      return true;
    }
    // One slot per thread, as in ALinks: each thread writes only its own index, so no lock is
    // needed, and the slots are read only after the joins.
    std::vector<std::string> errors(static_cast<std::size_t>(ACount));
    std::vector<std::thread> threads;
    for (int i = 0; i < ACount; ++i) {
      // Both counters advance on the calling thread and carry on across calls. With 16 pairs the
      // first call takes hosts 0 to 15, the next 16 to 31, and the fifth starts again at host 0.
      // Viewer IDs are not reused, so a new link cannot be mistaken for one the relay may still be
      // closing.
      auto& host = FHosts[FNextHost++ % FHosts.size()];
      const std::string viewer = std::to_string(500000000 + FNextViewer++);
      // The idle channel stays with the pool: the link must not close it.
      threads.emplace_back([this, i, host, viewer, &ALinks, &errors] {
        // The two groups of source addresses start at 20 and 60, so they stay apart for up to 40
        // links; 16 pairs use 20 to 35 and 60 to 75.
        LoadOpenRelayLink(FRelay.Port(), host.first, host.second, viewer, LoadSourceAddress(20 + i),
                          LoadSourceAddress(60 + i), ALinks[i], kLinkTimeoutMs, errors[i]);
        ALinks[i].Idle = -1;
      });
    }
    for (auto& thread : threads) thread.join();
    // With several failures the last one is reported. AError is not cleared here, so the caller
    // must pass an empty string, or links that all opened would count as failed.
    for (const auto& error : errors) {
      if (!error.empty()) AError = error;
    }
    return AError.empty();
  }

  // Returns 0 for the direct path and socat; MeasureFlow then takes no CPU readings and the sample
  // keeps its -1.
  pid_t Pid(TPath APath) {
    if (APath == TPath::Relay) return FRelay.Pid();
    if (APath == TPath::Haproxy) return FHaproxy.Pid();
    if (APath == TPath::HaproxySplice) return FHaproxySplice.Pid();
    return 0;
  }
  const std::string& RelayName() const { return FRelay.Name(); }
  bool RelayAlive() { return FRelay.Alive(); }

  // Runs before the members are destroyed, so the processes are stopped while FTemp, whose path
  // the proxies were given, still exists.
  ~TPaths() {
    for (auto& host : FHosts) ::close(host.first);
    FRelay.Stop();
    FHaproxy.Stop();
    FHaproxySplice.Stop();
    FSocat.Stop();
  }

 private:
  bool Fail(const std::string& AWhat) {
    Note("cannot start: " + AWhat);
    return false;
  }

  TTempFolder FTemp{"tarvox-bench-proxies"};
  TLoadBackend FBackend;
  TLoadChild FHaproxy;
  TLoadChild FHaproxySplice;
  TLoadChild FSocat;
  std::uint16_t FHaproxyPort = 0;
  std::uint16_t FHaproxySplicePort = 0;
  std::uint16_t FSocatPort = 0;
  TRelayUnderTest FRelay;
  // Socket and ID of each pooled host. The sockets belong to this object: Start fills the list,
  // links only borrow from it, and the destructor closes them.
  std::vector<std::pair<int, std::string>> FHosts;
  std::size_t FNextHost = 0;
  int FNextViewer = 0;
};

void CloseLinks(std::vector<TLoadLink>& ALinks) {
  for (auto& link : ALinks) LoadCloseLink(link);
}

// One throughput sample: MiB/s over all bytes received, and the path's CPU seconds per GiB.
struct TSample {
  double MiBs = 0;
  // Negative means not measured; RunThroughputCase leaves such values out of its CPU medians.
  double CpuPerGiB = -1;
};

// How bytes flow in a throughput case.
struct TFlow {
  int Links = 1;
  std::uint64_t ViewerToHost = 0;  // per link
  std::uint64_t HostToViewer = 0;  // per link
};

// Opens fresh links, pumps the whole flow and closes them again, so a sample inherits no
// connection from the one before. Pairing and connecting are done before the first CPU reading and
// the pump, and count in neither figure. A failure is noted and gives no sample rather than a zero
// that would pull the median down.
std::optional<TSample> MeasureFlow(TPaths& APaths, TPath APath, const TFlow& AFlow) {
  std::vector<TLoadLink> links;
  std::string error;
  if (!APaths.OpenLinks(APath, AFlow.Links, links, error)) {
    Note(std::string(PathName(APath)) + ": " + error);
    CloseLinks(links);
    return std::nullopt;
  }
  std::vector<TLoadPumpEnd> ends;
  for (const auto& link : links) {
    // The two ends of a link mirror each other: what A sends is what B must receive, and the other
    // way round.
    ends.push_back({link.A, AFlow.ViewerToHost, AFlow.HostToViewer});
    ends.push_back({link.B, AFlow.HostToViewer, AFlow.ViewerToHost});
  }
  const std::uint64_t total =
      static_cast<std::uint64_t>(AFlow.Links) * (AFlow.ViewerToHost + AFlow.HostToViewer);
  // One minute plus 100 ms for each whole 4 MiB, which allows for a rate as low as 40 MiB/s. For
  // 256 MiB that is 64 blocks, 6400 ms, so 66400 ms in all.
  const int timeoutMs = 60000 + static_cast<int>(total / (4 << 20) * 1000 / 10);
  const pid_t pid = APaths.Pid(APath);
  const auto before = pid ? LoadReadProc(pid) : std::nullopt;
  const TLoadPumpResult result = LoadPump(ends, timeoutMs);
  const auto after = pid ? LoadReadProc(pid) : std::nullopt;
  CloseLinks(links);
  if (!result.Ok) {
    Note(std::string(PathName(APath)) + ": " + result.Error);
    return std::nullopt;
  }
  TSample sample;
  const double seconds = static_cast<double>(result.ElapsedUs) / 1e6;
  // Both directions count together: 256 MiB each way in 2 s gives 256 MiB/s, not 128.
  sample.MiBs = static_cast<double>(result.BytesReceived) / (1 << 20) / seconds;
  if (before && after) {
    // Ticks become seconds, then seconds per GiB received. At 100 ticks per second, 50 ticks over
    // 256 MiB are 0.5 s for a quarter GiB, so 2 s/GiB.
    const double cpu =
        static_cast<double>(after->CpuTicks - before->CpuTicks) / LoadTicksPerSecond();
    sample.CpuPerGiB = cpu / (static_cast<double>(result.BytesReceived) / (1 << 30));
  }
  return sample;
}

// ARuns rounds over the paths that run here; the order turns each round, so no path always runs
// first on a cold machine.
void ForEachPathInTurn(TPaths& APaths, int ARuns, const std::function<void(TPath)>& AMeasure) {
  for (int run = 0; run < ARuns; ++run) {
    for (int k = 0; k < kPathCount; ++k) {
      const TPath path = kPaths[(k + run) % kPathCount];
      if (APaths.Available(path)) AMeasure(path);
    }
  }
}

void RunThroughputCase(TPaths& APaths, const std::string& AName, const std::string& AWhat,
                       const TFlow& AFlow, int ARuns) {
  std::vector<double> rates[kPathCount];
  std::vector<double> cpu[kPathCount];
  ForEachPathInTurn(APaths, ARuns, [&](TPath APath) {
    if (auto sample = MeasureFlow(APaths, APath, AFlow)) {
      rates[static_cast<int>(APath)].push_back(sample->MiBs);
      if (sample->CpuPerGiB >= 0) cpu[static_cast<int>(APath)].push_back(sample->CpuPerGiB);
    }
  });
  auto median = [&](TPath APath) { return Median(rates[static_cast<int>(APath)]); };
  std::ostringstream figures;
  figures << AWhat << ", MiB/s median of " << ARuns << ":";
  for (TPath path : kPaths) {
    const bool have = !rates[static_cast<int>(path)].empty();
    figures << " " << PathName(path) << " " << (have ? Fixed(median(path), 0) : "n/a");
  }
  const double relay = median(TPath::Relay);
  const double direct = median(TPath::Direct);
  const double haproxy = median(TPath::Haproxy);
  const double spliced = median(TPath::HaproxySplice);
  figures << "; relay/direct " << (direct > 0 ? Fixed(relay / direct, 2) : "n/a");
  figures << ", relay/haproxy " << (haproxy > 0 ? Fixed(relay / haproxy, 2) : "n/a");
  figures << ", relay/haproxy-splice " << (spliced > 0 ? Fixed(relay / spliced, 2) : "n/a");
  for (TPath path : {TPath::Relay, TPath::Haproxy, TPath::HaproxySplice}) {
    if (!cpu[static_cast<int>(path)].empty()) {
      figures << "; " << PathName(path) << " CPU " << Fixed(Median(cpu[static_cast<int>(path)]), 2)
              << " s/GiB";
    }
  }
  // The best-configured reference sets the bar where it ran.
  std::optional<bool> pass;
  if (spliced > 0 && relay > 0) {
    pass = relay >= 1.5 * spliced;
  } else if (haproxy > 0 && relay > 0) {
    pass = relay >= haproxy;
  }
  if (rates[static_cast<int>(TPath::Relay)].empty()) pass = false;
  PrintSummary(AName, figures.str(),
               spliced > 0 ? "relay >= 1.5 x haproxy-splice" : "relay >= haproxy", pass);
}

// Round trips of ASize-byte messages; per round the p50 and p99 of each path.
void RunLatencyCase(TPaths& APaths, int APings, int ASize, int ARuns) {
  std::vector<double> p50[kPathCount];
  std::vector<double> p99[kPathCount];
  ForEachPathInTurn(APaths, ARuns, [&](TPath APath) {
    std::vector<TLoadLink> links;
    std::string error;
    if (!APaths.OpenLinks(APath, 1, links, error)) {
      Note(std::string(PathName(APath)) + ": " + error);
      CloseLinks(links);
      return;
    }
    // A loaded machine may need far more than the usual 10-200 us per round trip.
    const int limitMs = 30000 + APings;
    const std::int64_t start = LoadNowMs();
    const auto trips = LoadPingPong(links[0].A, links[0].B, APings, ASize, limitMs);
    CloseLinks(links);
    if (static_cast<int>(trips.size()) < APings) {
      const bool late = LoadNowMs() - start >= limitMs;
      Note(std::string(PathName(APath)) + ": round trips stopped after " +
           std::to_string(trips.size()) + (late ? " (time limit)" : " (APath failed)"));
      return;
    }
    p50[static_cast<int>(APath)].push_back(Percentile(trips, 0.50));
    p99[static_cast<int>(APath)].push_back(Percentile(trips, 0.99));
  });
  auto at = [](std::vector<double>* AFigures, TPath APath) {
    return Median(AFigures[static_cast<int>(APath)]);
  };
  const double directP50 = at(p50, TPath::Direct);
  const double directP99 = at(p99, TPath::Direct);
  std::ostringstream figures;
  figures << APings << " x " << ASize << " B round trips, us median of " << ARuns << ":";
  for (TPath path : kPaths) {
    if (p50[static_cast<int>(path)].empty()) {
      figures << " " << PathName(path) << " n/a";
      continue;
    }
    figures << " " << PathName(path) << " p50 " << Fixed(at(p50, path), 1) << " p99 "
            << Fixed(at(p99, path), 1);
  }
  std::optional<bool> pass;
  const bool haveRelay = !p50[static_cast<int>(TPath::Relay)].empty();
  const bool haveHaproxy = !p50[static_cast<int>(TPath::Haproxy)].empty();
  if (haveRelay && haveHaproxy) {
    const double relay50 = at(p50, TPath::Relay) - directP50;
    const double relay99 = at(p99, TPath::Relay) - directP99;
    const double haproxy50 = at(p50, TPath::Haproxy) - directP50;
    const double haproxy99 = at(p99, TPath::Haproxy) - directP99;
    figures << "; added p50/p99: relay " << Fixed(relay50, 1) << "/" << Fixed(relay99, 1)
            << ", haproxy " << Fixed(haproxy50, 1) << "/" << Fixed(haproxy99, 1);
    pass = relay50 <= haproxy50 && relay99 <= haproxy99;
  } else if (!haveRelay) {
    pass = false;
  }
  PrintSummary("latency-64B", figures.str(), "relay added p50, p99 <= haproxy's", pass);
}

// Scrapes http://127.0.0.1:APort/metrics every 100 ms until stopped; counts whole answers.
class TScraper {
 public:
  // The thread starts with the object and ends with it: the jthread destructor requests the stop
  // and joins, which can take one last scrape and its pause. The pause follows each scrape, so the
  // period is 100 ms plus the time of the scrape.
  explicit TScraper(std::uint16_t APort)
      : FThread([this, APort](std::stop_token AStop) {
          while (!AStop.stop_requested()) {
            if (ScrapeOnce(APort)) ++FScrapes;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}
  int Scrapes() const { return FScrapes.load(); }

 private:
  // HTTP/1.0 without keep-alive lets the server end the answer by closing, so the loop reads until
  // nothing more comes. Only an answer that holds the relay's byte counter counts as a scrape; a
  // refused connection or another page does not.
  static bool ScrapeOnce(std::uint16_t APort) {
    const int fd = LoadConnect("127.0.0.1", "127.0.0.1", APort, false);
    if (fd < 0) return false;
    std::string answer;
    if (LoadSendAll(fd, "GET /metrics HTTP/1.0\r\n\r\n", 2000)) {
      while (LoadRecvSome(fd, answer, 2000) > 0) {
      }
    }
    ::close(fd);
    return answer.find("tarvox_relayed_bytes_total") != std::string::npos;
  }

  std::atomic<int> FScrapes{0};
  // Must stay the last member: FScrapes has to exist before the thread starts, and the thread has
  // to be joined before FScrapes goes.
  std::jthread FThread;
};

// One-way throughput of two servers in one run, in turns: metrics off, and metrics on while
// scraped every 100 ms.
void RunMetricsCase(const TArgs& AArgs, const TFlow& AFlow, int ARuns) {
  const std::uint16_t metricsPort = LoadFreePort();
  // Both servers stay up for the whole case and only the measured one changes, so they share the
  // same machine conditions. Start also brings up proxies for each, which stay idle here.
  TPaths off;
  TPaths on([metricsPort](const std::filesystem::path& AHome) {
    // The stream creates the file but not its folder, so settings must already exist in the home
    // when this runs.
    std::ofstream(AHome / "settings" / "operations") << "metrics_port = " << metricsPort << "\n";
    return true;
  });
  if (!off.Start(AArgs) || !on.Start(AArgs)) {
    PrintSummary("throughput-metrics", "the servers did not start", "runs", false);
    return;
  }
  // Declared after both servers, so its thread is joined before they are stopped. It also scrapes
  // during the turns of the server without metrics.
  TScraper scraper(metricsPort);
  std::vector<double> rates[2];
  for (int run = 0; run < ARuns; ++run) {
    for (int k = 0; k < 2; ++k) {
      // Even rounds measure off first, odd rounds on first.
      const int which = (k + run) % 2;
      if (auto sample = MeasureFlow(which == 0 ? off : on, TPath::Relay, AFlow)) {
        rates[which].push_back(sample->MiBs);
      }
    }
  }
  const double without = Median(rates[0]);
  const double with = Median(rates[1]);
  std::ostringstream figures;
  figures << "1 pair one way, MiB/s median of " << ARuns << ": metrics off " << Fixed(without, 0)
          << ", metrics on " << Fixed(with, 0) << " (" << scraper.Scrapes() << " scrapes)"
          << "; on/off " << (without > 0 ? Fixed(with / without, 2) : "n/a");
  std::optional<bool> pass;
  // Off at 2000 MiB/s asks for at least 1800 with metrics. If either side has no figure, the line
  // carries no verdict.
  if (without > 0 && with > 0) pass = with >= 0.9 * without;
  PrintSummary("throughput-metrics", figures.str(), "on >= 0.9 x off (noise)", pass);
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreSigpipe();
  const TArgs args(argc, argv);
  const std::uint64_t size = static_cast<std::uint64_t>(args.Int("size-mib", 256)) << 20;
  const int runs = static_cast<int>(args.Int("runs", 3));
  const int pairs = static_cast<int>(args.Int("pairs", 16));
  const int pings = static_cast<int>(args.Int("pings", 10000));
  const std::string cases = args.Text("cases", "all");

  TPaths paths;
  if (!paths.Start(args)) return 1;
  Note("relay under test: " + paths.RelayName());
  const std::string mib = std::to_string(size >> 20) + " MiB";
  if (Wanted(cases, "1way")) {
    RunThroughputCase(paths, "throughput-1way", "1 pair, " + mib + " host->viewer",
                      TFlow{1, 0, size}, runs);
  }
  if (Wanted(cases, "2way")) {
    RunThroughputCase(paths, "throughput-2way", "1 pair, " + mib + " each way at once",
                      TFlow{1, size, size}, runs);
  }
  if (Wanted(cases, "pairs")) {
    // The size is split over the pairs, so the bytes each way match the 2way case: 256 MiB over 16
    // pairs is 16 MiB per pair and direction. The division needs at least one pair.
    const std::uint64_t share = size / static_cast<std::uint64_t>(pairs);
    RunThroughputCase(paths, "throughput-" + std::to_string(pairs) + "pairs",
                      std::to_string(pairs) + " pairs, " + mib + " each way in all",
                      TFlow{pairs, share, share}, runs);
  }
  if (Wanted(cases, "latency")) RunLatencyCase(paths, pings, 64, runs);
  // This case must start two servers of its own with different settings, so it is passed over for
  // the bare relay host, which is the default, and for a relay already listening on a given port.
  // It runs at least five rounds, even with a smaller --runs.
  if (Wanted(cases, "metrics") && args.Text("relay", "host") == "server" &&
      args.Int("relay-port", 0) == 0) {
    RunMetricsCase(args, TFlow{1, 0, size}, std::max(runs, 5));
  }
  // Asked while paths still holds the relay, since its destructor stops it. A missed bar shows
  // only on its summary line; the exit code is 1 only when the start failed or the relay ended
  // early.
  if (!paths.RelayAlive()) {
    PrintSummary("relay-process", "the relay under test ended during the run", "keeps running",
                 false);
    return 1;
  }
  return 0;
}
