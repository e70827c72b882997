#pragma once
// New connections a source address may open, as a token bucket per address: a burst of ten
// seconds' worth, refilled at the rate. Checked for every accepted socket before anything else is
// done with it, on every I/O thread at once, so the table is split into shards with a lock each.
// Only addresses whose bucket is not full again have an entry (swept now and then), so the table
// holds the addresses that connected within the last ten seconds.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarvox {

class TConnectionRate {
 public:
  // The bucket holds this many seconds of the rate.
  static constexpr std::uint64_t kBurstSeconds = 10;

  // APerSecond 0: no limit.
  explicit TConnectionRate(std::uint64_t APerSecond = 0) : FPerSecond(APerSecond) {}
  // Applies to every address from now on (buckets refill at the new rate).
  void SetRate(std::uint64_t APerSecond) { FPerSecond = APerSecond; }
  std::uint64_t Rate() const { return FPerSecond.load(); }

  // Takes a token of AAddress's bucket at ANowMs; false when it is empty. Thread-safe.
  bool TryTake(const std::string& AAddress, std::uint64_t ANowMs);
  // Addresses with an entry (for tests and the memory bound).
  std::size_t AddressCount();

 private:
  struct TBucket {
    double Tokens = 0;
    std::uint64_t AtMs = 0;
  };
  struct TShard {
    std::mutex Lock;
    std::unordered_map<std::string, TBucket> Buckets;
    std::uint64_t SweptAtMs = 0;
  };
  static constexpr std::size_t kShards = 16;

  std::atomic<std::uint64_t> FPerSecond;
  std::array<TShard, kShards> FShards;
};

}  // namespace tarvox
