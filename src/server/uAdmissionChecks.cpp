#include "uAdmissionChecks.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "uHashAndBase64.h"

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

std::string Lower(std::string_view AText) {
  std::string Out(AText);
  for (char& C : Out) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Out;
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
  return Lower(APinHash) == Lower(TMyHashUtils::SHA512(APin));
}

}  // namespace tarvox
