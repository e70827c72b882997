#pragma once
// The operations settings, in their own file <home>/settings/operations (the stored settings
// documents stay as they are). Without the file every value has its default, which is the server
// as it was before: no metrics, no bandwidth caps, no trusted PROXY sources.
//
//   metrics_address       = 127.0.0.1   # where the metrics port listens (an IPv4 address: the
//                                       # exporter's HTTP server is built without IPv6)
//   metrics_port          = 0           # 0: no metrics
//   metrics_allowed_sources =           # addresses and networks (CIDR) that may scrape; empty:
//                                       # loopback only
//   pair_rate_limit       = 0           # bytes per second per relayed pair, 0: none
//   total_rate_limit      = 0           # bytes per second of all relayed pairs together, 0: none
//   proxy_trusted_sources =             # addresses and networks (CIDR) of front proxies
//   max_connections_per_address = 1000  # relay connections of every role one address may hold
//   connection_rate_per_address = 100   # new relay connections a second per address (bursts of
//                                       # ten seconds' worth), 0: none
//   admin_tcp_plain_login = off         # also take the administration login without TLS
//   admin_tls_certificate =             # the operator's own TLS files (both, PEM, relative to
//   admin_tls_key         =             # settings/); default: made at first start (read at start)
//
// Read at start and on every settings notification; a file that does not parse changes nothing.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "uAddressRange.h"
#include "uKeyValueSettings.h"

namespace tarvox {

struct TOperationsSettings {
  static constexpr const char* kFileName = "operations";
  // Caps below this are refused: a single read (up to 128 KiB) would pause a sender for seconds.
  static constexpr std::uint64_t kMinRateLimit = 65536;
  // Companies behind one NAT address raise it.
  static constexpr std::uint64_t kDefaultMaxConnectionsPerAddress = 1000;
  static constexpr std::uint64_t kDefaultConnectionRatePerAddress = 100;

  std::string MetricsAddress = "127.0.0.1";
  std::uint16_t MetricsPort = 0;
  std::vector<TAddressRange> MetricsAllowedRanges;  // empty: loopback only
  std::uint64_t PairRateLimit = 0;
  std::uint64_t TotalRateLimit = 0;
  std::vector<std::string> ProxyTrustedSources;   // as written
  std::vector<TAddressRange> ProxyTrustedRanges;  // parsed
  std::uint64_t MaxConnectionsPerAddress = kDefaultMaxConnectionsPerAddress;
  std::uint64_t ConnectionRatePerAddress = kDefaultConnectionRatePerAddress;
  bool AdminTcpPlainLogin = false;
  std::string AdminTlsCertificate;  // with AdminTlsKey, or neither
  std::string AdminTlsKey;

  // <home>/settings/operations.
  static std::filesystem::path FilePath(const std::filesystem::path& AHome);
  // The values of AValues; false with AError for an unknown key or a value out of place.
  static bool FromKeyValues(const TKeyValueSettings& AValues, TOperationsSettings& ASettings,
                            std::string& AError);
  // The file's values, or the defaults when there is no file; false with AError ("<file>: ...")
  // when it cannot be read or does not parse.
  static bool Load(const std::filesystem::path& AHome, TOperationsSettings& ASettings,
                   std::string& AError);

  // The metrics port listens on more than loopback (the firewall must then open it too).
  bool MetricsReachableFromOutside() const;
};

}  // namespace tarvox
