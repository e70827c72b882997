#include "uLinkNonceMemory.h"

namespace tarvox {

TLinkNonceMemory::TLinkNonceMemory(std::int64_t AWindowSeconds) : FWindowSeconds(AWindowSeconds) {}

bool TLinkNonceMemory::Remember(std::string_view ANonce, std::int64_t ASignedAt,
                                std::int64_t ANowSeconds) {
  std::lock_guard lock(FLocker);
  Forget(ANowSeconds);
  auto [at, added] = FNonces.emplace(ANonce);
  if (!added) return false;
  FBySigningTime.emplace(ASignedAt, *at);
  return true;
}

std::size_t TLinkNonceMemory::Size() const {
  std::lock_guard lock(FLocker);
  return FNonces.size();
}

// A signature made before now - window fails the window check on its own: its nonce can go.
void TLinkNonceMemory::Forget(std::int64_t ANowSeconds) {
  const std::int64_t oldestValid = ANowSeconds - FWindowSeconds;
  auto end = FBySigningTime.lower_bound(oldestValid);
  for (auto it = FBySigningTime.begin(); it != end; ++it) FNonces.erase(it->second);
  FBySigningTime.erase(FBySigningTime.begin(), end);
}

}  // namespace tarvox
