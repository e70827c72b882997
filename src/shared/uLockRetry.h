#pragma once
// Taking a lock without waiting for it for good. Where two threads may try each other's locks
// (a connection's and its partner's, a list's and a connection's), one of them must give up
// instead of waiting, or they deadlock; these helpers say how long it tries before giving up.
#include <chrono>
#include <thread>

namespace tarvox {

// Tries ALock a few times, yielding between tries. Locks are mostly held for microseconds (a
// partner's thread forwarding), so this spares most sleeps.
template <class TLock>
bool TryLockYielding(TLock& ALock) {
  constexpr int kYields = 64;
  for (int i = 0; i < kYields; ++i) {
    if (ALock.try_lock()) return true;
    std::this_thread::yield();
  }
  return false;
}

// TryLockYielding, then tries every ASleepMs ms for at most ATimeoutMs of real time.
template <class TLock>
bool TryLockFor(TLock& ALock, unsigned ATimeoutMs, unsigned ASleepMs = 1) {
  if (TryLockYielding(ALock)) return true;
  const auto start = std::chrono::steady_clock::now();
  while (!ALock.try_lock()) {
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(ATimeoutMs)) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ASleepMs));
  }
  return true;
}

// Takes ALock by trying every millisecond: for a thread that holds other locks in an order that
// may not match, so that it never blocks inside the lock's wait queue.
template <class TLock>
void LockByPolling(TLock& ALock) {
  while (!ALock.try_lock()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace tarvox
