#pragma once
// The one small pool that runs every address-book request. A viewer can only queue work here, it
// can never make the server start threads: the pool has a fixed number of workers and a bounded
// queue, and each client has its own cap on requests queued or running (TMyAddressBookThread).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvox {

class TMyABWorkPool {
 public:
  // AWorkers 0: two workers per logical processor, at least 2.
  explicit TMyABWorkPool(std::size_t AWorkers = 0, std::size_t AMaxQueued = 1024);
  ~TMyABWorkPool();
  TMyABWorkPool(const TMyABWorkPool&) = delete;
  TMyABWorkPool& operator=(const TMyABWorkPool&) = delete;

  // Queues AWork; false (AWork is dropped unrun) when the queue is full or the pool stopped.
  // ADiscarded runs instead of AWork when the pool stops before AWork started.
  bool Submit(std::function<void()> AWork, std::function<void()> ADiscarded = {});
  // Finishes running work, discards queued work (running its ADiscarded), joins the workers.
  void Stop();
  std::size_t WorkerCount() const { return FWorkers.size(); }

 private:
  struct TItem {
    std::function<void()> Work;
    std::function<void()> Discarded;
  };
  void WorkerLoop();

  const std::size_t FMaxQueued;
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<TItem> FQueue;
  bool FStopped = false;
  std::vector<std::thread> FWorkers;
};

}  // namespace tarvox
