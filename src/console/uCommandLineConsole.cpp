#include "uCommandLineConsole.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "ZelmLanguageSetup.h"
#include "uAdminSession.h"
#include "uAtomicFile.h"
#include "uClientSettings.h"
#include "uCommandLineOptions.h"
#include "uCommandLineOutput.h"
#include "uCommonUtils.h"
#include "uFileContent.h"
#include "uMyXmlObject.h"
#include "uQXSProtocol.h"

namespace tarvox {

namespace {

// Root elements of the documents the address-book commands carry.
constexpr const char* kBooksRoot = "ab_context";
// The root a template file for auto-import must have; AutoImport checks it before anything is
// sent.
constexpr const char* kConnectionEntryRoot = "qxs_ab_connection";

// Set by the signal handler and polled by List between two rounds of watching.
std::atomic<bool> GInterrupted{false};

// Does nothing but store a flag, since very little may be called from within a signal handler; the
// loop in List does the actual ending.
extern "C" void OnInterrupt(int) { GInterrupted.store(true); }

// A command that was refused or failed: its text goes to standard error, the exit status is 1.
class TCommandFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void Print(const std::string& AText) {
  std::fwrite(AText.data(), 1, AText.size(), stdout);
  if (!AText.empty() && AText.back() != '\n') std::fputc('\n', stdout);
  // Flushed at once so that a program reading a watched list through a pipe gets each round when
  // it is printed, not when the buffer is full.
  std::fflush(stdout);
}

void PrintError(const std::string& AText) {
  std::fprintf(stderr, "TarvoxAdmin: %s\n", AText.c_str());
}

std::string ReadFileOrFail(const std::string& APath) {
  errno = 0;
  std::optional<std::string> content = ReadWholeFile(APath);
  if (!content) {
    throw TCommandFailure("cannot read " + APath + ": " +
                          (errno != 0 ? std::strerror(errno) : "not a regular file"));
  }
  return *content;
}

// The document of a file, or a failure that says why it is not the expected document.
std::string ReadDocumentFile(const std::string& APath, const std::string& ARoot,
                             const std::string& AWhat) {
  const std::string content = ReadFileOrFail(APath);
  pugi::xml_document document;
  if (!LoadXmlDocument(document, content) || !document.document_element())
    throw TCommandFailure(APath + " is not " + AWhat + ": it does not parse as XML");
  const std::string root = document.document_element().name();
  if (root != ARoot)
    throw TCommandFailure(APath + " is not " + AWhat + ": its root element is <" + root +
                          ">, not <" + ARoot + ">");
  return content;
}

// The TCP password: the first line of the password file, else the environment variable.
std::string TcpPassword(const TAdminTarget& ATarget) {
  std::string password;
  if (!ATarget.PasswordFile.empty()) {
    password = ReadFileOrFail(ATarget.PasswordFile);
    password = password.substr(0, password.find('\n'));
    if (!password.empty() && password.back() == '\r') password.pop_back();
  } else if (const char* variable = std::getenv(kAdminPasswordVariable); variable != nullptr) {
    password = variable;
  }
  return password;
}

// The nodes are handles into AContext, which must outlive them. A missing element on the way gives
// a null node without children, and so an empty list instead of an error.
std::vector<pugi::xml_node> BookNodes(const pugi::xml_document& AContext) {
  std::vector<pugi::xml_node> books;
  for (pugi::xml_node book :
       AContext.document_element().child("ab_list").child("ab_entities").children("ab_entity"))
    books.push_back(book);
  return books;
}

std::size_t CountBooks(const std::string& AContext) {
  pugi::xml_document document;
  // Text that does not parse counts as 0 books; the result is used only in the messages after an
  // export or import.
  if (!LoadXmlDocument(document, AContext) || !document.document_element()) return 0;
  return BookNodes(document).size();
}

// An entry (book or group) is named by its ID or, when no ID matches, by its caption.
pugi::xml_node FindByIdOrCaption(const std::vector<pugi::xml_node>& ACandidates,
                                 const std::string& AName) {
  // All IDs are compared before any caption, so an entry whose caption happens to equal another
  // entry's ID cannot take its place.
  for (pugi::xml_node node : ACandidates)
    if (AName == node.attribute("id").value()) return node;
  pugi::xml_node found;
  for (pugi::xml_node node : ACandidates) {
    if (AName != node.child_value("caption")) continue;
    // Two entries with the same caption are refused rather than the first one taken, since the
    // caller would otherwise set up the wrong book or group. No match at all returns a null node,
    // which the callers report in their own words.
    if (found) throw TCommandFailure("'" + AName + "' names several entries; give the ID");
    found = node;
  }
  return found;
}

class TCommandRunner {
 public:
  explicit TCommandRunner(const TCommandLine& ACommand) : FCommand(ACommand) {}

