#pragma once
// The admission checks the relay asks for: the IP filter for every new connection, and the PIN and
// permission-based access for every host's and viewer's hello.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "InternetIdSettings.h"
#include "uIocpSocketClient.h"
#include "uServiceSettings.h"

namespace tarvox {

class TMyACL;

inline constexpr std::int32_t kFilterWhiteList = 1;
inline constexpr std::int32_t kFilterBlackList = 2;

// The IP filter. "127.0.0.1" and "localhost" are always allowed; any other text that is no IPv4 or
// IPv6 address is refused. Black list (kind 2): allowed unless an entry matches; white list
// (kind 1): refused unless an entry matches, and an IPv6 address is always refused; any other
// kind: refused. An entry is one address, or the first and last address of an inclusive range
// joined by ";"; it matches addresses of its own family only; the first match decides.
bool IsAddressAllowed(std::string_view AAddress, std::int32_t AFilterKind,
                      const std::vector<std::string>& AWhiteList,
                      const std::vector<std::string>& ABlackList);

// A dotted IPv4 address in host byte order; false for anything else.
bool ParseIPv4(std::string_view AText, std::uint32_t& AValue);

// True when APinHash is the SHA-512 text of APin, letter case ignored.
bool IsPinHashValid(std::string_view APinHash, std::string_view APin);

// The checks with the settings they read. The IP filter works on its own copy of the
// configuration (replaced at start and when the console saves a configuration); the PIN and
// permission-based access read the long-lived settings, refreshed at most every 20 s.
class TAdmissionChecks {
 public:
  // The access mask that permission-based access asks of the transport access list.
  static constexpr std::uint64_t kTransportAccessMask = 1;

  explicit TAdmissionChecks(std::shared_ptr<ISettingsStore> AStore = {});

  // The address-book service's answers for permission-based access: the user SID behind an
  // Internet-ID secret (empty: none), and whether that SID has the mask on the list.
  std::function<std::string(const std::string& ASecret)> GetConnectionBySecret;
  std::function<bool(const std::string& ASid, TMyACL& AACL, std::uint64_t AMask)> AccessCheck;

  // Replaces the IP filter's configuration (FBlackListConfigSettings.Assign).
  void SetFilterSettings(TInetIdConfigSettings& AConfig);
  bool IsAddressAllowed(std::string_view AAddress);
  // OnClientConnect: a refused connection is marked closing (Kind 100).
  void ClientConnectHandler(const TMyIOCPClientPtr& AClient);

  // The PIN and, for viewers, permission-based access.
  bool CheckConnectRequest(const std::string& APinHash, const std::string& AInternetIdSecret,
                           bool AIsViewer);
  // OnConnectRequest.
  void ConnectRequestHandler(const TMyIOCPClientPtr& AClient, const std::string& APinHash,
                             const std::string& AInternetIdSecret, bool AIsViewer, bool& Allow);

  TMyServiceSettings& GlobalSettings() { return FGlobalSettings; }

 private:
  bool CheckTransportAccess(const std::string& AACLData, const std::string& AInternetIdSecret);

  TMyServiceSettings FGlobalSettings;
  TInetIdConfigSettings FBlackListConfigSettings;
};

}  // namespace tarvox
