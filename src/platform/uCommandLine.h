#pragma once
// The switch table of TarvoxService. A switch is an argument that starts with "-", "/" or "\"
// and whose rest equals the switch name in any case. The table's order decides, not the order
// on the command line: "-install -config" opens the configuration window.
#include <string>
#include <string_view>
#include <vector>

namespace tarvox {

enum class TServiceSwitch {
  None,       // no arguments: run the server (or open the window when one runs)
  Config,     // the configuration window
  Install,    // register the service afresh
  Uninstall,  // remove the service
  Start,      // start the service
  Stop,       // end the consoles, stop the service, end stray servers
  Firewall,   // allow the server's ports through the firewall
  Service,    // run as the service
  Unknown     // arguments, but none of the table: do nothing
};

// True when AArgument is the switch AName ("-install", "/INSTALL", "\install").
bool IsSwitch(std::string_view AArgument, std::string_view AName);

// The deciding switch of the arguments (without the program name).
TServiceSwitch FindServiceSwitch(const std::vector<std::string>& AArguments);

// The switch's name as written in the table ("config", ...); empty for None and Unknown.
std::string_view SwitchName(TServiceSwitch ASwitch);

// What the program answers by itself, before rights are checked or any switch acts: "-help",
// "--help" or "-h" (any switch character, any case) asks for the usage, "--version" for the
// version. Help wins when both are given.
enum class TInfoRequest { None, Help, Version };
// The exit code of a command line the program does not understand.
inline constexpr int kUsageErrorExitCode = 2;
TInfoRequest FindInfoRequest(const std::vector<std::string>& AArguments);

// The switches, one per line, for standard output (help) or after an error (standard error).
std::string UsageText(std::string_view AProgram);
// The one-line error for arguments of which none is a switch of the table.
std::string UnknownSwitchText(std::string_view AProgram,
                              const std::vector<std::string>& AArguments);

}  // namespace tarvox
