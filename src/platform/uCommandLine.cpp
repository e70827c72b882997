#include "uCommandLine.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tarvox {
namespace {

constexpr std::array<std::pair<TServiceSwitch, std::string_view>, 7> kSwitchTable{{
    {TServiceSwitch::Config, "config"},
    {TServiceSwitch::Install, "install"},
    {TServiceSwitch::Uninstall, "uninstall"},
    {TServiceSwitch::Start, "start"},
    {TServiceSwitch::Stop, "stop"},
    {TServiceSwitch::Firewall, "firewall"},
    {TServiceSwitch::Service, "service"},
}};

char AsciiLower(char AChar) { return (AChar >= 'A' && AChar <= 'Z') ? AChar - 'A' + 'a' : AChar; }

}  // namespace

bool IsSwitch(std::string_view AArgument, std::string_view AName) {
  if (AArgument.empty() || (AArgument[0] != '-' && AArgument[0] != '/' && AArgument[0] != '\\')) {
    return false;
  }
  AArgument.remove_prefix(1);
  return std::ranges::equal(AArgument, AName,
                            [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

TServiceSwitch FindServiceSwitch(const std::vector<std::string>& AArguments) {
  if (AArguments.empty()) return TServiceSwitch::None;
  for (const auto& [which, name] : kSwitchTable) {
    for (const auto& argument : AArguments) {
      if (IsSwitch(argument, name)) return which;
    }
  }
  return TServiceSwitch::Unknown;
}

std::string_view SwitchName(TServiceSwitch ASwitch) {
  for (const auto& [which, name] : kSwitchTable) {
    if (which == ASwitch) return name;
  }
  return {};
}

}  // namespace tarvox
