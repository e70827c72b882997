/*
 * Runs queued work on a fixed set of threads, in order of arrival. Submit and the workers share
 * FQueue under FLock, and Stop empties it, so each item is either run or discarded.
 */
#include "uAddressBookWorkPool.h"

#include <algorithm>

namespace tarvox {

TMyABWorkPool::TMyABWorkPool(std::size_t AWorkers, std::size_t AMaxQueued)
    : FMaxQueued(AMaxQueued) {
  // hardware_concurrency may return 0, which still gives 2 workers; 8 processors give 16.
  if (AWorkers == 0) AWorkers = std::max<std::size_t>(2, 2 * std::thread::hardware_concurrency());
  FWorkers.reserve(AWorkers);
  for (std::size_t i = 0; i < AWorkers; ++i) FWorkers.emplace_back([this] { WorkerLoop(); });
}

TMyABWorkPool::~TMyABWorkPool() { Stop(); }

bool TMyABWorkPool::Submit(std::function<void()> AWork, std::function<void()> ADiscarded) {
  {
    std::lock_guard lock(FLock);
    if (FStopped || FQueue.size() >= FMaxQueued) return false;
    FQueue.push_back({std::move(AWork), std::move(ADiscarded)});
  }
  FWake.notify_one();
  return true;
}

void TMyABWorkPool::Stop() {
  std::deque<TItem> discarded;
  {
    std::lock_guard lock(FLock);
    if (FStopped && FWorkers.empty()) return;
    FStopped = true;
    // The queue is swapped out so that the Discarded callbacks run without FLock.
    discarded.swap(FQueue);
  }
  FWake.notify_all();
  for (auto& item : discarded) {
    if (item.Discarded) item.Discarded();
  }
  for (auto& worker : FWorkers) {
    if (worker.joinable()) worker.join();
  }
  FWorkers.clear();
}

void TMyABWorkPool::WorkerLoop() {
  for (;;) {
    TItem item;
    {
      std::unique_lock lock(FLock);
      FWake.wait(lock, [this] { return FStopped || !FQueue.empty(); });
      // Stopping is tested before the queue, so a woken worker takes no further item.
      if (FStopped) return;
      item = std::move(FQueue.front());
      FQueue.pop_front();
    }
    item.Work();
  }
}

}  // namespace tarvox
