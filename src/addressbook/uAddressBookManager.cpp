/*
 * Runs the manager's background threads, its shutdown and its exception reports. Three loops share
 * one pattern: work, then a sleep that a stop request cuts short. The save and auto-import loops
 * report an exception and carry on with the next cycle. Shutdown first detaches the gate, then
 * stops and joins the loops, ends the clients and finally writes what is unsaved.
 */
#include "uAddressBookManager.h"

#include <cxxabi.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <typeinfo>

#include "uAddressBookContexts.h"
#include "uLogCore.h"
#include "uLogText.h"
#include "uProgramPaths.h"
#include "uTickSource.h"

namespace tarvox {
namespace {

// Sleeps up to AMs; false when the stop was requested.
bool SleepFor(std::stop_token AStop, std::uint64_t AMs) {
  std::mutex lock;
  std::condition_variable_any wake;
  std::unique_lock guard(lock);
  // The predicate is constantly false, so a spurious wake-up resumes the wait; only the timeout or
  // a stop request ends it.
  wake.wait_for(guard, AStop, std::chrono::milliseconds(AMs), [] { return false; });
  return !AStop.stop_requested();
}

}  // namespace

TMyAddressBookManager::TMyAddressBookManager(bool AStartThreads)
    : FStartThreads(AStartThreads),
      FABContext(std::make_unique<TMyABContext>()),
      FGate(std::make_shared<TGate>()) {
  FGate->Manager = this;
  // Every request thread exists from the start: a flood of requests starts none.
  FPool.StartAllThreads();
  if (FStartThreads) {
    // Started last, because the loop works on this object from its first cycle.
    FScheduler = std::jthread([this](std::stop_token AStop) { SchedulerLoop(AStop); });
  }
}

TMyAddressBookManager::~TMyAddressBookManager() {
  FClosing = true;
  {
    // The exclusive lock waits until every shared holder has let go, so none of them loses the
    // manager midway.
    std::unique_lock lock(FGate->Lock);
    FGate->Manager = nullptr;
  }
  // All loops are asked to stop before the first join, so their remaining waits overlap instead of
  // adding up.
  FScheduler.request_stop();
  FAutoImportThread.request_stop();
  {
    std::lock_guard lock(FLocker);
    FMySaveContextThread.request_stop();
  }
  if (FScheduler.joinable()) FScheduler.join();
  if (FAutoImportThread.joinable()) FAutoImportThread.join();
  if (FMySaveContextThread.joinable()) FMySaveContextThread.join();
  std::vector<TMyAddressBookThreadPtr> clients = AddressBookConnections();
  for (auto& client : clients) client->Terminate();
  FPool.Stop();
  for (auto& client : clients) {
    // With the scheduler joined, the cycles are driven from here: at most 500 rounds with 10 ms
    // pauses, about 5 s of sleeping per client.
    for (int i = 0; i < 500 && client->RunCycle(TTickSource::Now()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // A change made just before the stop is written rather than lost.
  try {
    SaveContextHandler();
  } catch (const std::exception& e) {
    ReportException(e, "~TMyAddressBookManager");
  }
}

// Called from inside a catch block, so the exception in flight keeps its class for the filter.
void TMyAddressBookManager::ReportException(const std::exception& AException,
                                            std::string_view AWhere) {
  std::exception_ptr current = std::current_exception();
  if (OnException && current) {
    OnException(current, AWhere);
    return;
  }
  int status = 0;
  // The demangled name is allocated with malloc, hence the free below; on failure the raw type
  // name serves.
  char* name = abi::__cxa_demangle(typeid(AException).name(), nullptr, nullptr, &status);
  std::string className = status == 0 && name != nullptr ? name : typeid(AException).name();
  std::free(name);
  // Keeps what follows the last scope mark: "tarvox::EMyError" becomes "EMyError".
  if (std::size_t colon = className.rfind("::"); colon != std::string::npos) {
    className.erase(0, colon + 2);
  }
  TMyLogCore::Log(
      CutPeerText(AException.what(), kMaxExceptionMessageChars) + " (" + className + ")", AWhere);
}

std::filesystem::path TMyAddressBookManager::DataFolder() const {
  std::lock_guard lock(FPathLock);
  if (!FDataFolder.empty()) return FDataFolder;
  return TProgramPaths::Home() / "data";
}

void TMyAddressBookManager::SetDataFolder(std::filesystem::path AFolder) {
  std::lock_guard lock(FPathLock);
  FDataFolder = std::move(AFolder);
}

// ---- The manager's threads ----

void TMyAddressBookManager::SaveThreadLoop(std::stop_token AStop) {
  while (!AStop.stop_requested()) {
    try {
      RunSaveCycle();
    } catch (const std::exception& e) {
      ReportException(e, "TMySaveContextThread.Execute");
    }
    // The pass comes before the sleep, so a new thread saves at once.
    if (!SleepFor(AStop, kSaveCycleMs)) return;
  }
}

void TMyAddressBookManager::StartAutoImport() {
  if (FAutoImportThread.joinable()) return;
  FAutoImportThread = std::jthread([this](std::stop_token AStop) { AutoImportThreadLoop(AStop); });
}

void TMyAddressBookManager::AutoImportThreadLoop(std::stop_token AStop) {
  // Sleeping first puts the first import one full cycle after the start.
  while (SleepFor(AStop, kAutoImportCycleMs)) {
    try {
      RunAutoImportCycle();
    } catch (const std::exception& e) {
      ReportException(e, "TMyAutoImportThead.Execute");
    }
  }
}

void TMyAddressBookManager::SchedulerLoop(std::stop_token AStop) {
  while (SleepFor(AStop, kClientCycleMs)) RunClientCycles(TTickSource::Now());
}

}  // namespace tarvox
