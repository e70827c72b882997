#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "uTinyLock.h"

namespace tarvox {
namespace {

// Contended from several threads, the lock still lets one in at a time and wakes every sleeper
// (a lost wake-up would hang a thread here and fail the test by its time limit).
TEST(TinyLock, ContendedIncrementsAreExactAndNoWaiterIsLeftAsleep) {
  TTinyLock lock;
  std::uint64_t counter = 0;
  constexpr int kThreads = 8;
  constexpr int kRounds = 50000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard guard(lock);
        ++counter;
        if (i % 1000 == 0) std::this_thread::yield();  // held a while: others must sleep
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, static_cast<std::uint64_t>(kThreads) * kRounds);
}

TEST(TinyLock, TryLockFailsWhileHeldAndSucceedsAfter) {
  TTinyLock lock;
  lock.lock();
  bool tookIt = true;
  std::thread other([&] { tookIt = lock.try_lock(); });
  other.join();
  EXPECT_FALSE(tookIt);
  lock.unlock();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

}  // namespace
}  // namespace tarvox
