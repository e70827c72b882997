#pragma once
// A leaf lock of four bytes for every connection: an operator's server holds tens of thousands of
// idle connections, where a std::mutex would take 40 bytes each. Uncontended it costs one atomic
// exchange each way; a thread that finds it held sleeps on the lock word (a futex, through
// std::atomic::wait) until the holder lets go, so it may guard a short system call too.
#include <atomic>
#include <cstdint>

namespace tarvox {

class TTinyLock {
 public:
  void lock() {
    std::uint32_t expected = kFree;
    if (FState.compare_exchange_strong(expected, kHeld, std::memory_order_acquire)) return;
    // Contended: mark that someone sleeps, so that the holder's unlock wakes a waiter.
    while (FState.exchange(kContended, std::memory_order_acquire) != kFree) {
      FState.wait(kContended, std::memory_order_relaxed);
    }
  }
  bool try_lock() {
    std::uint32_t expected = kFree;
    return FState.compare_exchange_strong(expected, kHeld, std::memory_order_acquire);
  }
  void unlock() {
    if (FState.exchange(kFree, std::memory_order_release) == kContended) FState.notify_one();
  }

 private:
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kHeld = 1;
  static constexpr std::uint32_t kContended = 2;
  std::atomic<std::uint32_t> FState{kFree};
};

}  // namespace tarvox
