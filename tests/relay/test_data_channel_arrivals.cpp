// A waiting viewer is woken by its own host's data channel, by nothing else, and once at the stop.
#include <gtest/gtest.h>

#include <memory>

#include "uDataChannelArrivals.h"

namespace tarvox {
namespace {

TEST(DataChannelArrivals, AnArrivalWakesTheWatchesOfItsHostOnly) {
  auto arrivals = std::make_shared<TDataChannelArrivals>();
  int mineWoken = 0;
  int otherWoken = 0;
  TDataChannelArrivals::TWatch mine(arrivals, "123456789", [&] { ++mineWoken; });
  TDataChannelArrivals::TWatch other(arrivals, "987654321", [&] { ++otherWoken; });
  arrivals->Announce("123456789");
  arrivals->Announce("123456789");
  EXPECT_EQ(mineWoken, 2);
  EXPECT_EQ(otherWoken, 0);
}

TEST(DataChannelArrivals, ClosingWakesEveryWatchOnceAndEndedWatchesAreForgotten) {
  auto arrivals = std::make_shared<TDataChannelArrivals>();
  int woken = 0;
  {
    TDataChannelArrivals::TWatch watch(arrivals, "123456789", [&] { ++woken; });
    EXPECT_EQ(arrivals->WatchCount(), 1u);
    arrivals->Close();
    EXPECT_EQ(woken, 1);
  }
  EXPECT_EQ(arrivals->WatchCount(), 0u);
  arrivals->Announce("123456789");  // nobody to wake
  EXPECT_EQ(woken, 1);
  // A watch that starts after the stop is woken at once, and listed nowhere.
  TDataChannelArrivals::TWatch late(arrivals, "123456789", [&] { ++woken; });
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(arrivals->WatchCount(), 0u);
}

// A wake may end its own watch (the wait it belongs to is over): no lock is held meanwhile.
TEST(DataChannelArrivals, AWakeMayEndItsOwnWatch) {
  auto arrivals = std::make_shared<TDataChannelArrivals>();
  std::unique_ptr<TDataChannelArrivals::TWatch> watch;
  watch =
      std::make_unique<TDataChannelArrivals::TWatch>(arrivals, "123456789", [&] { watch.reset(); });
  arrivals->Announce("123456789");
  EXPECT_FALSE(watch);
  EXPECT_EQ(arrivals->WatchCount(), 0u);
}

}  // namespace
}  // namespace tarvox
