// Maintenance at a scale past this machine's file limit: simulated host idle channels
// (connection objects without sockets) held in the channel registry, the Internet-ID directory
// and the online snapshot, driven through the maintenance cycle, the keep-alive schedule and the
// status-query pass on the calling thread, with the clock injected.
//   load_maintenance [--channels=1000000] [--cycles=3]
// Prints the CPU time of each kind of pass (the calling thread's, medians over the cycles) and
// the bytes of bookkeeping per channel (resident memory the registry, the directory and the
// snapshot add beyond the connection objects themselves).
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "LoadBench.h"
#include "uIocpSocketManager.h"
#include "uServThread.h"
#include "uTickSource.h"
#include "uViewerScreening.h"

namespace {

using namespace tarvox;
using tarvox::bench::Fixed;
using tarvox::bench::Median;
using tarvox::bench::PrintSummary;

double ThreadCpuMs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t pages = 0;
  std::int64_t resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

template <class TPass>
double CpuMsOf(TPass&& APass) {
  const double before = ThreadCpuMs();
  APass();
  return ThreadCpuMs() - before;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::TArgs args(argc, argv);
  const auto channels = static_cast<std::size_t>(args.Int("channels", 1000000));
  const int cycles = static_cast<int>(std::max<std::int64_t>(1, args.Int("cycles", 3)));
  TTempFolder home("tarvox-maintenance");
  // Channels never touched by a socket have their last activity at tick 0: the clock starts
  // where every one of them is still within its liveness limit.
  TManualTickSource clock(10000);
  TMySocketManagerOptions options;
  options.StartThreads = false;
  options.Home = home.Path();
  options.RunStatWriterThread = false;
  TMySocketManager manager(nullptr, options);

  const std::int64_t start = ResidentBytes();
  std::vector<TMyIOCPClientPtr> objects;
  objects.reserve(channels);
  for (std::size_t i = 0; i < channels; ++i) {
    auto client = std::make_shared<TMyIOCPClient>();
    client->Init();
    objects.push_back(std::move(client));
  }
  const std::int64_t afterObjects = ResidentBytes();
  for (std::size_t i = 0; i < channels; ++i) {
    auto& client = objects[i];
    const std::string id = std::to_string(100000000 + i);
    TZelmVersion version;  // the Internet-ID as a host's hello leaves it
    version.ID = id;
    client->Version.Assign(version);
    auto& idle = client->TakeRole<THostIdleRole>();
    client->SetState(TChannelStep::Registered);
    idle.LastKeepAlive = clock.Now();
    idle.ListedOnline = true;  // as a registration leaves it
    manager.InternetIdDirectory().Claim(id, "machine-" + id, client);
    manager.Channels().Add(TChannelList::Idle, client);
    manager.Channels().AddOnline(TMyIdleIdEntry{client});
  }
  const std::int64_t afterBookkeeping = ResidentBytes();

  std::vector<double> maintenance;
  std::vector<double> keepAliveHandOut;
  std::vector<double> keepAliveSend;
  std::vector<double> status;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    // A cycle without keep-alives due, then one 26 s later that hands every channel a keep-alive.
    maintenance.push_back(CpuMsOf([&] { manager.ServThread().RunCycle(clock.Now()); }));
    clock.Advance(26000);
    keepAliveHandOut.push_back(CpuMsOf([&] { manager.ServThread().RunCycle(clock.Now()); }));
    keepAliveSend.push_back(CpuMsOf([&] {
      for (auto& keepAlive : manager.ServThread().KeepAliveThreads())
        keepAlive->RunCycle(clock.Now());
    }));
    status.push_back(CpuMsOf([&] { manager.ViewerCheckIdThread().RunCycle(clock.Now()); }));
    // Back within the liveness limit for the next round.
    clock.Set(10000);
    for (auto& client : objects) client->As<THostIdleRole>()->LastKeepAlive = clock.Now();
  }
  const std::size_t online = manager.Channels().OnlineIds().size();
  const double perEntry =
      static_cast<double>(afterBookkeeping - afterObjects) / static_cast<double>(channels);
  const double perObject =
      static_cast<double>(afterObjects - start) / static_cast<double>(channels);
  std::ostringstream figures;
  figures << channels << " simulated idle channels (" << online
          << " online): CPU per maintenance cycle " << Fixed(Median(maintenance), 0)
          << " ms, with every keep-alive due " << Fixed(Median(keepAliveHandOut), 0)
          << " ms, keep-alive pass " << Fixed(Median(keepAliveSend), 0) << " ms, status-query pass "
          << Fixed(Median(status), 0) << " ms; bookkeeping " << Fixed(perEntry, 0)
          << " B per entry (connection object " << Fixed(perObject, 0) << " B)";
  PrintSummary("maintenance", figures.str(), "cycle <= 50 ms CPU, <= 200 B per entry",
               Median(maintenance) <= 50 && perEntry <= 200);
  manager.StopWorkers();
  return 0;
}
