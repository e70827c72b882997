#pragma once
// The accept side of node links: a PROXY header is believed when it carries this cluster's link
// signature (uNodeLinkSignature.h) made within the window and its nonce was not accepted before
// (uLinkNonceMemory.h); the relay closes every other header, a replayed one included. No header
// is required: viewers, hosts and consoles still connect directly.
#include <cstdint>
#include <functional>
#include <string>

#include "uLinkNonceMemory.h"
#include "uProxyHeaderPolicy.h"

namespace tarvox {

class TNodeLinkPolicy final : public IProxyHeaderPolicy {
 public:
  // Seconds since the epoch (replaceable by tests).
  using TClock = std::function<std::int64_t()>;
  TNodeLinkPolicy(std::string ASecret, std::int64_t AWindowSeconds, TClock AClock = {});

  bool HeaderRequired(const std::string& APeerIP) const override;
  // Links come from any node's address; only the signature tells them apart.
  bool MayCarryHeader(const std::string&) const override { return true; }
  bool Accept(const std::string& APeerIP, const TProxyHeader& AHeader) const override;

  // Seconds since the epoch by the system clock (links cross machines).
  static std::int64_t SystemSeconds();
  // How many accepted nonces are remembered now.
  std::size_t RememberedNonces() const { return FAccepted.Size(); }

 private:
  const std::string FSecret;
  const std::int64_t FWindowSeconds;
  const TClock FClock;
  // Accepting a header changes what a later one may carry: the same nonce no more.
  mutable TLinkNonceMemory FAccepted;
};

}  // namespace tarvox
