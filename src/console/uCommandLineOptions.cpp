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
    "                        taken from the command line, where other users can read it.\n";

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
    "  books export FILE                       save every address book to FILE\n"
    "  books import FILE                       replace every address book by FILE's content\n"
    "  auto-import [BOOK [GROUP]] [--off]      show or set the auto-import of new hosts\n"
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
    "\n"
    "'config get' prints the server's configuration document (relay ports, IP filter, PIN,\n"
    "permission-based access, logs, auto-import), or with --json its values; the server's\n"
    "private key is never included. Edit the document and give it to 'config set', which\n"
    "sends it to the server; the server saves and applies it. A file that is no configuration\n"
    "document is refused before anything is sent. The \"pin\" element holds the PIN in Base64.\n";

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

std::string HelpFor(std::string_view ACommand) {
  const std::string Tail = std::string("\n") + kConnectionHelp + "\n" + kExitHelp;
  if (ACommand == "list") return kListHelp + Tail;
  if (ACommand == "close") return kCloseHelp + Tail;
  if (ACommand == "config") return kConfigHelp + Tail;
  if (ACommand == "books") return kBooksHelp + Tail;
  if (ACommand == "auto-import") return kAutoImportHelp + Tail;
  return kTopHelp + Tail;
}

const std::vector<std::string_view>& CommandWords() {
  static const std::vector<std::string_view> Words{"list", "close", "config", "books",
                                                   "auto-import"};
  return Words;
}

bool IsCommandWord(std::string_view AWord) {
  const auto& Words = CommandWords();
  return std::find(Words.begin(), Words.end(), AWord) != Words.end();
}

std::optional<long> ParseNumber(std::string_view AText) {
  long Value = 0;
  const auto [End, Error] = std::from_chars(AText.data(), AText.data() + AText.size(), Value);
  if (Error != std::errc() || End != AText.data() + AText.size()) return std::nullopt;
  return Value;
}

// The arguments a command takes after its word: the allowed second words and how many further
// arguments follow them.
struct TCommandShape {
  std::map<std::string, std::size_t, std::less<>> SubCommands;  // second word -> further args
};

std::string CheckShape(const TCommandLine& ACommand) {
  static const std::map<std::string, TCommandShape, std::less<>> Shapes{
      {"list", {{{"idle", 0}, {"active", 0}}}},
      {"close", {{{"idle", 1}, {"active", 1}}}},
      {"config", {{{"get", 0}, {"set", 1}}}},
      {"books", {{{"export", 1}, {"import", 1}}}},
  };
  const auto& W = ACommand.Words;
  if (W[0] == "auto-import") {
    if (W.size() > 3) return "auto-import takes a book ID and an optional group ID";
    if (ACommand.Off && W.size() > 1) return "auto-import --off takes no book";
    if (!ACommand.TemplateFile.empty() && W.size() == 1)
      return "auto-import --template needs a book ID";
    return {};
  }
  const TCommandShape& Shape = Shapes.find(W[0])->second;
  std::string Choices;
  for (const auto& [Name, Count] : Shape.SubCommands)
    Choices += (Choices.empty() ? "" : " or ") + Name;
  if (W.size() < 2) return W[0] + " needs " + Choices;
  const auto Sub = Shape.SubCommands.find(W[1]);
  if (Sub == Shape.SubCommands.end())
    return W[0] + ": unknown '" + W[1] + "' (expected " + Choices + ")";
  if (W.size() - 2 != Sub->second)
    return W[0] + " " + W[1] + (Sub->second == 0 ? " takes no argument" : " needs one argument");
  if (W[0] == "close" && W[1] == "active" && W[2] == "all")
    return "close active takes one channel, not all";
  return {};
}

// Options that belong to some commands only.
std::string CheckOptionPlaces(const TCommandLine& ACommand) {
  const auto& W = ACommand.Words;
  const bool IsList = W[0] == "list";
  const bool IsConfigGet = W[0] == "config" && W[1] == "get";
  if (ACommand.Json && !IsList && !IsConfigGet) return "--json belongs to list and config get";
  if (ACommand.WatchSeconds != 0 && !IsList) return "--watch belongs to list";
  if ((ACommand.Off || !ACommand.TemplateFile.empty()) && W[0] != "auto-import")
    return "--off and --template belong to auto-import";
  const TAdminTarget& T = ACommand.Target;
  if (!T.Host.empty() && !T.SocketPath.empty()) return "--socket and --host exclude each other";
  return {};
}

}  // namespace

