#pragma once
// One entry of the cluster's Internet-ID directory as Redis holds it: the hash under
// "tarvox:id:<ID in upper case>" with f = the holder's machine fingerprint, n = the node's name and
// a = the address the other nodes link to.
#include <optional>
#include <string>
#include <string_view>

#include "uRedisWire.h"

namespace tarvox {

inline constexpr std::string_view kDirectoryKeyPrefix = "tarvox:id:";

struct TDirectoryEntry {
  std::string Fingerprint;
  std::string Node;
  std::string Address;  // host:port of the node's relay for links
};

// The entry of an "HMGET <key> f n a" reply; std::nullopt when there is none.
std::optional<TDirectoryEntry> DirectoryEntryOf(const std::optional<TRedisReply>& AReply);

}  // namespace tarvox
