/*
 * Decides whether a PROXY header counts as a node link: its signature is verified, then its nonce
 * is remembered, both against one reading of the clock.
 */
#include "uNodeLinkPolicy.h"

#include <chrono>

#include "uNodeLinkSignature.h"

namespace tarvox {

TNodeLinkPolicy::TNodeLinkPolicy(std::string ASecret, std::int64_t AWindowSeconds, TClock AClock)
    : FSecret(std::move(ASecret)),
      FWindowSeconds(AWindowSeconds),
      FClock(AClock ? std::move(AClock) : TClock(&SystemSeconds)),
      FAccepted(AWindowSeconds) {}

std::int64_t TNodeLinkPolicy::SystemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool TNodeLinkPolicy::HeaderRequired(const std::string&) const { return false; }

bool TNodeLinkPolicy::Accept(const std::string&, const TProxyHeader& AHeader) const {
  const std::int64_t now = FClock();
  const auto signature = VerifyLinkHeader(AHeader, FSecret, now, FWindowSeconds);
  // The && keeps an empty signature from being read; a valid one still fails when Remember already
  // holds its nonce.
  return signature && FAccepted.Remember(signature->Nonce, signature->SignedAt, now);
}

}  // namespace tarvox
