#pragma once
// The signature that makes a PROXY protocol v2 header a node link of this cluster: an extension
// of type kNodeLinkTlv holding the time of signing (8 bytes, big-endian seconds since the epoch)
// and an HMAC-SHA256 under the cluster's link secret over the header's addresses, ports and that
// time. A node believes a header only with a valid signature made within a small window.
#include <cstdint>
#include <string_view>

#include "uProxyProtocol.h"

namespace tarvox {

// From the extension range set aside for private use.
inline constexpr std::uint8_t kNodeLinkTlv = 0xE0;

// Adds the signature extension to AHeader (whose addresses are set).
void SignLinkHeader(TProxyHeader& AHeader, std::string_view ASecret, std::int64_t ANowSeconds);
// True when AHeader carries a signature by ASecret made at most AWindowSeconds before or after
// ANowSeconds.
bool VerifyLinkHeader(const TProxyHeader& AHeader, std::string_view ASecret,
                      std::int64_t ANowSeconds, std::int64_t AWindowSeconds);

}  // namespace tarvox