bool IsCommandLineInvocation(const std::vector<std::string>& AArguments) {
  if (AArguments.empty()) return false;
  // The window's switches start with '-', '/' or '\\', and so do Qt's options; a bare word is a
  // command, a misspelt one included, so that it is reported instead of opening the window.
  const std::string& First = AArguments.front();
  if (First == "-h" || First.rfind("--", 0) == 0) return true;
  return First.empty() || (First[0] != '-' && First[0] != '/' && First[0] != '\\');
}

TParsedCommandLine ParseCommandLine(const std::vector<std::string>& AArguments) {
  TParsedCommandLine Result;
  TCommandLine Command;
  bool PortGiven = false;
  bool IPv6Given = false;
  for (std::size_t I = 0; I < AArguments.size(); ++I) {
    std::string Argument = AArguments[I];
    if (Argument.rfind("--", 0) != 0 && Argument != "-h") {
      Command.Words.push_back(Argument);
      continue;
    }
    std::optional<std::string> Inline;
    if (const auto Equals = Argument.find('='); Equals != std::string::npos) {
      Inline = Argument.substr(Equals + 1);
      Argument.resize(Equals);
    }
    if (Argument == "--password" || Argument == "--pass" || Argument == "--pwd") {
      Result.UsageError =
          "a password is not taken on the command line (other users can read it);"
          " use --password-file FILE or the environment variable " +
          std::string(kAdminPasswordVariable);
      return Result;
    }
    const auto Value = [&](std::string& AOut) {
      if (Inline) {
        AOut = *Inline;
        return true;
      }
      if (I + 1 >= AArguments.size()) return false;
      AOut = AArguments[++I];
      return true;
    };
    std::string Text;
    const bool Flag = Argument == "--help" || Argument == "-h" || Argument == "--json" ||
                      Argument == "--ipv6" || Argument == "--off";
    if (Flag && Inline) {
      Result.UsageError = Argument + " takes no value";
      return Result;
    }
    if (Argument == "--help" || Argument == "-h") {
      Command.Help = true;
    } else if (Argument == "--json") {
      Command.Json = true;
    } else if (Argument == "--ipv6") {
      Command.Target.IPv6 = IPv6Given = true;
    } else if (Argument == "--off") {
      Command.Off = true;
    } else if (!Value(Text)) {
      Result.UsageError = Argument == "--socket" || Argument == "--host" || Argument == "--port" ||
                                  Argument == "--password-file" || Argument == "--watch" ||
                                  Argument == "--template"
                              ? Argument + " needs a value"
                              : "unknown option " + Argument;
      return Result;
    } else if (Argument == "--socket") {
      Command.Target.SocketPath = Text;
    } else if (Argument == "--host") {
      Command.Target.Host = Text;
    } else if (Argument == "--password-file") {
      Command.Target.PasswordFile = Text;
    } else if (Argument == "--template") {
      Command.TemplateFile = Text;
    } else if (Argument == "--port") {
      const auto Port = ParseNumber(Text);
      if (!Port || *Port < 1 || *Port > 65535) {
        Result.UsageError = "--port needs a port number from 1 to 65535";
        return Result;
      }
      Command.Target.Port = static_cast<std::int32_t>(*Port);
      PortGiven = true;
    } else if (Argument == "--watch") {
      const auto Seconds = ParseNumber(Text);
      if (!Seconds || *Seconds < 1 || *Seconds > 86400) {
        Result.UsageError = "--watch needs a number of seconds from 1 to 86400";
        return Result;
      }
      Command.WatchSeconds = static_cast<unsigned>(*Seconds);
    } else {
      Result.UsageError = "unknown option " + Argument;
      return Result;
    }
  }

  if (Command.Help) {
    const bool Known = !Command.Words.empty() && IsCommandWord(Command.Words[0]);
    Result.HelpText = HelpFor(Known ? Command.Words[0] : "");
    return Result;
  }
  if (Command.Words.empty()) {
    Result.UsageError = "no command given";
    return Result;
  }
  if (!IsCommandWord(Command.Words[0])) {
    Result.UsageError = "unknown command '" + Command.Words[0] + "'";
    return Result;
  }
  if ((PortGiven || IPv6Given || !Command.Target.PasswordFile.empty()) &&
      Command.Target.Host.empty()) {
    Result.UsageError = "--port, --ipv6 and --password-file need --host";
    return Result;
  }
  Result.UsageError = CheckShape(Command);
  if (Result.UsageError.empty()) Result.UsageError = CheckOptionPlaces(Command);
  if (Result.UsageError.empty()) Result.Command = std::move(Command);
  return Result;
}

}  // namespace tarvox
