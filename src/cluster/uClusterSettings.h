#pragma once
// The settings of one node of a cluster, from <home>/settings/cluster (key = value lines). No
// file: the server runs alone. Keys:
//   redis = host:port                 the shared directory (port 6379 when left out)
//   redis_password / redis_password_file
//   redis_sentinels = host:port, ...  instead of redis: the sentinels that name the primary
//                                     (port 26379 when left out)
//   redis_master_name = name          the primary's name at the sentinels (with redis_sentinels)
//   redis_sentinel_password / redis_sentinel_password_file
//   node_name = text                  this node's name, unique in the cluster
//   node_address = ip:port            where the other nodes reach this node's relay port
//   link_secret / link_secret_file    the secret that signs node links
//   book_node = name                  the node that holds the address books (default: this one)
//   directory_expiry = seconds        how long a node's entry outlives its last renewal (90)
//   link_window = seconds             how old a link's signature may be (30)
// A *_file key names a file whose first line is the value (relative: to the settings folder).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uKeyValueSettings.h"

namespace tarvox {

struct TNetAddress {
  std::string Host;
  std::uint16_t Port = 0;
};

// "host:port", "[v6]:port" or "host" with ADefaultPort; std::nullopt when it is not one.
std::optional<TNetAddress> ParseNetAddress(std::string_view AText, std::uint16_t ADefaultPort);

std::string NetAddressText(const TNetAddress& AAddress);

struct TClusterSettings {
  TNetAddress Redis;  // unset (no host) when the sentinels name the primary
  std::string RedisPassword;
  std::vector<TNetAddress> RedisSentinels;
  std::string RedisMasterName;
  std::string RedisSentinelPassword;
  std::string NodeName;
  TNetAddress NodeAddress;
  std::string LinkSecret;
  std::string BookNode;
  std::uint64_t DirectoryExpirySeconds = 90;
  std::uint64_t LinkWindowSeconds = 30;

  // The file's path under a program folder.
  static std::filesystem::path FileOf(const std::filesystem::path& AHome);
  // Reads <AHome>/settings/cluster. std::nullopt with AError empty: no file (the server runs
  // alone); std::nullopt with AError set: the file is wrong (AError says where).
  static std::optional<TClusterSettings> Load(const std::filesystem::path& AHome,
                                              std::string& AError);
  // The same from the file's text; ASettingsFolder resolves *_file keys.
  static std::optional<TClusterSettings> Parse(std::string_view AText,
                                               const std::filesystem::path& ASettingsFolder,
                                               std::string& AError);
  static std::optional<TClusterSettings> From(const TKeyValueSettings& ASettings,
                                              const std::filesystem::path& ASettingsFolder,
                                              std::string& AError);
  bool HoldsAddressBooks() const { return BookNode == NodeName; }
};

}  // namespace tarvox
