#include "uCommandLineOptions.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>

namespace tarvox {

namespace {

constexpr const char* kConnectionHelp =
    "Connection (the local administration socket unless --host is given):\n"
    "  --socket PATH         the server's local administration socket\n"
    "  --host H --port P     the administration TCP port (default port 5670); add --ipv6 for\n"
    "                        an IPv6 connection\n"
    "  --password-file FILE  the TCP password: the first line of FILE; without it the\n"
    "                        environment variable TARVOX_ADMIN_PASSWORD. A password is never\n"
    "                        taken from the command line, where other users can read it.\n"
    "  --fingerprint SHA256:...  the server's key to trust over TCP (as the server's\n"
    "                        configuration window, event log or 'config fingerprint' shows it);\n"
    "                        it is remembered. Without it the key remembered for the server\n"
    "                        must match; an unknown or changed key is refused before the\n"
    "                        password is sent.\n";

constexpr const char* kExitHelp =
    "Exit status: 0 done, 1 refused or failed (the reason on standard error), 2 usage error.\n";

constexpr const char* kTopHelp =
    "Usage: TarvoxAdmin [connection options] COMMAND [ARGUMENTS]\n"
    "       TarvoxAdmin [-hidden | -visible]      (the console window)\n"
    "\n"
    "Commands:\n"
    "  list idle|active [--json] [--watch N]   the connections of the server\n"
    "  close idle ID|all                       close a host's idle channel, or all of them\n"
    "  close active ID                         close an active channel\n"
    "  config get [--json]                     print the server's configuration\n"
    "  config set FILE                         replace the configuration by FILE's document\n"
    "  config fingerprint                      the server's administration key fingerprint\n"
    "  books export FILE                       save every address book to FILE\n"
    "  books import FILE                       replace every address book by FILE's content\n"
    "  auto-import [BOOK [GROUP]] [--off]      show or set the auto-import of new hosts\n"
    "  node                                    the server's node name in its cluster\n"
    "\n"
    "'TarvoxAdmin COMMAND --help' describes a command.\n";

constexpr const char* kListHelp =
    "Usage: TarvoxAdmin [connection options] list idle|active [--json] [--watch N]\n"
    "\n"
    "Prints the idle channels (hosts waiting for viewers: columns #, ID, IP, Computer) or the\n"
    "active channels (viewers and hosts being connected or relayed: also Read and Written, in\n"
    "bytes) as an aligned table.\n"
    "  --json     a JSON array instead, one object per channel with all its fields\n"
    "             (id: the channel ID that 'close' takes, internet_id, ip, computer, kind,\n"
    "             bytes_read, bytes_written)\n"
    "  --watch N  repeat every N seconds until interrupted (with --json one array a line)\n";

constexpr const char* kCloseHelp =
    "Usage: TarvoxAdmin [connection options] close idle ID|all\n"
    "       TarvoxAdmin [connection options] close active ID\n"
    "\n"
    "Closes the channel whose channel ID or Internet-ID (with or without dashes) is ID; every\n"
    "channel of that Internet-ID when several match. 'close idle all' closes every idle\n"
    "channel. A channel that is not listed is reported as an error (exit status 1).\n";

constexpr const char* kConfigHelp =
    "Usage: TarvoxAdmin [connection options] config get [--json]\n"
    "       TarvoxAdmin [connection options] config set FILE\n"
    "       TarvoxAdmin [connection options] config fingerprint\n"
    "\n"
    "'config get' prints the server's configuration document (relay ports, IP filter, PIN,\n"
    "permission-based access, logs, auto-import), or with --json its values; the server's\n"
    "private key is never included. Edit the document and give it to 'config set', which\n"
    "sends it to the server; the server saves and applies it. A file that is no configuration\n"
    "document is refused before anything is sent. The \"pin\" element holds the PIN in Base64.\n"
    "'config fingerprint' prints the fingerprint of the server's administration TLS key, which\n"
    "consoles connecting over TCP are to trust (--fingerprint).\n";

constexpr const char* kBooksHelp =
    "Usage: TarvoxAdmin [connection options] books export FILE\n"
    "       TarvoxAdmin [connection options] books import FILE\n"
    "\n"
    "'books export' writes every address book with its users and groups to FILE (mode 0600:\n"
    "it holds password digests). 'books import' replaces all address books, users and groups\n"
    "of the server by FILE's content, as exported before; the server saves them at once.\n";

constexpr const char* kAutoImportHelp =
    "Usage: TarvoxAdmin [connection options] auto-import\n"
    "       TarvoxAdmin [connection options] auto-import BOOK [GROUP] [--template FILE]\n"
    "       TarvoxAdmin [connection options] auto-import --off\n"
    "\n"
    "Without arguments prints the auto-import settings. With a book ID (and a group ID of that\n"
    "book) every newly registered host is added to that book or group within a few seconds,\n"
    "unless its Internet-ID is already in a book. --template FILE: a connection entry document\n"
    "whose fields the new entries take. --off switches auto-import off.\n";

constexpr const char* kNodeHelp =
    "Usage: TarvoxAdmin [connection options] node\n"
    "\n"
    "Prints the name of the cluster node that the command reaches (\"Node: NAME\"), or that the\n"
    "server runs alone. A server of an older version does not tell its node; that is said\n"
    "instead (exit status 0 in all three cases).\n";

// An unmatched word, the empty one included, falls through to the top-level help. The leading
// newline in tail puts a blank line before the shared sections.
std::string HelpFor(std::string_view ACommand) {
  const std::string tail = std::string("\n") + kConnectionHelp + "\n" + kExitHelp;
  if (ACommand == "list") return kListHelp + tail;
  if (ACommand == "close") return kCloseHelp + tail;
  if (ACommand == "config") return kConfigHelp + tail;
  if (ACommand == "books") return kBooksHelp + tail;
  if (ACommand == "auto-import") return kAutoImportHelp + tail;
  if (ACommand == "node") return kNodeHelp + tail;
  return kTopHelp + tail;
}

// The views point at string literals, so they stay valid for the whole run. CheckShape relies on
// this list: each word here must have a branch or a table entry there.
const std::vector<std::string_view>& CommandWords() {
  static const std::vector<std::string_view> words{"list",  "close",       "config",
                                                   "books", "auto-import", "node"};
  return words;
}

bool IsCommandWord(std::string_view AWord) {
  const auto& words = CommandWords();
  return std::find(words.begin(), words.end(), AWord) != words.end();
}

// Accepts only text that is a number from end to end: from_chars skips no blanks and takes no plus
// sign, and the End test refuses a rest, so "10s" fails though 10 was read. Empty and overflowing
// text fail too. "-5" does parse, so callers must check the range.
std::optional<long> ParseNumber(std::string_view AText) {
  long value = 0;
  const auto [End, Error] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  if (Error != std::errc() || End != AText.data() + AText.size()) return std::nullopt;
  return value;
}

// The arguments a command takes after its word: the allowed second words and how many further
// arguments follow them.
struct TCommandShape {
  std::map<std::string, std::size_t, std::less<>> SubCommands;  // second word -> further args
};

std::string CheckShape(const TCommandLine& ACommand) {
  static const std::map<std::string, TCommandShape, std::less<>> shapes{
      {"list", {{{"idle", 0}, {"active", 0}}}},
      {"close", {{{"idle", 1}, {"active", 1}}}},
      {"config", {{{"get", 0}, {"set", 1}, {"fingerprint", 0}}}},
      {"books", {{{"export", 1}, {"import", 1}}}},
  };
  const auto& w = ACommand.Words;
  if (w[0] == "auto-import") {
    if (w.size() > 3) return "auto-import takes a book ID and an optional group ID";
    if (ACommand.Off && w.size() > 1) return "auto-import --off takes no book";
    if (!ACommand.TemplateFile.empty() && w.size() == 1)
      return "auto-import --template needs a book ID";
    return {};
  }
  if (w[0] == "node") return w.size() == 1 ? std::string() : "node takes no argument";
  const TCommandShape& shape = shapes.find(w[0])->second;
  std::string choices;
  for (const auto& [Name, Count] : shape.SubCommands)
    choices += (choices.empty() ? "" : " or ") + Name;
  if (w.size() < 2) return w[0] + " needs " + choices;
  const auto sub = shape.SubCommands.find(w[1]);
  if (sub == shape.SubCommands.end())
    return w[0] + ": unknown '" + w[1] + "' (expected " + choices + ")";
  if (w.size() - 2 != sub->second)
    return w[0] + " " + w[1] + (sub->second == 0 ? " takes no argument" : " needs one argument");
  if (w[0] == "close" && w[1] == "active" && w[2] == "all")
    return "close active takes one channel, not all";
  return {};
}

// Options that belong to some commands only.
std::string CheckOptionPlaces(const TCommandLine& ACommand) {
  const auto& w = ACommand.Words;
  const bool isList = w[0] == "list";
  // w[1] is read without a size test because CheckShape has already accepted the words.
  const bool isConfigGet = w[0] == "config" && w[1] == "get";
  if (ACommand.Json && !isList && !isConfigGet) return "--json belongs to list and config get";
  // 0 can stand for an absent --watch because the parser accepts no value below 1.
  if (ACommand.WatchSeconds != 0 && !isList) return "--watch belongs to list";
  if ((ACommand.Off || !ACommand.TemplateFile.empty()) && w[0] != "auto-import")
    return "--off and --template belong to auto-import";
  const TAdminTarget& t = ACommand.Target;
  if (!t.Host.empty() && !t.SocketPath.empty()) return "--socket and --host exclude each other";
  return {};
}

}  // namespace

bool IsCommandLineInvocation(const std::vector<std::string>& AArguments) {
  if (AArguments.empty()) return false;
  // The window's switches start with '-', '/' or '\\', and so do Qt's options; a bare word is a
  // command, a misspelt one included, so that it is reported instead of opening the window.
  const std::string& first = AArguments.front();
  // rfind with position 0 is a prefix test. -h is compared whole, so that -hidden still goes to
  // the window.
  if (first == "-h" || first.rfind("--", 0) == 0) return true;
  return first.empty() || (first[0] != '-' && first[0] != '/' && first[0] != '\\');
}

TParsedCommandLine ParseCommandLine(const std::vector<std::string>& AArguments) {
  TParsedCommandLine result;
  TCommandLine command;
  bool portGiven = false;
  bool iPv6Given = false;
  for (std::size_t i = 0; i < AArguments.size(); ++i) {
    std::string argument = AArguments[i];
    if (argument.rfind("--", 0) != 0 && argument != "-h") {
      command.Words.push_back(argument);
      continue;
    }
    std::optional<std::string> Inline;
    if (const auto equals = argument.find('='); equals != std::string::npos) {
      Inline = argument.substr(equals + 1);
      argument.resize(equals);
    }
    if (argument == "--password" || argument == "--pass" || argument == "--pwd") {
      result.UsageError =
          "a password is not taken on the command line (other users can read it);"
          " use --password-file FILE or the environment variable " +
          std::string(kAdminPasswordVariable);
      return result;
    }
    const auto value = [&](std::string& AOut) {
      if (Inline) {
        AOut = *Inline;
        return true;
      }
      if (i + 1 >= AArguments.size()) return false;
      AOut = AArguments[++i];
      return true;
    };
    std::string text;
    const bool flag = argument == "--help" || argument == "-h" || argument == "--json" ||
                      argument == "--ipv6" || argument == "--off";
    if (flag && Inline) {
      result.UsageError = argument + " takes no value";
      return result;
    }
    if (argument == "--help" || argument == "-h") {
      command.Help = true;
    } else if (argument == "--json") {
      command.Json = true;
    } else if (argument == "--ipv6") {
      command.Target.IPv6 = iPv6Given = true;
    } else if (argument == "--off") {
      command.Off = true;
    } else if (!value(text)) {
      result.UsageError = argument == "--socket" || argument == "--host" || argument == "--port" ||
                                  argument == "--password-file" || argument == "--watch" ||
                                  argument == "--fingerprint" || argument == "--template"
                              ? argument + " needs a value"
                              : "unknown option " + argument;
      return result;
    } else if (argument == "--socket") {
      command.Target.SocketPath = text;
    } else if (argument == "--host") {
      command.Target.Host = text;
    } else if (argument == "--password-file") {
      command.Target.PasswordFile = text;
    } else if (argument == "--fingerprint") {
      if (text.rfind("SHA256:", 0) != 0 || text.size() != 50) {
        result.UsageError = "--fingerprint needs a key fingerprint SHA256:... (50 characters)";
        return result;
      }
      command.Target.Fingerprint = text;
    } else if (argument == "--template") {
      command.TemplateFile = text;
    } else if (argument == "--port") {
      const auto port = ParseNumber(text);
      if (!port || *port < 1 || *port > 65535) {
        result.UsageError = "--port needs a port number from 1 to 65535";
        return result;
      }
      command.Target.Port = static_cast<std::int32_t>(*port);
      portGiven = true;
    } else if (argument == "--watch") {
      const auto seconds = ParseNumber(text);
      if (!seconds || *seconds < 1 || *seconds > 86400) {
        result.UsageError = "--watch needs a number of seconds from 1 to 86400";
        return result;
      }
      command.WatchSeconds = static_cast<unsigned>(*seconds);
    } else {
      result.UsageError = "unknown option " + argument;
      return result;
    }
  }

  if (command.Help) {
    const bool known = !command.Words.empty() && IsCommandWord(command.Words[0]);
    result.HelpText = HelpFor(known ? command.Words[0] : "");
    return result;
  }
  if (command.Words.empty()) {
    result.UsageError = "no command given";
    return result;
  }
  if (!IsCommandWord(command.Words[0])) {
    result.UsageError = "unknown command '" + command.Words[0] + "'";
    return result;
  }
  if ((portGiven || iPv6Given || !command.Target.PasswordFile.empty() ||
       command.Target.Fingerprint) &&
      command.Target.Host.empty()) {
    result.UsageError = "--port, --ipv6, --password-file and --fingerprint need --host";
    return result;
  }
  result.UsageError = CheckShape(command);
  if (result.UsageError.empty()) result.UsageError = CheckOptionPlaces(command);
  if (result.UsageError.empty()) result.Command = std::move(command);
  return result;
}

}  // namespace tarvox
