#include "uAdmissionChecks.h"

#include <arpa/inet.h>

#include <algorithm>

#include "uAsciiCase.h"
#include "uHashAndBase64.h"
#include "uUserAccess.h"

namespace tarvox {

namespace {

std::string_view Trim(std::string_view AText) {
  while (!AText.empty() && static_cast<unsigned char>(AText.front()) <= ' ') AText.remove_prefix(1);
  while (!AText.empty() && static_cast<unsigned char>(AText.back()) <= ' ') AText.remove_suffix(1);
  return AText;
}

std::vector<std::string_view> SplitAtSemicolons(std::string_view AEntry) {
  std::vector<std::string_view> parts;
  if (AEntry.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = AEntry.find(';', start);
    parts.push_back(AEntry.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

bool EntryMatches(std::string_view AEntry, std::uint32_t AAddress) {
  std::vector<std::string_view> parts = SplitAtSemicolons(AEntry);
  if (parts.empty()) return false;
  std::uint32_t first = 0;
  if (!ParseIPv4(parts[0], first)) return false;
  if (parts.size() == 1) return first == AAddress;
  std::uint32_t last = 0;
  if (!ParseIPv4(parts[1], last)) return false;
  return first <= AAddress && AAddress <= last;
}

bool AnyEntryMatches(const std::vector<std::string>& AList, std::uint32_t AAddress) {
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
  if (address == "127.0.0.1" || address == "localhost") return true;
  std::uint32_t value = 0;
  if (!ParseIPv4(address, value)) return false;
  if (AFilterKind == kFilterBlackList) return !AnyEntryMatches(ABlackList, value);
  if (AFilterKind == kFilterWhiteList) return AnyEntryMatches(AWhiteList, value);
  return false;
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
  return tarvox::IsAddressAllowed(AAddress, kind, white, black);
}

void TAdmissionChecks::ClientConnectHandler(const TMyIOCPClientPtr& AClient) {
  if (AClient && !IsAddressAllowed(AClient->PeerIP())) AClient->SetKind(kClientClosing);
}

bool TAdmissionChecks::CheckConnectRequest(const std::string& APinHash,
                                           const std::string& AInternetIdSecret, bool AIsViewer) {
  FGlobalSettings.SmartLoad();
  bool useACL = false;
  std::string aclData;
  {
    TInetIdConfigSettings& config = FGlobalSettings.ConfigSettings;
    std::lock_guard lock(config.Locker());
    const bool pinRequired = config.UsePin && (!AIsViewer || config.PinForViewer);
    if (pinRequired && !IsPinHashValid(APinHash, config.Pin)) return false;
    useACL = AIsViewer && config.UseTransportACL;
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
  if (secrets.empty() || secrets.front().empty()) return false;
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
