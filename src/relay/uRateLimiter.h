#pragma once
// Bandwidth caps of the relay: one per pair (both directions together) and one on everything the
// relay moves, in bytes per second (0: none). Token buckets that may run into debt: bytes already
// read are never refused or cut, the sender is paused for as long as its debt takes to pay off,
// the same way the back-pressure pauses it, so nothing is dropped.
//
// Fair share of the total: while the relay is over its total cap, a pair is held to the total
// divided by the pairs that moved bytes within the last second. A pair that stays below that share
// is never paused for the total's sake, however greedy the others are.
//
// Time is a parameter (milliseconds of the tick source), so tests drive it. With both caps 0 a
// charge is two relaxed loads; otherwise a pair's own lock and, with a total cap, a short lock of
// the shared bucket.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tarvox {

class TRateLimiter {
 public:
  // The bytes a bucket may save up: this many milliseconds of its rate, at least kMinBurstBytes.
  static constexpr std::uint64_t kBurstMs = 100;
  static constexpr double kMinBurstBytes = 16384;
  // The longest pause: a sender paused longer would be taken for a silent connection (35 s) and
  // closed. A debt larger than that is paid off over several pauses, one read apart, so a pair
  // whose cap or share is below about a read (128 KiB) per pause moves a little more than it.
  static constexpr unsigned kMaxPauseMs = 5000;

  // The state of one pair, kept by its viewer connection; Reset when the object serves anew.
  class TPairState {
   public:
    void Reset();

   private:
    friend class TRateLimiter;
    struct TBucket {
      double Tokens = 0;
      std::uint64_t Last = 0;
      bool Started = false;
    };
    std::mutex FLock;
    TBucket FCap;                               // the pair's own cap
    TBucket FShare;                             // its fair share of the total
    std::uint64_t FSecond = ~std::uint64_t{0};  // the last second it was counted active in
  };

  // Takes effect with the next charge of every pair.
  void SetLimits(std::uint64_t APairBytesPerSecond, std::uint64_t ATotalBytesPerSecond);
  std::uint64_t PairLimit() const { return FPairLimit.load(std::memory_order_relaxed); }
  std::uint64_t TotalLimit() const { return FTotalLimit.load(std::memory_order_relaxed); }

  // The pair moved ABytes at ANowMs: how long its sender pauses now (ms; 0: not at all).
  unsigned Charge(TPairState& APair, std::size_t ABytes, std::uint64_t ANowMs);

 private:
  using TBucket = TPairState::TBucket;
  static void Refill(TBucket& ABucket, double ARate, std::uint64_t ANowMs);
  static unsigned PauseFor(const TBucket& ABucket, double ARate);
  static double Burst(double ARate);
  // Counts APair active in ANowMs's second; the pairs active now or in the second before.
  std::size_t CountActive(TPairState& APair, std::uint64_t ANowMs);

  std::atomic<std::uint64_t> FPairLimit{0};
  std::atomic<std::uint64_t> FTotalLimit{0};

  std::mutex FTotalLock;  // guards the members below
  TBucket FTotal;
  std::uint64_t FSecond = 0;
  std::size_t FActiveNow = 0;
  std::size_t FActiveBefore = 0;
};

}  // namespace tarvox
