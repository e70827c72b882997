// The channel registry's bounded waits for a list: taken as soon as the list is free, given up at
// the limit. A waiting viewer looks for its host's data channel this way, so every step of
// polling here would add to its wait.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <thread>

#include "uChannelRegistry.h"

namespace tarvox {
namespace {

using Clock = std::chrono::steady_clock;

struct TBusyListCase {
  const char* Name;
  int HeldMs;         // how long another thread holds the work list
  unsigned WaitMs;    // the waiter's limit
  bool Taken;         // whether the waiter runs its step
  int MaxLatenessMs;  // taken: at most this long after the list is free; not: after the limit
};

void PrintTo(const TBusyListCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class ChannelRegistryBusyList : public ::testing::TestWithParam<TBusyListCase> {};

TEST_P(ChannelRegistryBusyList, SLOW_BoundedWaitTakesTheFreedListAtOnceOrGivesUpAtItsLimit) {
  const TBusyListCase& c = GetParam();
  TLocalChannelRegistry registry;
  std::atomic<bool> held{false};
  Clock::time_point released;
  std::thread holder([&] {
    registry.WhileUnchanged(TChannelList::Work, kWaitForever, [&] {
      held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(c.HeldMs));
      released = Clock::now();
    });
  });
  while (!held) std::this_thread::yield();
  const auto started = Clock::now();
  Clock::time_point stepAt;
  const bool taken =
      registry.WhileUnchanged(TChannelList::Work, c.WaitMs, [&] { stepAt = Clock::now(); });
  const auto returned = Clock::now();
  holder.join();
  ASSERT_EQ(taken, c.Taken);
  const auto ms = [](Clock::duration ADuration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(ADuration).count();
  };
  if (c.Taken) {
    EXPECT_LE(ms(stepAt - released), c.MaxLatenessMs);
  } else {
    EXPECT_GE(ms(returned - started), static_cast<long>(c.WaitMs) - 1);
    EXPECT_LE(ms(returned - started), static_cast<long>(c.WaitMs) + c.MaxLatenessMs);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChannelRegistryBusyList,
                         ::testing::Values(TBusyListCase{"FreedWithinTheLimit", 30, 7000, true, 40},
                                           TBusyListCase{"HeldBeyondTheLimit", 400, 60, false,
                                                         150}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace tarvox
