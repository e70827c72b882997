/*
 * Keeps a failure count and a next permitted time for each address under one lock. Delay either
 * returns a wait or gives the address's turn to the caller, and Failed or Succeeded must then end
 * that turn. Every access through EntryFor, a refused attempt included, renews the time by which
 * entries are forgotten.
 */
#include "uAdminLoginThrottle.h"

#include <algorithm>

namespace tarvox {

std::uint64_t TAdminLoginThrottle::DelayAfter(unsigned AFailures) {
  if (AFailures < kFreeFailures) return 0;
  // The 3rd failure gives 1000 << 0 = 1000 ms, the 8th 32000, and the 9th 64000, cut to 60000. The
  // limit of 16 keeps the shift within 64 bits.
  const unsigned Doublings = std::min(AFailures - kFreeFailures, 16u);
  return std::min(kFirstDelayMs << Doublings, kMaxDelayMs);
}

TAdminLoginThrottle::TEntry& TAdminLoginThrottle::EntryFor(const std::string& AAddress,
                                                           std::uint64_t ANow) {
  auto It = FEntries.find(AAddress);
  if (It == FEntries.end()) {
    MakeRoom(ANow);
    It = FEntries.emplace(AAddress, TEntry{}).first;
  } else if (!It->second.Evaluating && ANow > It->second.LastSeen + kForgetAfterMs) {
    It->second = TEntry{};
  }
  It->second.LastSeen = std::max(It->second.LastSeen, ANow);
  return It->second;
}

void TAdminLoginThrottle::MakeRoom(std::uint64_t ANow) {
  if (FEntries.size() < kMaxAddresses) return;
  std::erase_if(FEntries, [ANow](const auto& AItem) {
    // Compared this way round: threads may report times a little out of order.
    return !AItem.second.Evaluating && ANow > AItem.second.LastSeen + kForgetAfterMs;
  });
  if (FEntries.size() < kMaxAddresses) return;
  auto Quietest = FEntries.end();
  for (auto It = FEntries.begin(); It != FEntries.end(); ++It) {
    // An entry whose turn is taken must stay, or a second attempt could start beside the first.
    if (It->second.Evaluating) continue;
    if (Quietest == FEntries.end() || It->second.LastSeen < Quietest->second.LastSeen)
      Quietest = It;
  }
  if (Quietest != FEntries.end()) FEntries.erase(Quietest);
}

std::uint64_t TAdminLoginThrottle::Delay(const std::string& AAddress, std::uint64_t ANow) {
  std::lock_guard Lock(FLocker);
  TEntry& Entry = EntryFor(AAddress, ANow);
  if (Entry.Evaluating) return kTurnTakenMs;
  if (Entry.NextAttempt > ANow) return Entry.NextAttempt - ANow;
  Entry.Evaluating = true;
  return 0;
}

void TAdminLoginThrottle::Failed(const std::string& AAddress, std::uint64_t ANow) {
  std::lock_guard Lock(FLocker);
  TEntry& Entry = EntryFor(AAddress, ANow);
  Entry.Evaluating = false;
  // Stops the count from wrapping to 0, which would bring back the free failures.
  Entry.Failures = std::min(Entry.Failures + 1, 1000u);
  Entry.NextAttempt = ANow + DelayAfter(Entry.Failures);
}

void TAdminLoginThrottle::Succeeded(const std::string& AAddress) {
  std::lock_guard Lock(FLocker);
  FEntries.erase(AAddress);
}

std::size_t TAdminLoginThrottle::AddressCount() {
  std::lock_guard Lock(FLocker);
  return FEntries.size();
}

}  // namespace tarvox
