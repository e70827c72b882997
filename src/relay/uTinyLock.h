#pragma once
// A leaf lock of one byte for a few instructions' work on one small field. Every connection has
// such fields, and an operator's server holds tens of thousands of idle connections, where a
// std::mutex would take 40 bytes each. A waiter yields its thread rather than sleeping: the lock is
// never held for longer than a copy of a short text.
#include <atomic>
#include <thread>

namespace tarvox {

class TTinyLock {
 public:
  void lock() {
    while (FHeld.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  void unlock() { FHeld.clear(std::memory_order_release); }

 private:
  std::atomic_flag FHeld;
};

}  // namespace tarvox
