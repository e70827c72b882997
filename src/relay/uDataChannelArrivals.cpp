#include "uDataChannelArrivals.h"

#include <vector>

namespace tarvox {

TDataChannelArrivals::TWatch::TWatch(std::shared_ptr<TDataChannelArrivals> AArrivals,
                                     std::string AHostId, TWake AWake)
    : FArrivals(std::move(AArrivals)) {
  {
    std::lock_guard lock(FArrivals->FLock);
    if (!FArrivals->FClosed) {
      FEntry = FArrivals->FWatches.emplace(std::move(AHostId), AWake);
      FListed = true;
    }
  }
  if (!FListed) AWake();
}

TDataChannelArrivals::TWatch::~TWatch() {
  if (!FListed) return;
  std::lock_guard lock(FArrivals->FLock);
  FArrivals->FWatches.erase(FEntry);
}

void TDataChannelArrivals::Announce(const std::string& AHostId) {
  // Woken outside the lock: a wake may drop the last reference to its watch.
  std::vector<TWake> wakes;
  {
    std::lock_guard lock(FLock);
    auto [first, last] = FWatches.equal_range(AHostId);
    for (auto it = first; it != last; ++it) wakes.push_back(it->second);
  }
  for (auto& wake : wakes) wake();
}

void TDataChannelArrivals::Close() {
  std::vector<TWake> wakes;
  {
    std::lock_guard lock(FLock);
    FClosed = true;
    for (auto& [id, wake] : FWatches) wakes.push_back(wake);
  }
  for (auto& wake : wakes) wake();
}

std::size_t TDataChannelArrivals::WatchCount() {
  std::lock_guard lock(FLock);
  return FWatches.size();
}

}  // namespace tarvox
