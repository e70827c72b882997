#include "uOperationsSettings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

namespace tarvox {

namespace {

constexpr std::array<std::string_view, 11> kKeys = {"metrics_address",
                                                    "metrics_port",
                                                    "metrics_allowed_sources",
                                                    "pair_rate_limit",
                                                    "total_rate_limit",
                                                    "proxy_trusted_sources",
                                                    "max_connections_per_address",
                                                    "connection_rate_per_address",
                                                    "admin_tcp_plain_login",
                                                    "admin_tls_certificate",
                                                    "admin_tls_key"};
constexpr std::uint64_t kMaxRateLimit = std::uint64_t{1} << 40;  // 1 TiB/s: "unlimited" in effect

bool RateLimit(const TKeyValueSettings& AValues, std::string_view AKey, std::uint64_t& AValue,
               std::string& AError) {
  if (!AValues.Number(AKey, 0, kMaxRateLimit, AValue, AError)) return false;
  if (AValue != 0 && AValue < TOperationsSettings::kMinRateLimit) {
    AError = std::string(AKey) + ": " + std::to_string(AValue) + " is below the least cap of " +
             std::to_string(TOperationsSettings::kMinRateLimit) + " bytes per second (0: none)";
    return false;
  }
  return true;
}

bool Ranges(const std::vector<std::string>& ATexts, std::string_view AKey,
            std::vector<TAddressRange>& ARanges, std::string& AError) {
  for (const std::string& text : ATexts) {
    auto range = TAddressRange::Parse(text);
    if (!range) {
      AError = std::string(AKey) + ": \"" + text + "\" is no address or network";
      return false;
    }
    ARanges.push_back(*range);
  }
  return true;
}

}  // namespace

std::filesystem::path TOperationsSettings::FilePath(const std::filesystem::path& AHome) {
  return AHome / "settings" / kFileName;
}

bool TOperationsSettings::FromKeyValues(const TKeyValueSettings& AValues,
                                        TOperationsSettings& ASettings, std::string& AError) {
  TOperationsSettings result;
  for (const std::string& key : AValues.Keys()) {
    if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) {
      AError = "unknown key \"" + key + "\"";
      return false;
    }
  }
  result.MetricsAddress = AValues.Text("metrics_address", result.MetricsAddress);
  in_addr v4{};
  if (::inet_pton(AF_INET, result.MetricsAddress.c_str(), &v4) != 1) {
    AError = "metrics_address: \"" + result.MetricsAddress + "\" is no IPv4 address";
    return false;
  }
  std::uint64_t port = 0;
  if (!AValues.Number("metrics_port", 0, std::numeric_limits<std::uint16_t>::max(), port, AError))
    return false;
  result.MetricsPort = static_cast<std::uint16_t>(port);
  if (!RateLimit(AValues, "pair_rate_limit", result.PairRateLimit, AError) ||
      !RateLimit(AValues, "total_rate_limit", result.TotalRateLimit, AError)) {
    return false;
  }
  if (!AValues.Number("max_connections_per_address", 1, std::numeric_limits<std::uint32_t>::max(),
                      result.MaxConnectionsPerAddress, AError) ||
      !AValues.Number("connection_rate_per_address", 0, std::numeric_limits<std::uint32_t>::max(),
                      result.ConnectionRatePerAddress, AError)) {
    return false;
  }
  result.ProxyTrustedSources = AValues.List("proxy_trusted_sources");
  if (!Ranges(result.ProxyTrustedSources, "proxy_trusted_sources", result.ProxyTrustedRanges,
              AError) ||
      !Ranges(AValues.List("metrics_allowed_sources"), "metrics_allowed_sources",
              result.MetricsAllowedRanges, AError)) {
    return false;
  }
  if (!AValues.Flag("admin_tcp_plain_login", result.AdminTcpPlainLogin, AError)) return false;
  result.AdminTlsCertificate = AValues.Text("admin_tls_certificate");
  result.AdminTlsKey = AValues.Text("admin_tls_key");
  if (result.AdminTlsCertificate.empty() != result.AdminTlsKey.empty()) {
    AError = "admin_tls_certificate and admin_tls_key go together";
    return false;
  }
  ASettings = std::move(result);
  return true;
}

bool TOperationsSettings::Load(const std::filesystem::path& AHome, TOperationsSettings& ASettings,
                               std::string& AError) {
  const auto file = FilePath(AHome);
  std::string error;
  const auto values = TKeyValueSettings::Load(file, error);
  if (!values) {
    if (error.empty()) {  // no file: the defaults
      ASettings = TOperationsSettings{};
      return true;
    }
    AError = file.string() + ": " + error;
    return false;
  }
  if (!FromKeyValues(*values, ASettings, error)) {
    AError = file.string() + ": " + error;
    return false;
  }
  return true;
}

bool TOperationsSettings::MetricsReachableFromOutside() const {
  if (MetricsPort == 0) return false;
  const auto address = TAddressRange::ParseAddress(MetricsAddress);
  if (!address) return false;
  static const auto loopback = TAddressRange::Parse("127.0.0.0/8");
  return !loopback->Contains(*address);
}

}  // namespace tarvox
