// Soak run of the real server: for a given time it holds thousands of idle hosts, pairs viewers
// with hosts at a steady rate (with a relayed byte each), keeps address-book clients busy with
// requests, polls the channel lists like a console once a second and drops connections at
// random. It samples the server's memory, open files and threads, and fails on a crash, on
// memory growing after warm-up by more than 10 %, on a pairing without its statistics line, or on
// any error of its clients. Each address-book client comes from a source address of its own, as
// the users of a server do, so no per-address limit of the server is what the run measures.
//
// Options: kUsage below.
//
// Loopback only; every loop is bounded by the run's deadline.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LoadBench.h"
#include "peers/AddressBookClient.h"
#include "peers/ConsoleClient.h"
#include "peers/LoadEngine.h"
#include "peers/LoadNet.h"
#include "peers/LoadProcess.h"
#include "uAddressBookContexts.h"
#include "uOpenFilesLimit.h"
#include "uRelayFraming.h"

namespace tarvox::soak {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// SeedAddressBooks stores this pair and AddressBookLoop logs in with it, so both must go on using
// the same constants.
constexpr const char* kLogin = "soak";
constexpr const char* kPassword = "soak-password";

struct TOptions {
  int Seconds = 600;
  // main replaces this value with one derived from Seconds, so it holds only for a TOptions built
  // elsewhere.
  int Warmup = 120;
  int Hosts = 5000;
  int PairingsPerSecond = 20;
  int AbClients = 50;
  int SampleSeconds = 10;
  fs::path Server;
};

struct TSample {
  int Second = 0;
  // 0 when the process could not be read; as the first sample after warm-up, that makes the memory
  // check fail.
  std::int64_t RssKiB = 0;
  // -1 when the descriptor folder could not be opened.
  int OpenFiles = 0;
  int Threads = 0;
  // This and the counts below are totals since the start of the run, not per-sample figures.
  std::int64_t Pairings = 0;
  std::int64_t AbRequests = 0;
  std::int64_t ConsolePolls = 0;
  std::int64_t Errors = 0;
};

// Counters of the client threads.
struct TShared {
  // Run sets this once its main loop ends, so that after a crash the client threads need not wait
  // for the deadline.
  std::atomic<bool> Stop{false};
  std::atomic<std::int64_t> AbRequests{0};
  std::atomic<std::int64_t> AbErrors{0};
  std::atomic<std::int64_t> AbReconnects{0};
  std::atomic<std::int64_t> ConsolePolls{0};
  std::atomic<std::int64_t> ConsoleErrors{0};
  // Fed from two sides: hosts closed by ChurnLoop and address-book sessions ended at random.
  std::atomic<std::int64_t> RandomDrops{0};
};

// Counts the entries of the process's fd folder in /proc, one per open descriptor.
int CountOpenFiles(pid_t APid) {
  const std::string path = "/proc/" + std::to_string(APid) + "/fd";
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  // readdir also returns "." and "..", so 12 entries mean 10 open files.
  return count - 2;
}

// A user the address-book clients log in as, written where the server loads its books from.
bool SeedAddressBooks(const fs::path& AHome) {
  TMyABContext context;
  auto user = std::make_unique<TMyUserAccessUser>();
  user->ID = "{50AC0000-0000-0000-0000-000000000001}";
  user->Name = kLogin;
  user->SetPassword(kPassword);
  context.UserAccessContext.AddUser(user);
  auto book = std::make_unique<TMyABEntity>();
  book->ID = "{50AC0000-0000-0000-0000-0000000000B1}";
  book->Caption = "Soak";
  for (int i = 0; i < 50; ++i) {
    auto entry = std::make_unique<TMyABConnectionEntity>();
    // The base keeps the last group at twelve digits for each entry: i = 7 gives 100000000007.
    entry->ID = "{50AC0000-0000-0000-0001-" + std::to_string(100000000000 + i) + "}";
    entry->Caption = "host " + std::to_string(i);
    // Each kind of peer has its own number range: book entries from 700000000, idle hosts from
    // 600000000, churning hosts from 800000000 and viewers from 900000000. Keep them apart, or one
    // kind would register under the ID of another.
    entry->PeerId = std::to_string(700000000 + i);
    entry->UseInternetId = true;
    book->AddConnection(entry);
  }
  context.ABListContext.AddAddressBook(book);
  context.SerializeOptions.Content = false;
  const fs::path data = AHome / "data";
  fs::create_directories(data);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // well before the server starts. Content has to be switched off before this call and on again
  // before the book goes to its own file.
  std::ofstream(data / "data.xml", std::ios::binary) << context.Serialize();
  context.SerializeOptions.Content = true;
  auto& stored = *context.ABListContext.AddressBookList().front();
  stored.SerializeOptions.Content = true;
  std::ofstream(data / ("ab_" + stored.ID + ".xml"), std::ios::binary) << stored.Serialize();
  return true;
}

// Address-book clients come from the source addresses from this index on (the hosts and viewers
// take the first 64).
constexpr int kFirstBookSource = 1000;

// One address-book client: key exchange, login, then requests until the end; now and then it
// drops its connection and starts over.
void AddressBookLoop(std::uint16_t APort, int AIndex, TShared& AShared, Clock::time_point AEnd) {
  std::mt19937 random(1000 + AIndex);
  while (!AShared.Stop && Clock::now() < AEnd) {
    peers::TAddressBookClient client;
    if (!client.Connect(APort, "127.0.0.1", peers::LoadSourceAddress(kFirstBookSource + AIndex)) ||
        !client.KeyExchange() || !client.Login(kLogin, kPassword)) {
      ++AShared.AbErrors;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      continue;
    }
    const int requests = 20 + static_cast<int>(random() % 100);
    for (int i = 0; i < requests && !AShared.Stop && Clock::now() < AEnd; ++i) {
      const std::uint32_t code = i % 2 == 0 ? 100 : 130;  // list books, list users
      if (!client.Send(code) || !client.WaitFor(code, 10000)) {
        ++AShared.AbErrors;
        break;
      }
      ++AShared.AbRequests;
      std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 600));
    }
    if (random() % 4 == 0) ++AShared.RandomDrops;  // a mid-session drop: no logout first
    ++AShared.AbReconnects;
  }
}

