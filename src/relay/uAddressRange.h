#pragma once
// An address or a network of addresses, IPv4 or IPv6: "192.0.2.7", "192.0.2.0/24", "2001:db8::1",
// "2001:db8::/32". IPv4 is kept as IPv6 maps it (::ffff:a.b.c.d), so an IPv4 peer that reaches an
// IPv6 socket matches the IPv4 range it belongs to.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvox {

class TAddressRange {
 public:
  using TBytes = std::array<std::uint8_t, 16>;

  // Nothing for text that is no address, no address and prefix length, or has host bits set
  // beyond the prefix ("10.0.0.1/8" is refused: the operator most likely meant something else).
  static std::optional<TAddressRange> Parse(std::string_view AText);
  // An address as 16 bytes (IPv4 mapped); nothing when it is no address.
  static std::optional<TBytes> ParseAddress(std::string_view AText);

  bool Contains(const TBytes& AAddress) const;
  bool Contains(std::string_view AAddress) const;

 private:
  TBytes FNetwork{};
  unsigned FPrefixLength = 128;
};

}  // namespace tarvox
