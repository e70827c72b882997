/*
 * Meters bytes with token buckets and answers each charge with a pause in milliseconds. Charge
 * takes the bytes from the pair's own cap and, under a total limit, from the common bucket and the
 * pair's share of the total. Buckets may go below zero, and that debt sets the pause. The pair's
 * lock is taken before the total's.
 */
#include "uRateLimiter.h"

#include <algorithm>
#include <cmath>

namespace tarvox {

void TRateLimiter::TPairState::Reset() {
  std::lock_guard lock(FLock);
  FCap = {};
  FShare = {};
  // No time divided by 1000 gives this value, so the pair's next charge under a total limit counts
  // it as active again.
  FSecond = ~std::uint64_t{0};
}

void TRateLimiter::SetLimits(std::uint64_t APairBytesPerSecond,
                             std::uint64_t ATotalBytesPerSecond) {
  FPairLimit.store(APairBytesPerSecond, std::memory_order_relaxed);
  FTotalLimit.store(ATotalBytesPerSecond, std::memory_order_relaxed);
}

double TRateLimiter::Burst(double ARate) {
  return std::max(kMinBurstBytes, ARate * static_cast<double>(kBurstMs) / 1000.0);
}

// A bucket starts full; a clock that steps back adds nothing.
void TRateLimiter::Refill(TBucket& ABucket, double ARate, std::uint64_t ANowMs) {
  if (!ABucket.Started) {
    ABucket = {Burst(ARate), ANowMs, true};
    return;
  }
  if (ANowMs > ABucket.Last) {
    const double earned = static_cast<double>(ANowMs - ABucket.Last) * ARate / 1000.0;
    // The cap keeps a long idle time from being saved up beyond one burst.
    ABucket.Tokens = std::min(Burst(ARate), ABucket.Tokens + earned);
    ABucket.Last = ANowMs;
  }
}

// A debt of 5000 bytes at 10000 bytes per second asks for 500 ms, cut to kMaxPauseMs if that is
// less.
unsigned TRateLimiter::PauseFor(const TBucket& ABucket, double ARate) {
  if (ABucket.Tokens >= 0 || ARate <= 0) return 0;
  return static_cast<unsigned>(
      std::min<double>(kMaxPauseMs, std::ceil(-ABucket.Tokens * 1000.0 / ARate)));
}

// The caller holds FTotalLock. A pair counts once per second, at its first charge. The larger of
// this second's and the last second's count is used, because a new second starts from zero: with
// 40 pairs before and 3 so far, the answer is 40.
std::size_t TRateLimiter::CountActive(TPairState& APair, std::uint64_t ANowMs) {
  const std::uint64_t second = ANowMs / 1000;
  if (second != FSecond) {
    FActiveBefore = second == FSecond + 1 ? FActiveNow : 0;
    FActiveNow = 0;
    FSecond = second;
  }
  if (APair.FSecond != second) {
    APair.FSecond = second;
    ++FActiveNow;
  }
  return std::max<std::size_t>(1, std::max(FActiveNow, FActiveBefore));
}

unsigned TRateLimiter::Charge(TPairState& APair, std::size_t ABytes, std::uint64_t ANowMs) {
  const auto pairLimit = static_cast<double>(PairLimit());
  const auto totalLimit = static_cast<double>(TotalLimit());
  // A limit of 0 means unlimited.
  if (pairLimit <= 0 && totalLimit <= 0) return 0;
  const auto bytes = static_cast<double>(ABytes);
  std::lock_guard pairLock(APair.FLock);
  unsigned pause = 0;
  if (pairLimit > 0) {
    Refill(APair.FCap, pairLimit, ANowMs);
    APair.FCap.Tokens -= bytes;
    pause = PauseFor(APair.FCap, pairLimit);
  }
  if (totalLimit > 0) {
    std::size_t active = 1;
    bool overTotal = false;
    {
      std::lock_guard totalLock(FTotalLock);
      active = CountActive(APair, ANowMs);
      Refill(FTotal, totalLimit, ANowMs);
      FTotal.Tokens -= bytes;
      overTotal = FTotal.Tokens < 0;
    }
    // A total of 1000000 with 4 active pairs gives each 250000 bytes per second.
    const double share = totalLimit / static_cast<double>(active);
    Refill(APair.FShare, share, ANowMs);
    APair.FShare.Tokens -= bytes;
    if (overTotal) {
      pause = std::max(pause, PauseFor(APair.FShare, share));
    } else {
      // While the total has room a pair may run beyond its share; it does not save up a debt
      // for that which it would have to pay off once the total fills.
      APair.FShare.Tokens = std::max(APair.FShare.Tokens, -Burst(share));
    }
  }
  return pause;
}

}  // namespace tarvox
