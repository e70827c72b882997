#pragma once
// The front proxies this server believes: a PROXY header from one of the trusted sources (the
// operations file's proxy_trusted_sources) gives the connection its client's address; a
// connection from such a source must start with one. Headers from anywhere else are not
// believed. The list may be replaced while connections arrive.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "uAddressRange.h"
#include "uProxyHeaderPolicy.h"

namespace tarvox {

class TTrustedProxyPolicy final : public IProxyHeaderPolicy {
 public:
  void SetTrustedSources(std::vector<TAddressRange> ASources);
  bool Trusted(const std::string& APeerIP) const;

  bool HeaderRequired(const std::string& APeerIP) const override { return Trusted(APeerIP); }
  bool MayCarryHeader(const std::string& APeerIP) const override { return Trusted(APeerIP); }
  bool Accept(const std::string& APeerIP, const TProxyHeader&) const override {
    return Trusted(APeerIP);
  }

 private:
  mutable std::mutex FLock;  // guards FSources (the pointer; the list itself never changes)
  std::shared_ptr<const std::vector<TAddressRange>> FSources =
      std::make_shared<const std::vector<TAddressRange>>();
};

}  // namespace tarvox
