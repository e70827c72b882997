#include "uAdmissionChecks.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include "uAsciiCase.h"
#include "uByteOrder.h"
#include "uHashAndBase64.h"
#include "uServerCounters.h"
#include "uTextTrim.h"
#include "uUserAccess.h"

namespace tarvox {

namespace {

std::vector<std::string_view> SplitAtSemicolons(std::string_view AEntry) {
  std::vector<std::string_view> parts;
  if (AEntry.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = AEntry.find(';', start);
    // At the last part end is npos; the huge count that results is cut by substr to the rest of
    // the text.
    parts.push_back(AEntry.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// An IPv6 address as 16 bytes in network order, which compare as the numbers do.
using TIPv6 = std::array<unsigned char, 16>;

// An overload beside the IPv6 one, so that EntryMatches picks the parser by the type of address it
// compares.
bool ParseAddress(std::string_view AText, std::uint32_t& AValue) {
  return ParseIPv4(AText, AValue);
}

bool ParseAddress(std::string_view AText, TIPv6& AValue) {
  // The copy gives inet_pton the terminating zero that a string_view lacks.
  const std::string text(Trim(AText));
  in6_addr addr{};
  if (text.empty() || ::inet_pton(AF_INET6, text.c_str(), &addr) != 1) return false;
  std::copy(std::begin(addr.s6_addr), std::end(addr.s6_addr), AValue.begin());
  return true;
}

// An IPv4 address written as IPv6 ("::ffff:1.2.3.4") is that IPv4 address.
bool MappedIPv4(const TIPv6& AAddress, std::uint32_t& AValue) {
  static constexpr TIPv6 kPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (!std::equal(kPrefix.begin(), kPrefix.begin() + 12, AAddress.begin())) return false;
  AValue = LoadBigEndian<std::uint32_t>(
      std::string_view(reinterpret_cast<const char*>(AAddress.data()) + 12, 4));
  return true;
}

// One address, or the first and last of an inclusive range joined by ";"; entries of the other
// address family never match.
template <typename TAddress>
bool EntryMatches(std::string_view AEntry, const TAddress& AAddress) {
  std::vector<std::string_view> parts = SplitAtSemicolons(AEntry);
  if (parts.empty()) return false;
  TAddress first{};
  if (!ParseAddress(parts[0], first)) return false;
  if (parts.size() == 1) return first == AAddress;
  TAddress last{};
  if (!ParseAddress(parts[1], last)) return false;
  return first <= AAddress && AAddress <= last;
}

template <typename TAddress>
bool AnyEntryMatches(const std::vector<std::string>& AList, const TAddress& AAddress) {
  return std::any_of(AList.begin(), AList.end(), [AAddress](const std::string& AEntry) {
    return EntryMatches(AEntry, AAddress);
  });
}

}  // namespace

bool ParseIPv4(std::string_view AText, std::uint32_t& AValue) {
  std::string text(Trim(AText));
  in_addr addr{};
  if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &addr) != 1) return false;
  AValue = ntohl(addr.s_addr);
  return true;
}

bool IsAddressAllowed(std::string_view AAddress, std::int32_t AFilterKind,
                      const std::vector<std::string>& AWhiteList,
                      const std::vector<std::string>& ABlackList) {
  std::string_view address = Trim(AAddress);
  // Compared as text before the filter kind is looked at, so even an empty white list cannot shut
  // these two out.
  if (address == "127.0.0.1" || address == "localhost") return true;
  std::uint32_t value = 0;
  TIPv6 v6{};
  // A mapped IPv6 peer is turned into its IPv4 value here, so the IPv4 entries of the lists apply
  // to it too.
  const bool isV4 =
      ParseIPv4(address, value) || (ParseAddress(address, v6) && MappedIPv4(v6, value));
  if (isV4) {
    // With empty lists, the black list lets every IPv4 peer in and the white list lets none in.
    if (AFilterKind == kFilterBlackList) return !AnyEntryMatches(ABlackList, value);
    if (AFilterKind == kFilterWhiteList) return AnyEntryMatches(AWhiteList, value);
    return false;
  }
  // An IPv6 peer passes a black list that names it nowhere; a white list refuses it.
  if (!ParseAddress(address, v6)) return false;
  return AFilterKind == kFilterBlackList && !AnyEntryMatches(ABlackList, v6);
}

bool IsPinHashValid(std::string_view APinHash, std::string_view APin) {
  return SameIgnoreCase(APinHash, TMyHashUtils::SHA512(APin));
}

TAdmissionChecks::TAdmissionChecks(std::shared_ptr<ISettingsStore> AStore)
    : FGlobalSettings(true, std::move(AStore)) {}

void TAdmissionChecks::SetFilterSettings(TInetIdConfigSettings& AConfig) {
  FBlackListConfigSettings.Assign(AConfig);
}

bool TAdmissionChecks::IsAddressAllowed(std::string_view AAddress) {
  // A private copy of what the filter reads, so the lock is held only while copying.
  std::int32_t kind = 0;
  std::vector<std::string> white;
  std::vector<std::string> black;
  {
    std::lock_guard lock(FBlackListConfigSettings.Locker());
    kind = FBlackListConfigSettings.FilterKind;
    white = FBlackListConfigSettings.FilterWhiteList;
    black = FBlackListConfigSettings.FilterBlackList;
  }
  // The qualified name reaches the free function; unqualified, the member of the same name would
  // hide it.
  return tarvox::IsAddressAllowed(AAddress, kind, white, black);
}

void TAdmissionChecks::ClientConnectHandler(const TMyIOCPClientPtr& AClient) {
  if (AClient && !IsAddressAllowed(AClient->PeerIP())) {
    ServerCounters().Refuse(TRefusal::Filter);
    AClient->MarkClosing();
  }
}

bool TAdmissionChecks::CheckConnectRequest(const std::string& APinHash,
                                           const std::string& AInternetIdSecret, bool AIsViewer) {
  FGlobalSettings.SmartLoad();
  bool useACL = false;
  std::string aclData;
  {
    TInetIdConfigSettings& config = FGlobalSettings.ConfigSettings;
    std::lock_guard lock(config.Locker());
    // Hosts need the PIN whenever UsePin is set; viewers need it only when PinForViewer is set as
    // well.
    const bool pinRequired = config.UsePin && (!AIsViewer || config.PinForViewer);
    if (pinRequired && !IsPinHashValid(APinHash, config.Pin)) return false;
    useACL = AIsViewer && config.UseTransportACL;
    // Copied so that the access check, which calls out through the callbacks, runs after the lock
    // is released.
    if (useACL) aclData = config.TransportACLData;
  }
  return !useACL || CheckTransportAccess(aclData, AInternetIdSecret);
}

bool TAdmissionChecks::CheckTransportAccess(const std::string& AACLData,
                                            const std::string& AInternetIdSecret) {
  TMyACL acl;
  try {
    acl.UnSerialize(AACLData);
  } catch (const std::exception&) {
    return false;  // an unreadable list grants nothing
  }
  std::vector<std::string> secrets = FromCommaText(Trim(AInternetIdSecret));
  // Only the first secret of the comma-separated text counts: "a,b" is looked up as "a".
  if (secrets.empty() || secrets.front().empty()) return false;
  // Without both callbacks the viewer is refused; calling an empty std::function would throw.
  if (!GetConnectionBySecret || !AccessCheck) return false;
  std::string sid = GetConnectionBySecret(secrets.front());
  if (sid.empty()) return false;
  return AccessCheck(sid, acl, kTransportAccessMask);
}

void TAdmissionChecks::ConnectRequestHandler(const TMyIOCPClientPtr&, const std::string& APinHash,
                                             const std::string& AInternetIdSecret, bool AIsViewer,
                                             bool& Allow) {
  Allow = CheckConnectRequest(APinHash, AInternetIdSecret, AIsViewer);
}

}  // namespace tarvox
