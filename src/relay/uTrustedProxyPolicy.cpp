/*
 * Answers whether a peer address lies in one of the trusted ranges, working on a snapshot of the
 * list so that a replacement never disturbs a check already running.
 */
#include "uTrustedProxyPolicy.h"

#include <algorithm>

namespace tarvox {

void TTrustedProxyPolicy::SetTrustedSources(std::vector<TAddressRange> ASources) {
  auto sources = std::make_shared<const std::vector<TAddressRange>>(std::move(ASources));
  std::lock_guard lock(FLock);
  FSources = std::move(sources);
}

bool TTrustedProxyPolicy::Trusted(const std::string& APeerIP) const {
  std::shared_ptr<const std::vector<TAddressRange>> sources;
  {
    std::lock_guard lock(FLock);
    sources = FSources;
  }
  if (sources->empty()) return false;
  // An address that does not parse is not trusted.
  const auto address = TAddressRange::ParseAddress(APeerIP);
  return address && std::any_of(sources->begin(), sources->end(), [&](const TAddressRange& ARange) {
           return ARange.Contains(*address);
         });
}

}  // namespace tarvox
