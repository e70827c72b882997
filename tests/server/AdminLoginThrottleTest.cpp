// The per-address delays of the administration TCP login, driven by a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "uAdminLoginThrottle.h"

namespace tarvox {
namespace {

using Throttle = TAdminLoginThrottle;
constexpr std::uint64_t kStart = 1'000'000;

// One failed attempt, evaluated at ANow: true when the address's turn came at once.
bool FailAt(Throttle& AThrottle, const std::string& AAddress, std::uint64_t ANow) {
  if (AThrottle.Delay(AAddress, ANow) != 0) return false;
  AThrottle.Failed(AAddress, ANow);
  return true;
}

TEST(AdminLoginThrottle, ThreeFreeFailuresThenDelaysDoublingUpToAMinute) {
  Throttle T;
  std::uint64_t Now = kStart;
  for (int I = 0; I < 3; ++I) EXPECT_TRUE(FailAt(T, "10.0.0.1", Now)) << I;
  const std::uint64_t Expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
  for (std::uint64_t Delay : Expected) {
    EXPECT_EQ(T.Delay("10.0.0.1", Now), Delay);
    EXPECT_EQ(T.Delay("10.0.0.1", Now + Delay - 1), 1u);
    Now += Delay;
    EXPECT_TRUE(FailAt(T, "10.0.0.1", Now));
  }
  // Another address is not slowed at all.
  EXPECT_EQ(T.Delay("10.0.0.2", Now), 0u);
}

// An attacker who tries again the moment he may, for ten minutes: never more than 20 evaluated
// guesses in any minute.
TEST(AdminLoginThrottle, AtMostTwentyGuessesInAnyMinute) {
  Throttle T;
  std::vector<std::uint64_t> Evaluated;
  for (std::uint64_t Now = kStart; Now < kStart + 600'000; Now += 10) {
    if (FailAt(T, "10.0.0.1", Now)) Evaluated.push_back(Now);
  }
  std::size_t Worst = 0;
  for (std::size_t I = 0; I < Evaluated.size(); ++I) {
    std::size_t InMinute = 0;
    for (std::size_t J = I; J < Evaluated.size() && Evaluated[J] < Evaluated[I] + 60'000; ++J)
      ++InMinute;
    Worst = std::max(Worst, InMinute);
  }
  EXPECT_LE(Worst, 20u);
  EXPECT_EQ(Worst, 8u);  // 3 free, then after 1, 2, 4 and 8 s more
}

// Connections that arrive together do not share a turn: while one attempt is evaluated, the
// others wait; its failure then sets the delay they wait for.
TEST(AdminLoginThrottle, OneAttemptOfAnAddressAtATime) {
  Throttle T;
  for (int I = 0; I < 3; ++I) ASSERT_TRUE(FailAt(T, "10.0.0.1", kStart));
  const std::uint64_t Later = kStart + 1000;
  ASSERT_EQ(T.Delay("10.0.0.1", Later), 0u);  // this attempt holds the turn
  EXPECT_EQ(T.Delay("10.0.0.1", Later), Throttle::kTurnTakenMs);
  EXPECT_EQ(T.Delay("10.0.0.1", Later + 10'000), Throttle::kTurnTakenMs);
  T.Failed("10.0.0.1", Later);
  EXPECT_EQ(T.Delay("10.0.0.1", Later), 2000u);
}

TEST(AdminLoginThrottle, RightPasswordOrAQuarterHourOfQuietForgives) {
  Throttle T;
  for (int I = 0; I < 5; ++I) FailAt(T, "10.0.0.1", kStart + I * 10'000);
  ASSERT_GT(T.Delay("10.0.0.1", kStart + 40'000), 0u);
  ASSERT_EQ(T.Delay("10.0.0.1", kStart + 200'000), 0u);
  T.Succeeded("10.0.0.1");
  EXPECT_EQ(T.AddressCount(), 0u);
  for (int I = 0; I < 8; ++I) FailAt(T, "10.0.0.2", kStart + I * 70'000);
  const std::uint64_t Last = kStart + 7 * 70'000;
  EXPECT_EQ(T.Delay("10.0.0.2", Last + 1000), 31'000u);
  // Quiet for more than 15 minutes: three free attempts again.
  const std::uint64_t Quiet = Last + 1000 + Throttle::kForgetAfterMs + 1;
  for (int I = 0; I < 3; ++I) EXPECT_TRUE(FailAt(T, "10.0.0.2", Quiet)) << I;
  EXPECT_EQ(T.Delay("10.0.0.2", Quiet), 1000u);
}

TEST(AdminLoginThrottle, MemoryIsBoundedAndTheQuietestGoFirst) {
  Throttle T;
  for (int I = 0; I < 3; ++I) FailAt(T, "attacker", kStart + 500'000);
  for (std::size_t I = 0; I < 3 * Throttle::kMaxAddresses; ++I) {
    FailAt(T, "10." + std::to_string(I), kStart + I);
    ASSERT_LE(T.AddressCount(), Throttle::kMaxAddresses);
  }
  // The address seen last is still remembered while thousands of older ones were dropped.
  EXPECT_EQ(T.Delay("attacker", kStart + 500'000), 1000u);
}

}  // namespace
}  // namespace tarvox
