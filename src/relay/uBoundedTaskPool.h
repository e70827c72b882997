#pragma once
// Short tasks started on a peer's say-so (a status message, a waiting viewer, an address-book
// request) run here: at most AMaxThreads threads, made when needed and kept for reuse, and at most
// AMaxQueued tasks waiting. A peer can therefore never make the server start unbounded threads.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvox {

class TMyBoundedTaskPool {
 public:
  TMyBoundedTaskPool(std::size_t AMaxThreads, std::size_t AMaxQueued);
  ~TMyBoundedTaskPool();
  TMyBoundedTaskPool(const TMyBoundedTaskPool&) = delete;
  TMyBoundedTaskPool& operator=(const TMyBoundedTaskPool&) = delete;

  // Queues ATask; false (the task is dropped unrun) when the queue is full or the pool stopped.
  // ADiscarded runs instead of ATask when the pool stops before ATask started.
  bool Submit(std::function<void()> ATask, std::function<void()> ADiscarded = {});
  // Makes every thread now instead of when needed, so that later work starts none.
  void StartAllThreads();
  // Drops the queued tasks (running their ADiscarded) and waits for the running ones.
  void Stop();
  // True once nothing is queued or running, within ATimeoutMs.
  bool WaitIdle(unsigned ATimeoutMs);
  std::size_t ThreadCount() const;
  std::size_t Busy() const;

 private:
  struct TItem {
    std::function<void()> Task;
    std::function<void()> Discarded;
  };
  void Worker();

  const std::size_t FMaxThreads;
  const std::size_t FMaxQueued;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::condition_variable FIdle;
  std::deque<TItem> FQueue;
  std::vector<std::thread> FThreads;
  std::size_t FWaiting = 0;  // threads waiting for a task
  std::size_t FBusy = 0;     // tasks running
  bool FStopped = false;
};

}  // namespace tarvox
