#pragma once
// The signature that makes a PROXY protocol v2 header a node link of this cluster: an extension
// of type kNodeLinkTlv holding the time of signing (8 bytes, big-endian seconds since the epoch),
// a random nonce (16 bytes) and an HMAC-SHA256 under the cluster's link secret over the header's
// addresses, ports, that time and the nonce. A node believes a header only with a valid signature
// made within a small window, and only once: the nonce tells a repeat (uLinkNonceMemory.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "uProxyProtocol.h"

namespace tarvox {

// From the extension range set aside for private use.
inline constexpr std::uint8_t kNodeLinkTlv = 0xE0;
inline constexpr std::size_t kLinkNonceSize = 16;

// What a valid signature tells.
struct TLinkSignature {
  std::int64_t SignedAt = 0;  // seconds since the epoch
  std::string Nonce;
};

// Adds the signature extension to AHeader (whose addresses are set), with a fresh nonce. False
// (and AHeader unsigned) when the system has no random bytes to give.
bool SignLinkHeader(TProxyHeader& AHeader, std::string_view ASecret, std::int64_t ANowSeconds);
// The signature of AHeader when ASecret made it at most AWindowSeconds before or after
// ANowSeconds; std::nullopt otherwise.
std::optional<TLinkSignature> VerifyLinkHeader(const TProxyHeader& AHeader,
                                               std::string_view ASecret, std::int64_t ANowSeconds,
                                               std::int64_t AWindowSeconds);

}  // namespace tarvox
