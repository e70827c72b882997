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
  std::vector<std::string_view> Parts;
  if (AEntry.empty()) return Parts;
  std::size_t Start = 0;
  while (true) {
    std::size_t End = AEntry.find(';', Start);
    Parts.push_back(AEntry.substr(Start, End - Start));
    if (End == std::string_view::npos) break;
    Start = End + 1;
  }
  return Parts;
}

bool EntryMatches(std::string_view AEntry, std::uint32_t AAddress) {
  std::vector<std::string_view> Parts = SplitAtSemicolons(AEntry);
  if (Parts.empty()) return false;
  std::uint32_t First = 0;
  if (!ParseIPv4(Parts[0], First)) return false;
  if (Parts.size() == 1) return First == AAddress;
  std::uint32_t Last = 0;
  if (!ParseIPv4(Parts[1], Last)) return false;
  return First <= AAddress && AAddress <= Last;
}

bool AnyEntryMatches(const std::vector<std::string>& AList, std::uint32_t AAddress) {
  return std::any_of(AList.begin(), AList.end(), [AAddress](const std::string& AEntry) {
    return EntryMatches(AEntry, AAddress);
  });
}

}  // namespace

bool ParseIPv4(std::string_view AText, std::uint32_t& AValue) {
  std::string Text(Trim(AText));
  in_addr Addr{};
  if (Text.empty() || ::inet_pton(AF_INET, Text.c_str(), &Addr) != 1) return false;
  AValue = ntohl(Addr.s_addr);
  return true;
}

bool IsAddressAllowed(std::string_view AAddress, std::int32_t AFilterKind,
                      const std::vector<std::string>& AWhiteList,
                      const std::vector<std::string>& ABlackList) {
  std::string_view Address = Trim(AAddress);
  if (Address == "127.0.0.1" || Address == "localhost") return true;
  std::uint32_t Value = 0;
  if (!ParseIPv4(Address, Value)) return false;
  if (AFilterKind == kFilterBlackList) return !AnyEntryMatches(ABlackList, Value);
  if (AFilterKind == kFilterWhiteList) return AnyEntryMatches(AWhiteList, Value);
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
  std::int32_t Kind = 0;
  std::vector<std::string> White;
  std::vector<std::string> Black;
  {
    std::lock_guard Lock(FBlackListConfigSettings.Locker());
    Kind = FBlackListConfigSettings.FilterKind;
    White = FBlackListConfigSettings.FilterWhiteList;
    Black = FBlackListConfigSettings.FilterBlackList;
  }
  return tarvox::IsAddressAllowed(AAddress, Kind, White, Black);
}

void TAdmissionChecks::ClientConnectHandler(const TMyIOCPClientPtr& AClient) {
  if (AClient && !IsAddressAllowed(AClient->PeerIP())) AClient->SetKind(kClientClosing);
}

bool TAdmissionChecks::CheckConnectRequest(const std::string& APinHash,
                                           const std::string& AInternetIdSecret, bool AIsViewer) {
  FGlobalSettings.SmartLoad();
  bool UseACL = false;
  std::string ACLData;
  {
    TInetIdConfigSettings& Config = FGlobalSettings.ConfigSettings;
    std::lock_guard Lock(Config.Locker());
    const bool PinRequired = Config.UsePin && (!AIsViewer || Config.PinForViewer);
    if (PinRequired && !IsPinHashValid(APinHash, Config.Pin)) return false;
    UseACL = AIsViewer && Config.UseTransportACL;
    if (UseACL) ACLData = Config.TransportACLData;
  }
  return !UseACL || CheckTransportAccess(ACLData, AInternetIdSecret);
}

bool TAdmissionChecks::CheckTransportAccess(const std::string& AACLData,
                                            const std::string& AInternetIdSecret) {
  TMyACL ACL;
  try {
    ACL.UnSerialize(AACLData);
  } catch (const std::exception&) {
    return false;  // an unreadable list grants nothing
  }
  std::vector<std::string> Secrets = FromCommaText(Trim(AInternetIdSecret));
  if (Secrets.empty() || Secrets.front().empty()) return false;
  if (!GetConnectionBySecret || !AccessCheck) return false;
  std::string Sid = GetConnectionBySecret(Secrets.front());
  if (Sid.empty()) return false;
  return AccessCheck(Sid, ACL, kTransportAccessMask);
}

void TAdmissionChecks::ConnectRequestHandler(const TMyIOCPClientPtr&, const std::string& APinHash,
                                             const std::string& AInternetIdSecret, bool AIsViewer,
                                             bool& Allow) {
  Allow = CheckConnectRequest(APinHash, AInternetIdSecret, AIsViewer);
}

}  // namespace tarvox
