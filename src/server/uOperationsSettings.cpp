#include "uOperationsSettings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

namespace tarvox {

namespace {

using TSettings = TOperationsSettings;
constexpr std::uint64_t kMaxRateLimit = std::uint64_t{1} << 40;  // 1 TiB/s: "unlimited" in effect

// 0 means no cap and skips the lower bound: 0 passes, 65535 is refused, 65536 passes.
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

// How one key is read into the settings: false with AError when its value is out of place.
using TReader = bool (*)(const TKeyValueSettings& AValues, std::string_view AKey,
                         TSettings& ASettings, std::string& AError);

template <std::string TSettings::*AMember>
bool TextOf(const TKeyValueSettings& AValues, std::string_view AKey, TSettings& ASettings,
            std::string&) {
  ASettings.*AMember = AValues.Text(AKey, ASettings.*AMember);
  return true;
}

template <std::uint64_t TSettings::*AMember, std::uint64_t AMin>
bool CountOf(const TKeyValueSettings& AValues, std::string_view AKey, TSettings& ASettings,
             std::string& AError) {
  return AValues.Number(AKey, AMin, std::numeric_limits<std::uint32_t>::max(), ASettings.*AMember,
                        AError);
}

template <std::uint64_t TSettings::*AMember>
bool RateOf(const TKeyValueSettings& AValues, std::string_view AKey, TSettings& ASettings,
            std::string& AError) {
  return RateLimit(AValues, AKey, ASettings.*AMember, AError);
}

bool MetricsAddress(const TKeyValueSettings& AValues, std::string_view AKey, TSettings& ASettings,
                    std::string& AError) {
  ASettings.MetricsAddress = AValues.Text(AKey, ASettings.MetricsAddress);
  in_addr v4{};
  if (::inet_pton(AF_INET, ASettings.MetricsAddress.c_str(), &v4) == 1) return true;
  AError = std::string(AKey) + ": \"" + ASettings.MetricsAddress + "\" is no IPv4 address";
  return false;
}

bool MetricsPort(const TKeyValueSettings& AValues, std::string_view AKey, TSettings& ASettings,
                 std::string& AError) {
  std::uint64_t port = ASettings.MetricsPort;
  if (!AValues.Number(AKey, 0, std::numeric_limits<std::uint16_t>::max(), port, AError))
    return false;
  ASettings.MetricsPort = static_cast<std::uint16_t>(port);
  return true;
}

bool MetricsAllowedSources(const TKeyValueSettings& AValues, std::string_view AKey,
                           TSettings& ASettings, std::string& AError) {
  return Ranges(AValues.List(AKey), AKey, ASettings.MetricsAllowedRanges, AError);
}

bool ProxyTrustedSources(const TKeyValueSettings& AValues, std::string_view AKey,
                         TSettings& ASettings, std::string& AError) {
  ASettings.ProxyTrustedSources = AValues.List(AKey);
  return Ranges(ASettings.ProxyTrustedSources, AKey, ASettings.ProxyTrustedRanges, AError);
}

bool AdminTcpPlainLogin(const TKeyValueSettings& AValues, std::string_view AKey,
                        TSettings& ASettings, std::string& AError) {
  return AValues.Flag(AKey, ASettings.AdminTcpPlainLogin, AError);
}

// Every key the file may hold, in the order of the file's description, and how it is read.
constexpr std::pair<std::string_view, TReader> kKeys[] = {
    {"metrics_address", MetricsAddress},
    {"metrics_port", MetricsPort},
    {"metrics_allowed_sources", MetricsAllowedSources},
    {"pair_rate_limit", RateOf<&TSettings::PairRateLimit>},
    {"total_rate_limit", RateOf<&TSettings::TotalRateLimit>},
    {"proxy_trusted_sources", ProxyTrustedSources},
    {"max_connections_per_address", CountOf<&TSettings::MaxConnectionsPerAddress, 1>},
    {"connection_rate_per_address", CountOf<&TSettings::ConnectionRatePerAddress, 0>},
    {"admin_tcp_plain_login", AdminTcpPlainLogin},
    {"admin_tls_certificate", TextOf<&TSettings::AdminTlsCertificate>},
    {"admin_tls_key", TextOf<&TSettings::AdminTlsKey>},
};

}  // namespace

std::filesystem::path TOperationsSettings::FilePath(const std::filesystem::path& AHome) {
  return AHome / "settings" / kFileName;
}

bool TOperationsSettings::FromKeyValues(const TKeyValueSettings& AValues,
                                        TOperationsSettings& ASettings, std::string& AError) {
  TOperationsSettings result;
  for (const std::string& key : AValues.Keys()) {
    if (std::ranges::none_of(kKeys, [&key](const auto& AKey) { return AKey.first == key; })) {
      AError = "unknown key \"" + key + "\"";
      return false;
    }
  }
  for (const auto& [key, read] : kKeys) {
    if (!read(AValues, key, result, AError)) return false;
  }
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
  // A string of its own, empty at first: Load tells a missing file from a bad one by it, and the
  // caller's AError may hold old text.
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
