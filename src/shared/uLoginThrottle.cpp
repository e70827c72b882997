/*
 * Holds one entry per address in a map under a single mutex and turns its failure count into the
 * tick before which the next attempt is refused. Attempt charges a failure at once and Succeeded
 * erases the entry, while Delay only looks. Ticks come from the caller, so stored and passed
 * values must share one clock.
 */
#include "uLoginThrottle.h"

#include <algorithm>
#include <vector>

namespace tarvox {

// With the default options the third failure gives 1000 ms, the fourth 2000, the eighth 32000, and
// the ninth doubles to 64000, which the minimum cuts to 60000.
std::uint64_t TLoginThrottle::DelayAfter(std::uint32_t AFailures) const {
  if (AFailures < FOptions.FreeFailures) return 0;
  std::uint64_t delay = FOptions.FirstDelayMs;
  for (std::uint32_t i = FOptions.FreeFailures; i < AFailures && delay < FOptions.MaxDelayMs; ++i)
    delay *= 2;
  return std::min(delay, FOptions.MaxDelayMs);
}

std::uint64_t TLoginThrottle::Delay(std::string_view AAddress, std::uint64_t ANow) const {
  std::lock_guard lock(FLock);
  auto it = FEntries.find(std::string(AAddress));
  if (it == FEntries.end() || ANow >= it->second.NextAllowed) return 0;
  return it->second.NextAllowed - ANow;
}

std::uint64_t TLoginThrottle::Attempt(std::string_view AAddress, std::uint64_t ANow) {
  std::lock_guard lock(FLock);
  auto it = FEntries.find(std::string(AAddress));
  // The second condition also guards the unsigned subtraction: for a tick earlier than LastAttempt
  // it would wrap to a huge age, but NextAllowed then still lies ahead.
  if (it != FEntries.end() && ANow - it->second.LastAttempt >= FOptions.ForgetAfterMs &&
      ANow >= it->second.NextAllowed) {
    FEntries.erase(it);
    it = FEntries.end();
  }
  if (it == FEntries.end()) {
    if (FEntries.size() >= FOptions.MaxAddresses) Prune(ANow);
    it = FEntries.emplace(std::string(AAddress), TEntry{}).first;
  }
  TEntry& entry = it->second;
  if (ANow < entry.NextAllowed) return entry.NextAllowed - ANow;
  ++entry.Failures;
  entry.LastAttempt = ANow;
  entry.NextAllowed = ANow + DelayAfter(entry.Failures);
  return 0;
}

void TLoginThrottle::Succeeded(std::string_view AAddress) {
  std::lock_guard lock(FLock);
  FEntries.erase(std::string(AAddress));
}

std::size_t TLoginThrottle::TrackedAddresses() const {
  std::lock_guard lock(FLock);
  return FEntries.size();
}

// Drops the forgotten addresses; if that is not enough, the quieter half of the rest.
void TLoginThrottle::Prune(std::uint64_t ANow) {
  std::erase_if(FEntries, [&](const auto& AItem) {
    return ANow - AItem.second.LastAttempt >= FOptions.ForgetAfterMs &&
           ANow >= AItem.second.NextAllowed;
  });
  if (FEntries.size() < FOptions.MaxAddresses) return;
  std::vector<std::uint64_t> stamps;
  stamps.reserve(FEntries.size());
  for (const auto& [address, entry] : FEntries) stamps.push_back(entry.LastAttempt);
  // Stamps 10, 20, 30 and 40 give the cut 30, so only 40 stays; equal stamps go together.
  auto middle = stamps.begin() + static_cast<long>(stamps.size() / 2);
  std::nth_element(stamps.begin(), middle, stamps.end());
  const std::uint64_t cut = *middle;
  std::erase_if(FEntries, [cut](const auto& AItem) { return AItem.second.LastAttempt <= cut; });
}

}  // namespace tarvox
