#pragma once
// The command line of TarvoxAdmin without a window: which arguments select that mode, their
// parsing into one command with its connection options, and the help texts of every level.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvox {

// Where the command goes: the local administration socket (default) or the TCP port.
struct TAdminTarget {
  std::string SocketPath;  // empty: the console's usual local socket
  std::string Host;        // set: TCP with a password
  std::int32_t Port = 5670;
  bool IPv6 = false;
  std::string PasswordFile;                // empty: the password comes from kAdminPasswordVariable
  std::optional<std::string> Fingerprint;  // the server key to trust ("SHA256:..."), with Host
};

// The environment variable that may hold the TCP password.
inline constexpr const char* kAdminPasswordVariable = "TARVOX_ADMIN_PASSWORD";

struct TCommandLine {
  std::vector<std::string> Words;  // the command and its arguments, e.g. {"close", "idle", "all"}
  TAdminTarget Target;
  bool Json = false;
  unsigned WatchSeconds = 0;  // 0: once
  std::string TemplateFile;   // auto-import: the template connection entry
  bool Off = false;           // auto-import: switch it off
  bool Help = false;          // print the help of the level the words reach
};

// The outcome of parsing: a command, a help text to print, or a usage error.
struct TParsedCommandLine {
  std::optional<TCommandLine> Command;
  std::string HelpText;
  std::string UsageError;
};

// True when the arguments (without the program name) ask for the command mode: a word first, or
// an option of the command mode ("--..."). The window's own switches (-hidden, -visible, also
// with '/' or '\\') and Qt's options keep the window.
bool IsCommandLineInvocation(const std::vector<std::string>& AArguments);

TParsedCommandLine ParseCommandLine(const std::vector<std::string>& AArguments);

}  // namespace tarvox
