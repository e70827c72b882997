/*
 * Each watch counts its own arrivals under the one lock of the arrivals object, so an announcement
 * made before the wait begins is still seen by it.
 */
#include "uDataChannelArrivals.h"

#include <algorithm>

namespace tarvox {

TDataChannelArrivals::TWatch::TWatch(TDataChannelArrivals& AArrivals, std::string AHostId)
    : FArrivals(AArrivals), FHostId(std::move(AHostId)) {
  std::lock_guard lock(FArrivals.FLock);
  FArrivals.FWatches.emplace(FHostId, this);
}

TDataChannelArrivals::TWatch::~TWatch() {
  std::lock_guard lock(FArrivals.FLock);
  auto [first, last] = FArrivals.FWatches.equal_range(FHostId);
  // Several viewers may watch the same host, so only the entry that points to this watch goes.
  for (auto it = first; it != last; ++it) {
    if (it->second == this) {
      FArrivals.FWatches.erase(it);
      break;
    }
  }
}

bool TDataChannelArrivals::TWatch::WaitUntil(std::chrono::steady_clock::time_point ADeadline) {
  std::unique_lock lock(FArrivals.FLock);
  FWake.wait_until(lock, ADeadline, [&] { return FArrived != FSeen || FArrivals.FClosed; });
  const bool arrived = FArrived != FSeen;
  // Arrivals between two calls merge: with FSeen 1 and FArrived 3 this call returns true and the
  // next one waits again.
  FSeen = FArrived;
  return arrived;
}

void TDataChannelArrivals::Announce(const std::string& AHostId) {
  std::lock_guard lock(FLock);
  auto [first, last] = FWatches.equal_range(AHostId);
  for (auto it = first; it != last; ++it) {
    ++it->second->FArrived;
    it->second->FWake.notify_one();
  }
}

void TDataChannelArrivals::Close() {
  std::lock_guard lock(FLock);
  // Stays set, so a later wait returns at once, true only for an arrival not yet seen.
  FClosed = true;
  for (auto& [id, watch] : FWatches) watch->FWake.notify_one();
}

std::size_t TDataChannelArrivals::WatchCount() {
  std::lock_guard lock(FLock);
  return FWatches.size();
}

}  // namespace tarvox
