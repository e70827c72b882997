#include "uPerAddressLimit.h"

namespace tarvox {

bool TPerAddressLimit::TryAcquire(const std::string& AAddress) {
  std::lock_guard lock(FLocker);
  const std::size_t limit = FLimit.load();
  auto it = FCounts.find(AAddress);
  if (it == FCounts.end()) {
    if (limit == 0) return false;
    FCounts.emplace(AAddress, 1);
    return true;
  }
  if (it->second >= limit) return false;
  ++it->second;
  return true;
}

void TPerAddressLimit::Release(const std::string& AAddress) {
  std::lock_guard lock(FLocker);
  auto it = FCounts.find(AAddress);
  // A release without an entry is ignored, so a count cannot wrap below zero.
  if (it == FCounts.end()) return;
  if (--it->second == 0) FCounts.erase(it);
}

std::size_t TPerAddressLimit::CountOf(const std::string& AAddress) const {
  std::lock_guard lock(FLocker);
  auto it = FCounts.find(AAddress);
  return it == FCounts.end() ? 0 : it->second;
}

std::size_t TPerAddressLimit::AddressCount() const {
  std::lock_guard lock(FLocker);
  return FCounts.size();
}

}  // namespace tarvox
