#include "uClusterSettings.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <fstream>

namespace tarvox {

namespace {

const char* const kKnownKeys[] = {"redis",
                                  "redis_password",
                                  "redis_password_file",
                                  "redis_sentinels",
                                  "redis_master_name",
                                  "redis_sentinel_password",
                                  "redis_sentinel_password_file",
                                  "node_name",
                                  "node_address",
                                  "link_secret",
                                  "link_secret_file",
                                  "book_node",
                                  "directory_expiry",
                                  "link_window"};

constexpr std::uint16_t kRedisPort = 6379;
constexpr std::uint16_t kSentinelPort = 26379;

// "a:1, b:2 c" (commas and/or blanks between entries); false with AError at the first bad one.
bool ParseSentinels(std::string_view AText, std::vector<TNetAddress>& ASentinels,
                    std::string& AError) {
  std::size_t at = 0;
  while (at < AText.size()) {
    const auto start = AText.find_first_not_of(", \t", at);
    if (start == std::string_view::npos) break;
    auto end = AText.find_first_of(", \t", start);
    if (end == std::string_view::npos) end = AText.size();
    const auto entry = AText.substr(start, end - start);
    auto address = ParseNetAddress(entry, kSentinelPort);
    if (!address) {
      AError = "redis_sentinels: " + std::string(entry) + " is not host:port";
      return false;
    }
    ASentinels.push_back(*address);
    at = end;
  }
  if (ASentinels.empty()) {
    AError = "redis_sentinels: no sentinel named";
    return false;
  }
  return true;
}

// The value of AKey, or the first line of the file named by AKey_file; false with AError when
// both are given or the file cannot be read.
bool SecretValue(const TKeyValueSettings& ASettings, const std::string& AKey,
                 const std::filesystem::path& AFolder, std::string& AValue, std::string& AError) {
  const std::string fileKey = AKey + "_file";
  if (ASettings.Has(AKey) && ASettings.Has(fileKey)) {
    AError = AKey + " and " + fileKey + " are both given";
    return false;
  }
  if (!ASettings.Has(fileKey)) {
    AValue = ASettings.Text(AKey);
    return true;
  }
  std::filesystem::path file = ASettings.Text(fileKey);
  if (file.is_relative()) file = AFolder / file;
  std::ifstream in(file, std::ios::binary);
  // An empty file fails here too, since getline then extracts nothing; a file whose first line is
  // blank passes and gives an empty value.
  if (!in || !std::getline(in, AValue)) {
    AError = fileKey + ": cannot read " + file.string();
    return false;
  }
  // The file is opened in binary mode, so a line ending in CR LF still carries its CR, which would
  // otherwise become part of the secret.
  if (!AValue.empty() && AValue.back() == '\r') AValue.pop_back();
  return true;
}

}  // namespace

// Brackets settle where the host ends; without them the number of colons decides. The host is not
// checked to be an address or a resolvable name, so a caller that needs an IP address must test
// it.
std::optional<TNetAddress> ParseNetAddress(std::string_view AText, std::uint16_t ADefaultPort) {
  TNetAddress address;
  std::string_view port;
  bool hasPort = false;
  if (!AText.empty() && AText.front() == '[') {
    const auto close = AText.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    address.Host = AText.substr(1, close - 1);
    std::string_view rest = AText.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      hasPort = true;
    }
  } else {
    const auto colon = AText.rfind(':');
    if (colon != std::string_view::npos && AText.find(':') != colon) {
      address.Host = AText;  // a bare IPv6 address
    } else if (colon != std::string_view::npos) {
      address.Host = AText.substr(0, colon);
      port = AText.substr(colon + 1);
      hasPort = true;
    } else {
      address.Host = AText;
    }
  }
  if (address.Host.empty()) return std::nullopt;
  address.Port = ADefaultPort;
  if (hasPort) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first non-digit, so the end check refuses "70x". An empty port, as
    // in "host:", fails through ec, and 65536 is caught before the cast could turn it into 0.
    if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535)
      return std::nullopt;
    address.Port = static_cast<std::uint16_t>(value);
  }
  // Reached with 0 when the text has no port and the caller passed 0 as the default, which is how
  // a caller makes the port mandatory.
  if (address.Port == 0) return std::nullopt;
  return address;
}

