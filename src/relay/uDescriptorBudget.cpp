#include "uDescriptorBudget.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>

#include "uTickSource.h"

namespace tarvox {

namespace {

// The process's other descriptors change slowly (a log file, an administration session); near
// the limit they are counted again more often.
constexpr std::uint64_t kMeasureFarMs = 5000;
constexpr std::uint64_t kMeasureNearMs = 250;

std::optional<std::size_t> ProcessLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::optional<std::size_t> ProcessOpenNow() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return std::nullopt;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(folder);
  return count > 0 ? count - 1 : 0;  // the folder's own descriptor
}

}  // namespace

TDescriptorBudget::TDescriptorBudget()
    : TDescriptorBudget(TSources{ProcessLimit, ProcessOpenNow}) {}

TDescriptorBudget::TDescriptorBudget(TSources ASources) : FSources(std::move(ASources)) {}

std::size_t TDescriptorBudget::ReserveFor(std::size_t ALimit) {
  // What each reserve serves is bounded on its own, whatever the limit: the last one a few dozen
  // consoles, scrapes and files and the Redis connections, the one before it the data channels of
  // the viewers waiting at one moment. 256 each keeps both while a 20,000 limit still gives the
  // relay 97 % of it (several nodes on one machine each hold their share up to that).
  return std::clamp<std::size_t>(ALimit / 16, 32, 256);
}

TDescriptorBudget::TZone TDescriptorBudget::ZoneFor(std::size_t AHeld) {
  const auto limit = FSources.Limit();
  if (!limit) return TZone::Open;
  const std::size_t reserve = ReserveFor(*limit);
  const auto now = TTickSource::Now();
  std::lock_guard lock(FLock);
  const auto freeWith = [&](std::size_t AOthers) {
    const std::size_t used = AOthers + AHeld;
    return used >= *limit ? 0 : *limit - used;
  };
  const bool near = !FOthers || freeWith(*FOthers) <= 4 * reserve;
  if (!FOthers || now - FMeasuredAt >= (near ? kMeasureNearMs : kMeasureFarMs)) {
    const auto open = FSources.OpenNow();
    if (!open) return TZone::Full;  // not even a descriptor to count them with
    FOthers = *open > AHeld ? *open - AHeld : 0;
    FMeasuredAt = now;
  }
  const std::size_t left = freeWith(*FOthers);
  if (left <= reserve) return TZone::Full;
  if (left <= 2 * reserve) return TZone::Reserve;
  return TZone::Open;
}

}  // namespace tarvox
