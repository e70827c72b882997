// A waiting viewer is woken by its own host's data channel, by nothing else, and not too late.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "uDataChannelArrivals.h"

namespace tarvox {
namespace {

using std::chrono::steady_clock;
constexpr auto kLong = std::chrono::seconds(30);

TEST(DataChannelArrivals, AnArrivalWakesTheWatchesOfItsHostOnly) {
  TDataChannelArrivals arrivals;
  TDataChannelArrivals::TWatch mine(arrivals, "123456789");
  TDataChannelArrivals::TWatch other(arrivals, "987654321");
  auto woken =
      std::async(std::launch::async, [&] { return mine.WaitUntil(steady_clock::now() + kLong); });
  arrivals.Announce("123456789");
  EXPECT_TRUE(woken.get());
  EXPECT_FALSE(other.WaitUntil(steady_clock::now()));
  // Seen once: the next wait runs to its deadline.
  EXPECT_FALSE(mine.WaitUntil(steady_clock::now() + std::chrono::milliseconds(1)));
}

TEST(DataChannelArrivals, AnArrivalBeforeTheWaitIsNotLost) {
  TDataChannelArrivals arrivals;
  TDataChannelArrivals::TWatch watch(arrivals, "123456789");
  arrivals.Announce("123456789");
  arrivals.Announce("123456789");
  EXPECT_TRUE(watch.WaitUntil(steady_clock::now() + kLong));
  EXPECT_FALSE(watch.WaitUntil(steady_clock::now()));
}

TEST(DataChannelArrivals, ClosingWakesEveryWatchAndEndedWatchesAreForgotten) {
  TDataChannelArrivals arrivals;
  {
    TDataChannelArrivals::TWatch watch(arrivals, "123456789");
    EXPECT_EQ(arrivals.WatchCount(), 1u);
    auto woken = std::async(std::launch::async,
                            [&] { return watch.WaitUntil(steady_clock::now() + kLong); });
    arrivals.Close();
    EXPECT_FALSE(woken.get());  // woken without an arrival
  }
  EXPECT_EQ(arrivals.WatchCount(), 0u);
  arrivals.Announce("123456789");  // nobody to wake
}

}  // namespace
}  // namespace tarvox
