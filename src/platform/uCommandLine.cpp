/*
 * Matches arguments against a fixed table of switch names and supplies the texts about them;
 * acting on the result is left to the caller. UsageText is written out by hand and not built from
 * the table, so a new switch has to be entered in both.
 */
#include "uCommandLine.h"

#include <algorithm>
#include <array>
#include <utility>

#include "uAsciiCase.h"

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

}  // namespace

// Strips exactly one lead character and compares the rest: /INSTALL matches install, but --install
// leaves -install and does not.
bool IsSwitch(std::string_view AArgument, std::string_view AName) {
  if (AArgument.empty() || (AArgument[0] != '-' && AArgument[0] != '/' && AArgument[0] != '\\')) {
    return false;
  }
  AArgument.remove_prefix(1);
  return SameIgnoreCase(AArgument, AName);
}

TServiceSwitch FindServiceSwitch(const std::vector<std::string>& AArguments) {
  if (AArguments.empty()) return TServiceSwitch::None;
  // The table is the outer loop, which is what gives its order priority: for -stop -start, start
  // is tested first and returned.
  for (const auto& [which, name] : kSwitchTable) {
    for (const auto& argument : AArguments) {
      if (IsSwitch(argument, name)) return which;
    }
  }
  return TServiceSwitch::Unknown;
}

TInfoRequest FindInfoRequest(const std::vector<std::string>& AArguments) {
  TInfoRequest found = TInfoRequest::None;
  for (const auto& argument : AArguments) {
    // The name -help catches --help, since one dash is already removed by IsSwitch.
    if (IsSwitch(argument, "help") || IsSwitch(argument, "-help") || IsSwitch(argument, "h")) {
      return TInfoRequest::Help;
    }
    // Only remembered, because a later argument may still ask for help.
    if (IsSwitch(argument, "-version")) found = TInfoRequest::Version;
  }
  return found;
}

std::string UsageText(std::string_view AProgram) {
  const std::string program(AProgram);
  return "Usage: " + program +
         " [switch]\n"
         "  (none)      run the server in the foreground\n"
         "  -service    run as the system service\n"
         "  -install    register the service afresh\n"
         "  -uninstall  remove the service\n"
         "  -start      start the service\n"
         "  -stop       stop the service, the consoles and stray servers\n"
         "  -firewall   allow the server's ports through the firewall\n"
         "  -config     open the configuration window\n"
         "  -help       print this text (also --help, -h)\n"
         "  --version   print the version\n"
         "Switches start with -, / or \\ and ignore case.\n";
}

// Names only the first argument, even when several are unknown; an empty list gives empty quotes.
std::string UnknownSwitchText(std::string_view AProgram,
                              const std::vector<std::string>& AArguments) {
  const std::string first = AArguments.empty() ? std::string() : AArguments.front();
  return std::string(AProgram) + ": unknown switch '" + first + "'\n";
}

std::string_view SwitchName(TServiceSwitch ASwitch) {
  for (const auto& [which, name] : kSwitchTable) {
    if (which == ASwitch) return name;
  }
  return {};
}

}  // namespace tarvox
