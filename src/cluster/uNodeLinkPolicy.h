#pragma once
// The accept side of node links: a PROXY header is believed when it carries this cluster's link
// signature (uNodeLinkSignature.h) made within the window; the relay closes every other header.
// No header is required: viewers, hosts and consoles still connect directly.
#include <cstdint>
#include <functional>
#include <string>

#include "uProxyHeaderPolicy.h"

namespace tarvox {

class TNodeLinkPolicy final : public IProxyHeaderPolicy {
 public:
  // Seconds since the epoch (replaceable by tests).
  using TClock = std::function<std::int64_t()>;
  TNodeLinkPolicy(std::string ASecret, std::int64_t AWindowSeconds, TClock AClock = {});

  bool HeaderRequired(const std::string& APeerIP) const override;
  bool Accept(const std::string& APeerIP, const TProxyHeader& AHeader) const override;

  // Seconds since the epoch by the system clock (links cross machines).
  static std::int64_t SystemSeconds();

 private:
  const std::string FSecret;
  const std::int64_t FWindowSeconds;
  const TClock FClock;
};

}  // namespace tarvox
