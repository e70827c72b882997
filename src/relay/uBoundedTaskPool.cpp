/*
 * Runs queued tasks on a limited set of threads that Submit adds as the backlog needs them. One
 * lock guards the queue, the counters and the thread list, but tasks and discard callbacks run
 * outside it. Stop is final: later submissions are refused.
 */
#include "uBoundedTaskPool.h"

#include <chrono>
#include <exception>

#include "uLogCore.h"
#include "uLogText.h"

namespace tarvox {

// At least one thread is allowed, or accepted tasks would never run.
TMyBoundedTaskPool::TMyBoundedTaskPool(std::size_t AMaxThreads, std::size_t AMaxQueued)
    : FMaxThreads(AMaxThreads == 0 ? 1 : AMaxThreads), FMaxQueued(AMaxQueued) {}

TMyBoundedTaskPool::~TMyBoundedTaskPool() { Stop(); }

bool TMyBoundedTaskPool::Submit(std::function<void()> ATask, std::function<void()> ADiscarded) {
  std::lock_guard lock(FLock);
  if (FStopped || FQueue.size() >= FMaxQueued) return false;
  FQueue.push_back({std::move(ATask), std::move(ADiscarded)});
  // The queue already includes the new task. With one waiting thread, a first task wakes it (1 < 1
  // is false); a second one queued before it wakes starts another thread (1 < 2).
  if (FWaiting < FQueue.size() && FThreads.size() < FMaxThreads) {
    FThreads.emplace_back([this] { Worker(); });
  } else {
    FWake.notify_one();
  }
  return true;
}

void TMyBoundedTaskPool::StartAllThreads() {
  std::lock_guard lock(FLock);
  while (!FStopped && FThreads.size() < FMaxThreads) FThreads.emplace_back([this] { Worker(); });
}

void TMyBoundedTaskPool::Worker() {
  std::unique_lock lock(FLock);
  for (;;) {
    ++FWaiting;
    FWake.wait(lock, [this] { return FStopped || !FQueue.empty(); });
    --FWaiting;
    if (FStopped) return;
    auto task = std::move(FQueue.front().Task);
    FQueue.pop_front();
    ++FBusy;
    // Unlocked while the task runs, so other workers can proceed and the task itself may call
    // Submit.
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      // A task's failure is logged, never shown, and ends only that task.
      TMyLogCore::Log(CutPeerText(e.what(), kMaxExceptionMessageChars) + " (std::exception)");
    }
    lock.lock();
    --FBusy;
    // Both conditions are needed: a task still queued means WaitIdle must go on waiting.
    if (FBusy == 0 && FQueue.empty()) FIdle.notify_all();
  }
}

void TMyBoundedTaskPool::Stop() {
  std::vector<std::thread> threads;
  std::deque<TItem> discarded;
  {
    std::lock_guard lock(FLock);
    FStopped = true;
    // Queue and threads are moved out so that the callbacks and joins below run without FLock,
    // which a finishing worker must take again. A repeated Stop finds both empty.
    discarded.swap(FQueue);
    threads.swap(FThreads);
  }
  FWake.notify_all();
  for (auto& item : discarded) {
    if (item.Discarded) item.Discarded();
  }
  // Must not be reached from one of the pool's own tasks, since a thread cannot join itself.
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

bool TMyBoundedTaskPool::WaitIdle(unsigned ATimeoutMs) {
  std::unique_lock lock(FLock);
  return FIdle.wait_for(lock, std::chrono::milliseconds(ATimeoutMs),
                        [this] { return FBusy == 0 && FQueue.empty(); });
}

std::size_t TMyBoundedTaskPool::ThreadCount() const {
  std::lock_guard lock(FLock);
  return FThreads.size();
}

std::size_t TMyBoundedTaskPool::Busy() const {
  std::lock_guard lock(FLock);
  return FBusy;
}

}  // namespace tarvox