std::string NetAddressText(const TNetAddress& AAddress) {
  const bool v6 = AAddress.Host.find(':') != std::string::npos;
  return (v6 ? "[" + AAddress.Host + "]" : AAddress.Host) + ":" + std::to_string(AAddress.Port);
}

std::filesystem::path TClusterSettings::FileOf(const std::filesystem::path& AHome) {
  return AHome / "settings" / "cluster";
}

std::optional<TClusterSettings> TClusterSettings::Load(const std::filesystem::path& AHome,
                                                       std::string& AError) {
  AError.clear();
  auto settings = TKeyValueSettings::Load(FileOf(AHome), AError);
  if (!settings) return std::nullopt;
  if (!AError.empty()) return std::nullopt;
  return From(*settings, FileOf(AHome).parent_path(), AError);
}

std::optional<TClusterSettings> TClusterSettings::Parse(std::string_view AText,
                                                        const std::filesystem::path& AFolder,
                                                        std::string& AError) {
  AError.clear();
  TKeyValueSettings settings;
  if (!settings.Parse(AText, AError)) return std::nullopt;
  return From(settings, AFolder, AError);
}

std::optional<TClusterSettings> TClusterSettings::From(const TKeyValueSettings& ASettings,
                                                       const std::filesystem::path& AFolder,
                                                       std::string& AError) {
  AError.clear();
  for (const auto& key : ASettings.Keys()) {
    if (std::find(std::begin(kKnownKeys), std::end(kKnownKeys), key) == std::end(kKnownKeys)) {
      AError = "unknown key " + key;
      return std::nullopt;
    }
  }
  TClusterSettings result;
  const bool sentinels = ASettings.Has("redis_sentinels");
  if (sentinels && ASettings.Has("redis")) {
    AError = "redis and redis_sentinels are both given";
    return std::nullopt;
  }
  for (const char* key : {sentinels ? "redis_master_name" : "redis", "node_name", "node_address"}) {
    if (ASettings.Text(key).empty()) {
      AError = std::string(key) + " is missing";
      return std::nullopt;
    }
  }
  if (sentinels) {
    if (!ParseSentinels(ASettings.Text("redis_sentinels"), result.RedisSentinels, AError))
      return std::nullopt;
    result.RedisMasterName = ASettings.Text("redis_master_name");
    if (!SecretValue(ASettings, "redis_sentinel_password", AFolder, result.RedisSentinelPassword,
                     AError)) {
      return std::nullopt;
    }
  } else {
    for (const char* key :
         {"redis_master_name", "redis_sentinel_password", "redis_sentinel_password_file"}) {
      if (ASettings.Has(key)) {
        AError = std::string(key) + " needs redis_sentinels";
        return std::nullopt;
      }
    }
    auto redis = ParseNetAddress(ASettings.Text("redis"), kRedisPort);
    if (!redis) {
      AError = "redis: not host:port";
      return std::nullopt;
    }
    result.Redis = *redis;
  }
  auto node = ParseNetAddress(ASettings.Text("node_address"), 0);
  boost::system::error_code notAnAddress;
  if (node) boost::asio::ip::make_address(node->Host, notAnAddress);
  // The other nodes connect to it from their relay threads, which never wait for a name lookup.
  if (!node || notAnAddress) {
    AError = "node_address: not an IP address with a port";
    return std::nullopt;
  }
  result.NodeAddress = *node;
  result.NodeName = ASettings.Text("node_name");
  result.BookNode = ASettings.Text("book_node", result.NodeName);
  if (!SecretValue(ASettings, "redis_password", AFolder, result.RedisPassword, AError) ||
      !SecretValue(ASettings, "link_secret", AFolder, result.LinkSecret, AError)) {
    return std::nullopt;
  }
  // A short secret would let a guessed signature open a link into this node.
  if (result.LinkSecret.size() < 16) {
    AError = "link_secret: at least 16 characters are needed";
    return std::nullopt;
  }
  if (!ASettings.Number("directory_expiry", 2, 3600, result.DirectoryExpirySeconds, AError) ||
      !ASettings.Number("link_window", 1, 3600, result.LinkWindowSeconds, AError)) {
    return std::nullopt;
  }
  return result;
}

}  // namespace tarvox
