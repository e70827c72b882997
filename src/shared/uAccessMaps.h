#pragma once
// The names of the access-mask bits for each kind of secured object, in the order the
// permission editor shows them. The first item of every map is its "All access" item.
#include <cstdint>
#include <string>
#include <vector>

namespace tarvox {

// Rights on address books, their groups and connections.
inline constexpr std::uint64_t kAccessModify = 1;
inline constexpr std::uint64_t kAccessRead = 2;
// Remote-access rights on a connection (what a user may do to the remote computer).
inline constexpr std::uint64_t kRAccessRemoteControl = 1;
inline constexpr std::uint64_t kRAccessViewOnly = 2;
inline constexpr std::uint64_t kRAccessFileTransfer = 4;
inline constexpr std::uint64_t kRAccessRedirect = 8;
inline constexpr std::uint64_t kRAccessRemoteAccessFeatures = 16;
inline constexpr std::uint64_t kRAccessCommunicationFeatures = 32;
inline constexpr std::uint64_t kRAccessPowerControl = 128;
inline constexpr std::uint64_t kRAccessRemoteUpgrade = 256;
inline constexpr std::uint64_t kRAccessRemoteSettings = 512;
// Reaching hosts through the relay.
inline constexpr std::uint64_t kAccessIdTransport = 1;

struct TMyAccessMapItem {
  std::uint64_t AccessMask = 0;
  std::string Name;           // English caption
  std::string LngIdentifier;  // key of the translated caption in the language files
};

using TMyAccessMap = std::vector<TMyAccessMapItem>;

class TMyAccessMaps {
 public:
  TMyAccessMaps() = delete;
  // The maps as built: "All access" carries mask 0 in the first four maps and 1 in the last.
  static const TMyAccessMap& AddressBookMap();
  static const TMyAccessMap& AddressBookGroupMap();
  static const TMyAccessMap& AddressBookConnectionMap();
  static const TMyAccessMap& RemoteAccessMap();
  static const TMyAccessMap& IdTransportMap();
  // Sets the first item of every map to the OR of all masks of that map. The console calls it
  // once at start-up, before other threads read the maps; the server uses the maps as built.
  static void CorrectMaps();
};

}  // namespace tarvox