// The console: both channel lists once a second over the local socket.
void ConsoleLoop(const fs::path& ARunDir, TShared& AShared, Clock::time_point AEnd) {
  // Run hands this same folder to the server as TARVOX_RUN_DIR, which is why the socket is looked
  // for here.
  const std::string socketPath = (ARunDir / "QXS-Tarvox-Id-Local-Settings").string();
  while (!AShared.Stop && Clock::now() < AEnd) {
    // One object per connection: a failed poll leaves the inner loop, and the outer one starts
    // again with a fresh console.
    peers::TConsoleClient console;
    if (!console.ConnectLocal(socketPath)) {
      ++AShared.ConsoleErrors;
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    while (!AShared.Stop && Clock::now() < AEnd) {
      // The second list is requested only after the first was answered, and the poll counts only
      // when both arrived.
      bool ok = console.Send(1) && console.WaitFor(1, 10000).has_value();
      ok = ok && console.Send(2) && console.WaitFor(2, 10000).has_value();
      if (!ok) {
        ++AShared.ConsoleErrors;
        break;
      }
      ++AShared.ConsolePolls;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
}

// The hello of a host's idle channel.
std::string IdleHello(const std::string& AInternetId) {
  // The hello is nested: the serialized version becomes the message's Data, and the serialized
  // message becomes the body of the control frame.
  TZelmVersion version;
  version.Kind = kKindHost;
  version.ID = AInternetId;
  version.Version = kSystemVersion;
  version.ProtocolVersion = kProtocolVersion;
  TQvexMessage hello;
  hello.IntParam = 1;
  hello.Data = version.Serialize();
  return BuildControlFrame(hello.Serialize());
}

// Hosts that come and go: each registers, waits a random while and vanishes without a word.
void ChurnLoop(std::uint16_t APort, TShared& AShared, Clock::time_point AEnd) {
  std::mt19937 random(77);
  int next = 0;
  while (!AShared.Stop && Clock::now() < AEnd) {
    // Descriptors owned by this pass; each one is closed before the next pass begins.
    std::vector<int> hosts;
    // Stop and the deadline are checked only between passes, so a pass under way still finishes
    // and the join in Run waits for it.
    for (int i = 0; i < 20; ++i) {
      const int fd = peers::LoadConnect("127.0.0.1", "127.0.0.1", APort, false);
      if (fd < 0) continue;
      std::string answer;
      // IDs run from 800000000 to 800099999 and then repeat. A host is kept only when its hello
      // went out and eight bytes of answer came back; otherwise its descriptor is closed at once.
      if (peers::LoadSendAll(fd, IdleHello(std::to_string(800000000 + next++ % 100000)), 5000) &&
          peers::LoadRecvExact(fd, answer, 8, 5000)) {
        hosts.push_back(fd);
      } else {
        close(fd);
      }
    }
    // The hosts stay for 500 to 2499 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(500 + random() % 2000));
    AShared.RandomDrops += static_cast<std::int64_t>(hosts.size());
    for (int fd : hosts) close(fd);  // gone without a word
  }
}

// Lines of the statistics CSV files that record a viewer who reached a host.
std::int64_t CountOkLines(const fs::path& AStatFolder) {
  std::int64_t count = 0;
  // With the error code, a folder that does not exist ends the loop at once and gives 0 instead of
  // an exception.
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(AStatFolder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file() || it->path().extension() != ".csv") continue;
    std::ifstream file(it->path());
    for (std::string line; std::getline(file, line);) {
      // getline removes only the line feed; a carriage return left at the end would hide the
      // ";OK".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The length is tested first because size() is unsigned and the subtraction would wrap on a
      // line shorter than three characters.
      if (line.size() >= 3 && line.compare(line.size() - 3, 3, ";OK") == 0) ++count;
    }
  }
  return count;
}

// Counts every line of every regular file below the folder, whatever its extension. The number is
// only printed and has no part in the verdict.
std::int64_t CountErrorLogLines(const fs::path& ALogs) {
  std::int64_t count = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(ALogs, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file()) continue;
    std::ifstream file(it->path());
    for (std::string line; std::getline(file, line);) ++count;
  }
  return count;
}

int Run(const TOptions& AOptions) {
  TTempFolder temp("tarvox-soak");
  const fs::path home = temp.Path() / "home";
  const fs::path run = temp.Path() / "run";
  fs::create_directories(home);
  fs::create_directories(run);
  SeedAddressBooks(home);
  const std::uint16_t port = peers::LoadFreePort();
  peers::TLoadChild server;
  if (!server.Start({AOptions.Server.string()},
                    {"TARVOX_HOME=" + home.string(), "TARVOX_RUN_DIR=" + run.string(),
                     "TARVOX_RELAY_PORT=" + std::to_string(port)},
                    temp.Path() / "server.stderr")) {
    std::fprintf(stderr, "soak: cannot start %s\n", AOptions.Server.c_str());
    return 2;
  }
  if (!peers::LoadWaitPort(port, 30000)) {
    std::fprintf(stderr, "soak: the server does not listen on %u\n", port);
    return 2;
  }
  const pid_t pid = server.Pid();
  std::printf("soak: server pid %d, relay port %u, home %s\n", pid, port, home.c_str());

  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(AOptions.Seconds);
  TShared shared;
  std::vector<std::thread> threads;
  threads.emplace_back(ConsoleLoop, run, std::ref(shared), end);
  threads.emplace_back(ChurnLoop, port, std::ref(shared), end);
  for (int i = 0; i < AOptions.AbClients; ++i) {
    threads.emplace_back(AddressBookLoop, port, i, std::ref(shared), end);
  }

  peers::TLoadEngineOptions engineOptions;
  engineOptions.Port = port;
  engineOptions.SourceCount = 64;
  peers::TLoadEngine engine(engineOptions);
  for (int i = 0; i < AOptions.Hosts; ++i) engine.AddIdleHost(std::to_string(600000000 + i));

  std::mt19937 random(4242);
  std::vector<TSample> samples;
  bool crashed = false;
  int viewerSerial = 0;
  auto nextSample = start;
  auto nextSecond = start;
  int second = 0;
  while (Clock::now() < end) {
    if (Clock::now() >= nextSecond) {
      ++second;
      nextSecond += std::chrono::seconds(1);
      // Pairings begin once the hosts are registered (the first cycles of the server).
      if (second > 5) {
        for (int i = 0; i < AOptions.PairingsPerSecond; ++i) {
          engine.AddViewer(std::to_string(900000000 + viewerSerial++ % 1000000),
                           std::to_string(600000000 + random() % AOptions.Hosts));
        }
      }
      // Finished pairs go every few seconds: a viewer that leaves with its host channel.
      if (second % 5 == 0) engine.CloseTransient();
    }
    engine.RunFor(100);
    if (server.Exited()) {
      crashed = true;
      break;
    }
    if (Clock::now() >= nextSample) {
      nextSample += std::chrono::seconds(AOptions.SampleSeconds);
      const auto proc = peers::LoadReadProc(pid);
      TSample sample;
      sample.Second = static_cast<int>(
          std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
      sample.RssKiB = proc ? proc->RssKiB : 0;
      sample.Threads = proc ? proc->Threads : 0;
      sample.OpenFiles = CountOpenFiles(pid);
      sample.Pairings = engine.Counters().Pairings;
      sample.AbRequests = shared.AbRequests;
      sample.ConsolePolls = shared.ConsolePolls;
      sample.Errors = shared.AbErrors + shared.ConsoleErrors + engine.Counters().ProtocolErrors;
      samples.push_back(sample);
      std::printf(
          "t=%4ds rss=%7lld KiB files=%5d threads=%3d idle=%lld pairings=%lld ab=%lld "
          "console=%lld drops=%lld errors=%lld (ab %lld, console %lld, protocol %lld)\n",
          sample.Second, static_cast<long long>(sample.RssKiB), sample.OpenFiles, sample.Threads,
          static_cast<long long>(engine.Counters().IdleOpen - engine.Counters().IdleDropped),
          static_cast<long long>(sample.Pairings), static_cast<long long>(sample.AbRequests),
          static_cast<long long>(sample.ConsolePolls),
          static_cast<long long>(shared.RandomDrops.load()), static_cast<long long>(sample.Errors),
          static_cast<long long>(shared.AbErrors.load()),
          static_cast<long long>(shared.ConsoleErrors.load()),
          static_cast<long long>(engine.Counters().ProtocolErrors));
      std::fflush(stdout);
    }
  }
  shared.Stop = true;
  for (auto& thread : threads) thread.join();
  engine.CloseAll();
  const std::int64_t pairings = engine.Counters().Pairings;

  // A clean stop writes what the statistics writer still holds.
  int exitCode = 0;
  if (!crashed) {
    kill(pid, SIGTERM);
    if (!server.WaitExit(20000, &exitCode)) {
      std::printf("soak: the server did not stop within 20 s of SIGTERM\n");
      server.Stop(1000);
    }
  }
  const std::int64_t okLines = CountOkLines(home / "stat");
  const std::int64_t logLines = CountErrorLogLines(home / "Logs");

  // Memory after warm-up: the level at the end of the run (median of its last fifth of samples)
  // must stay within 10 % of the first sample after warm-up. A leak raises that level; a passing
  // burst (work queued while the machine is starved) does not, and the peak is shown beside it.
  std::vector<std::int64_t> settled;
  std::int64_t peakRss = 0;
  for (const auto& sample : samples) {
    if (sample.Second < AOptions.Warmup) continue;
    settled.push_back(sample.RssKiB);
    peakRss = std::max(peakRss, sample.RssKiB);
  }
  const std::int64_t baseRss = settled.empty() ? 0 : settled.front();
  std::int64_t endRss = 0;
  if (!settled.empty()) {
    const std::size_t tail = std::max<std::size_t>(1, settled.size() / 5);
    std::vector<std::int64_t> last(settled.end() - static_cast<std::ptrdiff_t>(tail),
                                   settled.end());
    std::sort(last.begin(), last.end());
    endRss = last[last.size() / 2];
  }
  const double growth = baseRss > 0 ? 100.0 * (endRss - baseRss) / baseRss : 0;
  const bool memoryOk = baseRss > 0 && endRss <= baseRss + baseRss / 10;
  const bool csvOk = okLines >= pairings;
  const std::int64_t errors =
      shared.AbErrors + shared.ConsoleErrors + engine.Counters().ProtocolErrors;
  std::printf(
      "soak: %ds, pairings %lld, OK lines %lld, ab requests %lld, console polls %lld, random "
      "drops %lld, event-log lines %lld\n",
      AOptions.Seconds, static_cast<long long>(pairings), static_cast<long long>(okLines),
      static_cast<long long>(shared.AbRequests.load()),
      static_cast<long long>(shared.ConsolePolls.load()),
      static_cast<long long>(shared.RandomDrops.load()), static_cast<long long>(logLines));
  std::printf("soak: rss after warm-up %lld KiB, at the end %lld KiB (%+.1f %%), peak %lld KiB\n",
              static_cast<long long>(baseRss), static_cast<long long>(endRss), growth,
              static_cast<long long>(peakRss));
  bench::PrintSummary(
      "soak",
      "crash=" + std::string(crashed ? "yes" : "no") + " rss_growth=" + bench::Fixed(growth) + "%" +
          " pairings=" + std::to_string(pairings) + " csv_ok=" + std::to_string(okLines) +
          " errors=" + std::to_string(errors),
      "no crash, growth <= 10%, a CSV line per pairing, no error",
      !crashed && memoryOk && csvOk && pairings > 0 && errors == 0);
  if (crashed) std::printf("soak: FAIL: the server ended during the run\n");
  if (!memoryOk) std::printf("soak: FAIL: memory grew after warm-up (or no sample after it)\n");
  if (!csvOk)
    std::printf("soak: FAIL: %lld pairings without a CSV line\n",
                static_cast<long long>(pairings - okLines));
  if (pairings == 0) std::printf("soak: FAIL: no pairing happened\n");
  if (errors != 0) std::printf("soak: FAIL: %lld errors\n", static_cast<long long>(errors));
  return !crashed && memoryOk && csvOk && pairings > 0 && errors == 0 ? 0 : 1;
}

}  // namespace
}  // namespace tarvox::soak

