/*
 * Parses addresses and networks into 16 bytes and a prefix length, and tests whether an address
 * lies inside. Parse and both Contains overloads share this one form, so IPv4 and IPv6 need no
 * separate comparison. A range without a slash keeps the full 128 bits and matches a single
 * address.
 */
#include "uAddressRange.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

namespace tarvox {

namespace {

constexpr unsigned kMappedPrefixBits = 96;  // ::ffff:0:0/96 holds the IPv4 addresses

// The bits of AAddress beyond APrefixLength are zero.
bool HostBitsClear(const TAddressRange::TBytes& AAddress, unsigned APrefixLength) {
  for (unsigned bit = APrefixLength; bit < 128; ++bit) {
    if (AAddress[bit / 8] & (0x80u >> (bit % 8))) return false;
  }
  return true;
}

}  // namespace

std::optional<TAddressRange::TBytes> TAddressRange::ParseAddress(std::string_view AText) {
  const std::string text(AText);
  TBytes bytes{};
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    bytes[10] = bytes[11] = 0xff;
    // s_addr is already in network byte order, so the bytes land in the order they are written.
    std::memcpy(bytes.data() + 12, &v4.s_addr, 4);
    return bytes;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(bytes.data(), v6.s6_addr, 16);
    return bytes;
  }
  return std::nullopt;
}

std::optional<TAddressRange> TAddressRange::Parse(std::string_view AText) {
  const auto slash = AText.find('/');
  const std::string_view addressText = AText.substr(0, slash);
  const auto address = ParseAddress(addressText);
  if (!address) return std::nullopt;
  const bool v4 = addressText.find(':') == std::string_view::npos;
  TAddressRange range;
  range.FNetwork = *address;
  range.FPrefixLength = 128;
  if (slash != std::string_view::npos) {
    const std::string_view lengthText = AText.substr(slash + 1);
    unsigned length = 0;
    const auto [end, error] =
        std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
    // Checking the end refuses trailing text such as "24x", which from_chars would otherwise
    // accept as 24.
    if (error != std::errc() || end != lengthText.data() + lengthText.size() ||
        lengthText.empty() || length > (v4 ? 32u : 128u)) {
      return std::nullopt;
    }
    range.FPrefixLength = v4 ? kMappedPrefixBits + length : length;
    if (!HostBitsClear(range.FNetwork, range.FPrefixLength)) return std::nullopt;
  }
  return range;
}

bool TAddressRange::Contains(const TBytes& AAddress) const {
  const unsigned whole = FPrefixLength / 8;
  if (!std::equal(FNetwork.begin(), FNetwork.begin() + whole, AAddress.begin())) return false;
  const unsigned rest = FPrefixLength % 8;
  // With a prefix of 128, whole is 16, so returning here also keeps the code below from indexing
  // past the array.
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xffu << (8 - rest));
  return (FNetwork[whole] & mask) == (AAddress[whole] & mask);
}

bool TAddressRange::Contains(std::string_view AAddress) const {
  const auto address = ParseAddress(AAddress);
  return address && Contains(*address);
}

}  // namespace tarvox
