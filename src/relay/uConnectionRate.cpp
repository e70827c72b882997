#include "uConnectionRate.h"

#include <algorithm>
#include <functional>

namespace tarvox {

namespace {

constexpr std::uint64_t kSweepMs = 1000;

}  // namespace

bool TConnectionRate::TryTake(const std::string& AAddress, std::uint64_t ANowMs) {
  const std::uint64_t rate = FPerSecond.load();
  if (rate == 0) return true;
  const double burst = static_cast<double>(rate * kBurstSeconds);
  const auto refilled = [&](const TBucket& ABucket) {
    const double elapsed = static_cast<double>(ANowMs - std::min(ANowMs, ABucket.AtMs));
    return std::min(burst, ABucket.Tokens + elapsed * static_cast<double>(rate) / 1000.0);
  };
  TShard& shard = FShards[std::hash<std::string>{}(AAddress) % kShards];
  std::lock_guard lock(shard.Lock);
  if (ANowMs - std::min(ANowMs, shard.SweptAtMs) >= kSweepMs) {
    shard.SweptAtMs = ANowMs;
    std::erase_if(shard.Buckets,
                  [&](const auto& AEntry) { return refilled(AEntry.second) >= burst; });
  }
  auto [it, fresh] = shard.Buckets.try_emplace(AAddress, TBucket{burst, ANowMs});
  TBucket& bucket = it->second;
  if (!fresh) {
    bucket.Tokens = refilled(bucket);
    bucket.AtMs = ANowMs;
  }
  if (bucket.Tokens < 1) return false;
  bucket.Tokens -= 1;
  return true;
}

std::size_t TConnectionRate::AddressCount() {
  std::size_t count = 0;
  for (TShard& shard : FShards) {
    std::lock_guard lock(shard.Lock);
    count += shard.Buckets.size();
  }
  return count;
}

}  // namespace tarvox
