#pragma once
// The PROXY protocol header that a load balancer in front of the server (or another node of a
// cluster) writes before a connection's own bytes, to pass on the address the connection really
// came from: version 1 (one text line) and version 2 (binary, with type-length-value extensions).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvox {

struct TProxyHeader {
  int Version = 2;  // 1 or 2
  // A health check of the balancer itself (v2 LOCAL, v1 UNKNOWN, or an address family that is not
  // TCP over IP): no addresses; the connection keeps its socket's own.
  bool Local = false;
  std::string SourceAddress;  // text: "192.0.2.1", "2001:db8::1"
  std::uint16_t SourcePort = 0;
  std::string DestinationAddress;
  std::uint16_t DestinationPort = 0;
  std::vector<std::pair<std::uint8_t, std::string>> Tlvs;  // v2 only, in the order sent

  const std::string* FindTlv(std::uint8_t AType) const;
};

// Longest header accepted: a v1 line is at most 107 bytes; a v2 header's addresses and extensions
// are bounded here to 520 bytes (plenty for addresses and a few small extensions).
inline constexpr std::size_t kMaxProxyHeaderSize = 536;

enum class TProxyParse { NeedMore, Invalid, Parsed };

// Looks at the first bytes of a connection: NeedMore while they may still become a header, Invalid
// when they are not one (or a malformed one), Parsed with AConsumed = the header's length.
TProxyParse ParseProxyHeader(std::string_view AData, TProxyHeader& AHeader, std::size_t& AConsumed);
// True when AData agrees with the start of a v1 or v2 signature for as many bytes as it has (at
// least one).
bool LooksLikeProxyHeader(std::string_view AData);
// A v2 header with the PROXY command for TCP over the address family of SourceAddress (which must
// be the same as DestinationAddress's), followed by the extensions. Empty when an address does
// not parse or the header would exceed kMaxProxyHeaderSize.
std::string BuildProxyHeaderV2(const TProxyHeader& AHeader);

}  // namespace tarvox
