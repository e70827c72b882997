/*
 * Turns the cluster file into a checked TClusterSettings or an error text. Load reads the file and
 * Parse takes its text; both end in From, which refuses unknown keys, then missing ones, then
 * malformed addresses, and last looks at the secrets and numbers. It stops at the first problem,
 * so AError describes one at a time. Secrets may sit in files of their own, found relative to the
 * settings folder.
 */
#include "uClusterSettings.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <fstream>

namespace tarvox {

namespace {

// From refuses a key that is not in this table, so a new setting must be added here as well as
// read there.
const char* const kKnownKeys[] = {
    "redis",       "redis_password",   "redis_password_file", "node_name",        "node_address",
    "link_secret", "link_secret_file", "book_node",           "directory_expiry", "link_window"};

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
  // Checked before the required keys, so a misspelt "node_nme" is reported as unknown and not as a
  // missing node_name.
  for (const auto& key : ASettings.Keys()) {
    if (std::find(std::begin(kKnownKeys), std::end(kKnownKeys), key) == std::end(kKnownKeys)) {
      AError = "unknown key " + key;
      return std::nullopt;
    }
  }
  TClusterSettings result;
  for (const char* key : {"redis", "node_name", "node_address"}) {
    if (ASettings.Text(key).empty()) {
      AError = std::string(key) + " is missing";
      return std::nullopt;
    }
  }
  auto redis = ParseNetAddress(ASettings.Text("redis"), 6379);
  if (!redis) {
    AError = "redis: not host:port";
    return std::nullopt;
  }
  result.Redis = *redis;
  auto node = ParseNetAddress(ASettings.Text("node_address"), 0);
  boost::system::error_code notAnAddress;
  // Called for its error code alone. When node is empty the code stays clear, so the test below
  // has to look at both.
  if (node) boost::asio::ip::make_address(node->Host, notAnAddress);
  // The other nodes connect to it from their relay threads, which never wait for a name lookup.
  if (!node || notAnAddress) {
    AError = "node_address: not an IP address with a port";
    return std::nullopt;
  }
  result.NodeAddress = *node;
  result.NodeName = ASettings.Text("node_name");
  // Without the key the node names itself, which makes HoldsAddressBooks true.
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
