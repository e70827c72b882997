// The bandwidth caps, driven by a simulated clock: senders that move one read's worth of bytes at
// a time and obey the pause the limiter asks for, as the relay's readers do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "uRateLimiter.h"

namespace tarvox {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::size_t kRead = 128 * 1024;  // the relay's largest single read

struct TSender {
  TRateLimiter::TPairState Pair;
  std::size_t Chunk = kRead;
  // 0: as fast as it is let; otherwise the bytes per second it offers.
  std::uint64_t OfferedRate = 0;
  std::uint64_t NextMs = 0;
  std::uint64_t Moved = 0;
  unsigned LongestPauseMs = 0;
};

// Runs the senders for ADurationMs of simulated time; each sends when its time comes.
void Simulate(TRateLimiter& ALimiter, std::vector<TSender*> ASenders, std::uint64_t AStartMs,
              std::uint64_t ADurationMs) {
  for (TSender* sender : ASenders) sender->NextMs = AStartMs;
  for (;;) {
    TSender* next = *std::min_element(ASenders.begin(), ASenders.end(),
                                      [](auto* a, auto* b) { return a->NextMs < b->NextMs; });
    const std::uint64_t now = next->NextMs;
    if (now >= AStartMs + ADurationMs) return;
    const unsigned pause = ALimiter.Charge(next->Pair, next->Chunk, now);
    next->Moved += next->Chunk;
    next->LongestPauseMs = std::max(next->LongestPauseMs, pause);
    const std::uint64_t paced = next->OfferedRate == 0 ? 1 : next->Chunk * 1000 / next->OfferedRate;
    next->NextMs = now + std::max<std::uint64_t>(pause, paced);
  }
}

double RateOver(const TSender& ASender, std::uint64_t ADurationMs) {
  return static_cast<double>(ASender.Moved) * 1000.0 / static_cast<double>(ADurationMs);
}

TEST(RateLimiter, WithoutCapsNothingPauses) {
  TRateLimiter limiter;
  TSender sender;
  Simulate(limiter, {&sender}, 1000, 1000);
  EXPECT_EQ(sender.LongestPauseMs, 0u);
}

// A greedy pair moves its cap, whatever the size of its reads, and the first burst is small.
TEST(RateLimiter, PairCapHoldsAGreedyPairToItsRate) {
  for (std::size_t chunk : {std::size_t{1500}, std::size_t{16384}, kRead}) {
    TRateLimiter limiter;
    limiter.SetLimits(kMiB, 0);
    TSender sender;
    sender.Chunk = chunk;
    Simulate(limiter, {&sender}, 5000, 5000);
    EXPECT_NEAR(RateOver(sender, 5000), double(kMiB), 0.03 * kMiB) << "reads of " << chunk;
  }
}

TEST(RateLimiter, ACapChangeAppliesAtTheNextRead) {
  TRateLimiter limiter;
  limiter.SetLimits(kMiB, 0);
  TSender sender;
  Simulate(limiter, {&sender}, 0, 2000);
  limiter.SetLimits(4 * kMiB, 0);
  sender.Moved = 0;
  Simulate(limiter, {&sender}, 2000, 3000);
  EXPECT_NEAR(RateOver(sender, 3000), 4.0 * kMiB, 0.15 * kMiB);
  limiter.SetLimits(0, 0);
  EXPECT_EQ(limiter.Charge(sender.Pair, 100 * kMiB, 5000), 0u);
}

// Under a total cap, a light pair below its fair share is never paused, and the greedy one takes
// the rest: together they stay at the cap.
TEST(RateLimiter, ALightPairIsNotSlowedByAGreedyOneUnderTheTotal) {
  TRateLimiter limiter;
  limiter.SetLimits(0, 4 * kMiB);
  TSender greedy, light;
  light.Chunk = 16384;
  light.OfferedRate = kMiB;  // a quarter of the total: below its half share
  Simulate(limiter, {&greedy, &light}, 10000, 5000);
  EXPECT_EQ(light.LongestPauseMs, 0u);
  EXPECT_NEAR(RateOver(light, 5000), double(kMiB), 0.05 * kMiB);
  EXPECT_NEAR(RateOver(greedy, 5000) + RateOver(light, 5000), 4.0 * kMiB, 0.4 * kMiB);
}

TEST(RateLimiter, GreedyPairsShareTheTotalEvenly) {
  TRateLimiter limiter;
  limiter.SetLimits(0, 3 * kMiB);
  TSender a, b, c;
  c.Chunk = 4096;  // small reads must not lose out to large ones
  Simulate(limiter, {&a, &b, &c}, 0, 6000);
  for (const TSender* sender : {&a, &b, &c}) {
    EXPECT_NEAR(RateOver(*sender, 6000), double(kMiB), 0.15 * kMiB);
  }
}

// A pair alone has the whole total; when it falls silent, a pair that starts later gets it all.
TEST(RateLimiter, ASilentPairLeavesItsShareToTheOthers) {
  TRateLimiter limiter;
  limiter.SetLimits(0, 2 * kMiB);
  TSender first, second;
  Simulate(limiter, {&first}, 0, 3000);
  EXPECT_NEAR(RateOver(first, 3000), 2.0 * kMiB, 0.1 * kMiB);
  Simulate(limiter, {&second}, 5000, 3000);
  EXPECT_NEAR(RateOver(second, 3000), 2.0 * kMiB, 0.1 * kMiB);
}

// However deep a pair's debt, it pauses at most kMaxPauseMs at a time (longer, and the silent
// connection rule would close it), and pays the debt off over the following pauses.
TEST(RateLimiter, APauseIsBoundedAndTheDebtStays) {
  TRateLimiter limiter;
  limiter.SetLimits(65536, 0);
  TRateLimiter::TPairState pair;
  EXPECT_EQ(limiter.Charge(pair, 10 * kMiB, 0), TRateLimiter::kMaxPauseMs);
  // 10 MiB at 64 KiB/s is 160 s of debt: still paused in full after one pause.
  EXPECT_EQ(limiter.Charge(pair, 1, TRateLimiter::kMaxPauseMs), TRateLimiter::kMaxPauseMs);
  EXPECT_GT(limiter.Charge(pair, 1, 155000), 0u);
  EXPECT_EQ(limiter.Charge(pair, 1, 170000), 0u);
}

TEST(RateLimiter, AClockThatStepsBackEarnsNothing) {
  TRateLimiter limiter;
  limiter.SetLimits(kMiB, 0);
  TRateLimiter::TPairState pair;
  limiter.Charge(pair, kMiB, 10000);  // deep in debt
  const unsigned later = limiter.Charge(pair, 1, 9000);
  EXPECT_GE(later, 900u);
  pair.Reset();  // a reused connection starts with a full bucket
  EXPECT_EQ(limiter.Charge(pair, 1000, 20000), 0u);
}

}  // namespace
}  // namespace tarvox