  int Run() {
    const auto& w = FCommand.Words;
    if (w[0] == "list") return List(w[1] == "active");
    if (w[0] == "close") return Close(w[1] == "active", w[2]);
    if (w[0] == "config" && w[1] == "fingerprint") return ConfigFingerprint();
    if (w[0] == "config") return w[1] == "get" ? ConfigGet() : ConfigSet(w[2]);
    if (w[0] == "books") return w[1] == "export" ? BooksExport(w[2]) : BooksImport(w[2]);
    if (w[0] == "node") return Node();
    return AutoImport();
  }

 private:
  // The session, opened on first use so that files are checked before anything is sent.
  TAdminSession& Session() {
    if (!FSession) {
      FSession = std::make_unique<TAdminSession>();
      const TAdminTarget& target = FCommand.Target;
      const std::string password = target.Host.empty() ? std::string() : TcpPassword(target);
      // The server closes a login without a password unanswered; say why instead.
      if (!target.Host.empty() && password.empty()) throw TCommandFailure("the password is empty");
      // FSession is already set at this point, so the exception has to end the command: another
      // call of Session() would return the session that failed to open.
      if (!FSession->Open(target, password)) throw TCommandFailure(FSession->FailureText());
    }
    return *FSession;
  }

  // The answer of a command, or the session's failure.
  template <class TCommand>
  typename TCommand::TAnswer Ask(const typename TCommand::TRequest& ARequest = {}) {
    auto answer = Session().Ask<TCommand>(ARequest);
    if (!answer) throw TCommandFailure(Session().FailureText());
    return std::move(*answer);
  }

  // The settings records cannot be copied or moved, so the fetches fill the caller's.
  void FetchList(bool AActive, TMyIOCPClientInfoList& AList) {
    const admin::TChannelList answer =
        AActive ? Ask<admin::TGetActiveList>() : Ask<admin::TGetIdleList>();
    try {
      if (!answer.Document.empty()) AList.UnSerialize(answer.Document);
    } catch (const std::exception&) {
      throw TCommandFailure("the server sent a list that does not parse");
    }
  }

  void FetchConfig(TInetIdConfigSettings& AConfig) {
    AConfig.UnSerializeTolerant(Ask<admin::TGetConfig>().Xml);
    AConfig.ServerPrivateKey.clear();
  }

  int List(bool AActive) {
    const bool watch = FCommand.WatchSeconds != 0;
    // Watching ends cleanly on Ctrl+C or SIGTERM; a single command keeps the default handling.
    if (watch) {
      std::signal(SIGINT, OnInterrupt);
      std::signal(SIGTERM, OnInterrupt);
    }
    for (;;) {
      // Made anew in each round, so channels that have gone since the last fetch do not linger.
      TMyIOCPClientInfoList channels;
      FetchList(AActive, channels);
      if (FCommand.Json) {
        Print(ChannelJson(channels, watch));
      } else {
        if (watch) Print(QDateTime::currentDateTime().toString(Qt::ISODate).toStdString());
        Print(ChannelTable(channels, AActive) + (watch ? "\n" : ""));
      }
      if (!watch) return kCommandDone;
      // Ten slices of 100 ms make a second: with WatchSeconds at 5 the loop runs 50 times and
      // looks at the interrupt before each one. The pause starts after the output, so the time a
      // fetch takes comes on top of the interval.
      for (unsigned slice = 0; slice < FCommand.WatchSeconds * 10; ++slice) {
        if (GInterrupted.load()) return kCommandDone;
        QThread::msleep(100);
      }
    }
  }

