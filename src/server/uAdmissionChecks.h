#pragma once
// The admission checks the relay asks for: the IP filter for every new connection, and the PIN and
// permission-based access for every host's and viewer's hello.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvox {

inline constexpr std::int32_t kFilterWhiteList = 1;
inline constexpr std::int32_t kFilterBlackList = 2;

// The IP filter. "127.0.0.1" and "localhost" are always allowed; any other text that is no dotted
// IPv4 address is refused. Black list (kind 2): allowed unless an entry matches; white list
// (kind 1): refused unless an entry matches; any other kind: refused. An entry is one address, or
// the first and last address of an inclusive range joined by ";"; the first match decides.
bool IsAddressAllowed(std::string_view AAddress, std::int32_t AFilterKind,
                      const std::vector<std::string>& AWhiteList,
                      const std::vector<std::string>& ABlackList);

// A dotted IPv4 address in host byte order; false for anything else.
bool ParseIPv4(std::string_view AText, std::uint32_t& AValue);

// True when APinHash is the SHA-512 text of APin, letter case ignored.
bool IsPinHashValid(std::string_view APinHash, std::string_view APin);

}  // namespace tarvox
