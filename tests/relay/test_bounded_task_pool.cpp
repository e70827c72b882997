// The bounded pool that runs tasks started on a peer's say-so: its queue is bounded, and stopping
// it runs the discard callback of every task that had not started.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "uBoundedTaskPool.h"

namespace tarvox {
namespace {

TEST(BoundedTaskPool, QueueIsBoundedAndStopDiscardsWaitingWork) {
  TMyBoundedTaskPool pool(1, 2);
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  std::atomic<int> discarded{0};
  auto blocker = [&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++ran;
  };
  ASSERT_TRUE(pool.Submit(blocker));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the worker is busy
  EXPECT_TRUE(pool.Submit([&] { ++ran; }, [&] { ++discarded; }));
  EXPECT_TRUE(pool.Submit([&] { ++ran; }, [&] { ++discarded; }));
  EXPECT_FALSE(pool.Submit([&] { ++ran; }, [&] { ++discarded; }));  // queue full
  std::thread stopper([&] { pool.Stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release = true;
  stopper.join();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(discarded, 2);
  EXPECT_FALSE(pool.Submit([] {}));
}

}  // namespace
}  // namespace tarvox