constexpr const char* kUsage =
    "usage: soak [--seconds=600] [--warmup=120] [--hosts=5000] [--pairings=20] "
    "[--ab-clients=50]\n"
    "            [--sample=10] [--server=<path of TarvoxService>]\n";

int main(int argc, char** argv) {
  tarvox::bench::PrepareLoadTool();
  tarvox::bench::TArgs args(argc, argv, kUsage);
  tarvox::soak::TOptions options;
  options.Seconds = static_cast<int>(args.Int("seconds", options.Seconds));
  options.Warmup = static_cast<int>(args.Int("warmup", std::min(120, options.Seconds / 4)));
  options.Hosts = static_cast<int>(args.Int("hosts", options.Hosts));
  options.PairingsPerSecond = static_cast<int>(args.Int("pairings", options.PairingsPerSecond));
  options.AbClients = static_cast<int>(args.Int("ab-clients", options.AbClients));
  options.SampleSeconds = static_cast<int>(args.Int("sample", options.SampleSeconds));
  options.Server = args.Text("server", (tarvox::peers::LoadProgramFolder() / "TarvoxService"));
  if (options.Seconds <= 0 || options.Hosts < 1 || options.SampleSeconds < 1) {
    std::fprintf(stderr, "soak: bad arguments\n");
    return 2;
  }
  return tarvox::soak::Run(options);
}
