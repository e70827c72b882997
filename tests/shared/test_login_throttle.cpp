// The per-address password throttle, on a clock driven by hand.
#include <gtest/gtest.h>

#include "uLoginThrottle.h"

namespace tarvox {
namespace {

constexpr std::uint64_t kStart = 1'000'000;

TEST(LoginThrottle, DelayDoublesAfterThreeFailuresUpToAMinute) {
  TLoginThrottle throttle;
  struct TCase {
    int Attempt;  // 1-based
    std::uint64_t DelayAfter;
  };
  const TCase cases[] = {{1, 0},    {2, 0},     {3, 1000},  {4, 2000},  {5, 4000},
                         {6, 8000}, {7, 16000}, {8, 32000}, {9, 60000}, {10, 60000}};
  std::uint64_t now = kStart;
  for (const TCase& c : cases) {
    ASSERT_EQ(throttle.Attempt("10.0.0.1", now), 0u) << c.Attempt;
    EXPECT_EQ(throttle.Delay("10.0.0.1", now), c.DelayAfter) << c.Attempt;
    if (c.DelayAfter > 0) {
      // Refused until the time comes, and a refusal counts nothing.
      EXPECT_EQ(throttle.Attempt("10.0.0.1", now + c.DelayAfter - 1), 1u) << c.Attempt;
    }
    now += c.DelayAfter;
  }
}

TEST(LoginThrottle, OtherAddressesAndSuccessAreUnaffected) {
  TLoginThrottle throttle;
  for (int i = 0; i < 5; ++i) throttle.Attempt("10.0.0.1", kStart);
  EXPECT_GT(throttle.Delay("10.0.0.1", kStart), 0u);
  EXPECT_EQ(throttle.Attempt("10.0.0.2", kStart), 0u);
  throttle.Succeeded("10.0.0.2");
  EXPECT_EQ(throttle.Delay("10.0.0.2", kStart), 0u);
  // A right password clears the count of its address.
  const std::uint64_t later = kStart + throttle.Delay("10.0.0.1", kStart);
  ASSERT_EQ(throttle.Attempt("10.0.0.1", later), 0u);
  throttle.Succeeded("10.0.0.1");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(throttle.Attempt("10.0.0.1", later), 0u) << i;
}

// Many connections of one address trying at once: every admitted attempt counts before its
// outcome is known, so a minute of it admits only a handful of guesses.
TEST(LoginThrottle, HammeringAddressGetsFewGuessesAMinute) {
  TLoginThrottle throttle;
  int admitted = 0;
  for (std::uint64_t t = kStart; t < kStart + 60000; t += 10) {
    for (int connection = 0; connection < 16; ++connection) {
      if (throttle.Attempt("10.0.0.9", t) == 0) ++admitted;
    }
  }
  EXPECT_LE(admitted, 20);
  EXPECT_GE(admitted, 3);
  // In the long run one guess a minute.
  int lateAdmitted = 0;
  for (std::uint64_t t = kStart + 600000; t < kStart + 1200000; t += 100) {
    if (throttle.Attempt("10.0.0.9", t) == 0) ++lateAdmitted;
  }
  EXPECT_LE(lateAdmitted, 11);
}

TEST(LoginThrottle, QuietAddressesAreForgottenAndTheTableIsCapped) {
  TLoginThrottle::TOptions options;
  options.ForgetAfterMs = 120000;
  options.MaxAddresses = 100;
  TLoginThrottle throttle(options);
  for (int i = 0; i < 4; ++i) throttle.Attempt("10.0.0.1", kStart);
  EXPECT_GT(throttle.Delay("10.0.0.1", kStart), 0u);
  // Quiet for longer than ForgetAfterMs: it starts afresh with its free attempts.
  const std::uint64_t later = kStart + options.ForgetAfterMs;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(throttle.Attempt("10.0.0.1", later), 0u) << i;

  for (int i = 0; i < 1000; ++i) {
    throttle.Attempt("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                     later + static_cast<std::uint64_t>(i));
    ASSERT_LE(throttle.TrackedAddresses(), options.MaxAddresses);
  }
  // The newest addresses are still throttled after the table was trimmed.
  for (int i = 0; i < 3; ++i) throttle.Attempt("10.9.9.9", later + 2000);
  EXPECT_GT(throttle.Delay("10.9.9.9", later + 2000), 0u);
}

}  // namespace
}  // namespace tarvox