  int Close(bool AActive, const std::string& AId) {
    const char* which = AActive ? "active" : "idle";
    TMyIOCPClientInfoList channels;
    FetchList(AActive, channels);
    if (!AActive && AId == "all") {
      // No ID: every idle channel; carried out once a later request is answered.
      Session().Post<admin::TCloseIdle>({});
      TMyIOCPClientInfoList after;
      FetchList(AActive, after);
      Print("Closed " + std::to_string(channels.ClientList.size()) + " idle channel(s).");
      return kCommandDone;
    }
    std::vector<const TMyIOCPClientInfo*> matches;
    for (const auto& entry : channels.ClientList)
      if (entry->ID == AId) matches.push_back(entry.get());
    const std::string wantedId = TMyCommonUtils::NormalizeInternetId(AId);
    if (matches.empty() && !wantedId.empty())
      for (const auto& entry : channels.ClientList)
        if (TMyCommonUtils::NormalizeInternetId(entry->InternetId) == wantedId)
          matches.push_back(entry.get());
    if (matches.empty())
      throw TCommandFailure(std::string("no ") + which + " channel has the ID " + AId);
    for (const TMyIOCPClientInfo* channel : matches) {
      if (AActive)
        Session().Post<admin::TCloseActive>({channel->ID});
      else
        Session().Post<admin::TCloseIdle>({channel->ID});
    }
    TMyIOCPClientInfoList after;
    FetchList(AActive, after);  // answered once the closes are carried out
    for (const TMyIOCPClientInfo* channel : matches)
      Print(std::string("Closed ") + which + " channel " + channel->ID + " (" +
            TMyCommonUtils::DecorateInternetId(channel->InternetId) + ", " + channel->IP + ").");
    return kCommandDone;
  }

  int ConfigGet() {
    TInetIdConfigSettings config;
    FetchConfig(config);
    Print(FCommand.Json ? ConfigJson(config) : config.Serialize());
    return kCommandDone;
  }

  int ConfigSet(const std::string& AFile) {
    const std::string document =
        ReadDocumentFile(AFile, TInetIdConfigSettings().XmlRootName(), "a configuration document");
    Session().Post<admin::TSetConfig>({document});
    // The server answers a saved configuration with the new document to every console.
    if (!Session().WaitFor(AdminGetConfig))
      throw TCommandFailure("the server did not take the configuration: " +
                            Session().FailureText());
    Print("Configuration saved; the server applies it.");
    return kCommandDone;
  }

  int BooksExport(const std::string& AFile) {
    const std::string context = Ask<admin::TGetAddressBooks>().Xml;
    // The books hold password digests and stored host passwords.
    if (!WriteFileAtomically(AFile, context, kPrivateFileMode))
      throw TCommandFailure("cannot write " + AFile);
    Print("Exported " + std::to_string(CountBooks(context)) + " address book(s) to " + AFile + ".");
    return kCommandDone;
  }

  int BooksImport(const std::string& AFile) {
    const std::string context = ReadDocumentFile(AFile, kBooksRoot, "an address-book export");
    Session().Post<admin::TSetAddressBooks>({context});
    const std::string now = Ask<admin::TGetAddressBooks>().Xml;
    Print("Imported " + std::to_string(CountBooks(now)) + " address book(s) from " + AFile + ".");
    return kCommandDone;
  }

  int AutoImport() {
    const auto& w = FCommand.Words;
    if (w.size() == 1 && !FCommand.Off) {
      TInetIdConfigSettings config;
      FetchConfig(config);
      if (config.AutoImportABId.empty()) {
        Print("Auto-import is off.");
      } else {
        Print("Auto-import into book " + config.AutoImportABId +
              (config.AutoImportABGroupId.empty() ? std::string()
                                                  : ", group " + config.AutoImportABGroupId) +
              ".");
      }
      return kCommandDone;
    }
    admin::TAutoImport setting;
    if (!FCommand.TemplateFile.empty())
      setting.DefaultConnection =
          ReadDocumentFile(FCommand.TemplateFile, kConnectionEntryRoot, "a connection entry");
    std::string described = "Auto-import is off.";
    if (!FCommand.Off) {
      pugi::xml_document context;
      if (!LoadXmlDocument(context, Ask<admin::TGetAddressBooks>().Xml) ||
          !context.document_element())
        throw TCommandFailure("the server sent address books that do not parse");
      const pugi::xml_node book = FindByIdOrCaption(BookNodes(context), w[1]);
      if (!book) throw TCommandFailure("no address book has the ID or name " + w[1]);
      setting.BookId = book.attribute("id").value();
      described = "New hosts are imported into book " + setting.BookId;
      if (w.size() == 3) {
        std::vector<pugi::xml_node> groups;
        for (pugi::xpath_node group : book.select_nodes(".//qxs_ab_group"))
          groups.push_back(group.node());
        const pugi::xml_node found = FindByIdOrCaption(groups, w[2]);
        if (!found) throw TCommandFailure("the book has no group with the ID or name " + w[2]);
        setting.GroupId = found.attribute("id").value();
        described += ", group " + setting.GroupId;
      }
      described += ".";
    }
    Session().Post<admin::TSetAutoImport>(setting);
    if (!Session().WaitFor(AdminGetConfig))
      throw TCommandFailure("the server did not take the auto-import setting: " +
                            Session().FailureText());
    Print(described);
    return kCommandDone;
  }

  // The answer to TCommand, or nothing from a server that does not know the question: the
  // configuration asked right after it is answered after it, so when that comes first the code
  // was dropped.
  template <class TCommand>
  std::optional<typename TCommand::TAnswer> Ask(const char* AWhat) {
    Session().Send(TCommand::Code);
    Session().Send(AdminGetConfig);
    std::uint32_t arrived = 0;
    const auto answer = Session().WaitForEither(TCommand::Code, AdminGetConfig, arrived);
    if (!answer) throw TCommandFailure(Session().FailureText());
    if (arrived != TCommand::Code) return std::nullopt;
    auto value = admin::Decode<typename TCommand::TAnswer>(*answer);
    if (!value)
      throw TCommandFailure(std::string("the server sent ") + AWhat + " that does not parse");
    return value;
  }

  int Node() {
    const auto node = Ask<admin::TGetNodeName>("a node name");
    if (!node) {
      Print("The server does not tell its node (an older version).");
    } else {
      Print(node->Name.empty() ? std::string("The server runs alone.") : "Node: " + node->Name);
    }
    return kCommandDone;
  }

  int ConfigFingerprint() {
    const auto key = Ask<admin::TGetTlsFingerprint>("a fingerprint");
    if (!key) {
      Print("The server does not tell its key (an older version without TLS).");
    } else if (key->Fingerprint.empty()) {
      throw TCommandFailure("the server has no TLS key (its event log says why)");
    } else {
      Print(key->Fingerprint);
    }
    return kCommandDone;
  }

  // A reference, so the parsed command must outlive the runner; RunCommandLineConsole keeps it in
  // a local variable until Run has returned.
  const TCommandLine& FCommand;
  std::unique_ptr<TAdminSession> FSession;
};

}  // namespace

int RunCommandLineConsole(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QString::fromLatin1(TMyClientSettings::kOrganization));
  QCoreApplication::setApplicationName(QString::fromLatin1(TMyClientSettings::kApplication));
  // Has to come before the settings are loaded in the next statement, because loading deciphers
  // the stored password with this passphrase.
  TMyClientSettings::ApplyCipherPassphrase();
  LoadLanguage(QString::fromStdString(TMyClientSettings().Settings().Language));

  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const TParsedCommandLine parsed = ParseCommandLine(arguments);
  if (!parsed.HelpText.empty()) {
    Print(parsed.HelpText);
    return kCommandDone;
  }
  if (!parsed.Command) {
    PrintError(parsed.UsageError + "\nTry 'TarvoxAdmin --help'.");
    return kCommandUsage;
  }
  const TCommandLine& command = *parsed.Command;
  // Catches a missing password source as a usage error before any connection is tried. A variable
  // that is set but empty passes here and fails later in Session(), with the status of a failed
  // command.
  if (!command.Target.Host.empty() && command.Target.PasswordFile.empty() &&
      std::getenv(kAdminPasswordVariable) == nullptr) {
    PrintError(std::string("--host needs the password: --password-file FILE or the environment "
                           "variable ") +
               kAdminPasswordVariable + "\nTry 'TarvoxAdmin --help'.");
    return kCommandUsage;
  }

  try {
    // TCommandFailure is caught before its base std::exception, so its text is printed as it is,
    // while unexpected exceptions get the "failed: " prefix. Both end in kCommandFailed.
    return TCommandRunner(command).Run();
  } catch (const TCommandFailure& failure) {
    PrintError(failure.what());
  } catch (const std::exception& failure) {
    PrintError(std::string("failed: ") + failure.what());
  }
  return kCommandFailed;
}

}  // namespace tarvox
