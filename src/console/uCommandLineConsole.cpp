#include "uCommandLineConsole.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "ZelmLanguageSetup.h"
#include "uAdminSession.h"
#include "uAtomicFile.h"
#include "uClientSettings.h"
#include "uCommandLineOptions.h"
#include "uCommandLineOutput.h"
#include "uCommonUtils.h"
#include "uMyXmlObject.h"
#include "uQXSProtocol.h"

namespace tarvox {

namespace {

// Root elements of the documents the address-book commands carry.
constexpr const char* kBooksRoot = "ab_context";
constexpr const char* kConnectionEntryRoot = "qxs_ab_connection";

std::atomic<bool> GInterrupted{false};

extern "C" void OnInterrupt(int) { GInterrupted.store(true); }

// A command that was refused or failed: its text goes to standard error, the exit status is 1.
class TCommandFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void Print(const std::string& AText) {
  std::fwrite(AText.data(), 1, AText.size(), stdout);
  if (!AText.empty() && AText.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

void PrintError(const std::string& AText) {
  std::fprintf(stderr, "TarvoxAdmin: %s\n", AText.c_str());
}

std::string ReadWholeFile(const std::string& APath) {
  std::ifstream File(APath, std::ios::binary);
  if (!File) throw TCommandFailure("cannot read " + APath + ": " + std::strerror(errno));
  std::ostringstream Content;
  Content << File.rdbuf();
  return Content.str();
}

// The document of a file, or a failure that says why it is not the expected document.
std::string ReadDocumentFile(const std::string& APath, const std::string& ARoot,
                             const std::string& AWhat) {
  const std::string Content = ReadWholeFile(APath);
  pugi::xml_document Document;
  if (!LoadXmlDocument(Document, Content) || !Document.document_element())
    throw TCommandFailure(APath + " is not " + AWhat + ": it does not parse as XML");
  const std::string Root = Document.document_element().name();
  if (Root != ARoot)
    throw TCommandFailure(APath + " is not " + AWhat + ": its root element is <" + Root +
                          ">, not <" + ARoot + ">");
  return Content;
}

// The TCP password: the first line of the password file, else the environment variable.
std::string TcpPassword(const TAdminTarget& ATarget) {
  std::string Password;
  if (!ATarget.PasswordFile.empty()) {
    Password = ReadWholeFile(ATarget.PasswordFile);
    Password = Password.substr(0, Password.find('\n'));
    if (!Password.empty() && Password.back() == '\r') Password.pop_back();
  } else if (const char* Variable = std::getenv(kAdminPasswordVariable); Variable != nullptr) {
    Password = Variable;
  }
  return Password;
}

std::vector<pugi::xml_node> BookNodes(const pugi::xml_document& AContext) {
  std::vector<pugi::xml_node> Books;
  for (pugi::xml_node Book :
       AContext.document_element().child("ab_list").child("ab_entities").children("ab_entity"))
    Books.push_back(Book);
  return Books;
}

std::size_t CountBooks(const std::string& AContext) {
  pugi::xml_document Document;
  if (!LoadXmlDocument(Document, AContext) || !Document.document_element()) return 0;
  return BookNodes(Document).size();
}

// An entry (book or group) is named by its ID or, when no ID matches, by its caption.
pugi::xml_node FindByIdOrCaption(const std::vector<pugi::xml_node>& ACandidates,
                                 const std::string& AName) {
  for (pugi::xml_node Node : ACandidates)
    if (AName == Node.attribute("id").value()) return Node;
  pugi::xml_node Found;
  for (pugi::xml_node Node : ACandidates) {
    if (AName != Node.child_value("caption")) continue;
    if (Found) throw TCommandFailure("'" + AName + "' names several entries; give the ID");
    Found = Node;
  }
  return Found;
}

class TCommandRunner {
 public:
  explicit TCommandRunner(const TCommandLine& ACommand) : FCommand(ACommand) {}

  int Run() {
    const auto& W = FCommand.Words;
    if (W[0] == "list") return List(W[1] == "active");
    if (W[0] == "close") return Close(W[1] == "active", W[2]);
    if (W[0] == "config") return W[1] == "get" ? ConfigGet() : ConfigSet(W[2]);
    if (W[0] == "books") return W[1] == "export" ? BooksExport(W[2]) : BooksImport(W[2]);
    return AutoImport();
  }

 private:
  // The session, opened on first use so that files are checked before anything is sent.
  TAdminSession& Session() {
    if (!FSession) {
      FSession = std::make_unique<TAdminSession>();
      const TAdminTarget& Target = FCommand.Target;
      const std::string Password = Target.Host.empty() ? std::string() : TcpPassword(Target);
      // The server closes a login without a password unanswered; say why instead.
      if (!Target.Host.empty() && Password.empty()) throw TCommandFailure("the password is empty");
      if (!FSession->Open(Target, Password)) throw TCommandFailure(FSession->FailureText());
    }
    return *FSession;
  }

  std::string Request(std::uint32_t ACode, std::string_view AData = {}) {
    auto Answer = Session().Request(ACode, AData);
    if (!Answer) throw TCommandFailure(Session().FailureText());
    return *Answer;
  }

  // A command without an answer has been carried out once a later request is answered.
  void SendAndSettle(std::uint32_t ACode, const std::string& AData, std::uint32_t ASettleCode) {
    Session().Send(ACode, AData);
    Request(ASettleCode);
  }

  // The settings records cannot be copied or moved, so the fetches fill the caller's.
  void FetchList(bool AActive, TMyIOCPClientInfoList& AList) {
    const std::string Answer = Request(AActive ? AdminGetActiveList : AdminGetIdleList);
    TQvexMessage Message;
    try {
      Message.UnSerialize(Answer);
      if (!Message.Data.empty()) AList.UnSerialize(Message.Data);
    } catch (const std::exception&) {
      throw TCommandFailure("the server sent a list that does not parse");
    }
  }

  void FetchConfig(TInetIdConfigSettings& AConfig) {
    const std::string Answer = Request(AdminGetConfig);
    if (Answer.empty()) throw TCommandFailure("the server sent no configuration");
    AConfig.UnSerializeTolerant(Answer);
    AConfig.ServerPrivateKey.clear();
  }

  int List(bool AActive) {
    const bool Watch = FCommand.WatchSeconds != 0;
    // Watching ends cleanly on Ctrl+C or SIGTERM; a single command keeps the default handling.
    if (Watch) {
      std::signal(SIGINT, OnInterrupt);
      std::signal(SIGTERM, OnInterrupt);
    }
    for (;;) {
      TMyIOCPClientInfoList Channels;
      FetchList(AActive, Channels);
      if (FCommand.Json) {
        Print(ChannelJson(Channels, Watch));
      } else {
        if (Watch) Print(QDateTime::currentDateTime().toString(Qt::ISODate).toStdString());
        Print(ChannelTable(Channels, AActive) + (Watch ? "\n" : ""));
      }
      if (!Watch) return kCommandDone;
      for (unsigned Slice = 0; Slice < FCommand.WatchSeconds * 10; ++Slice) {
        if (GInterrupted.load()) return kCommandDone;
        QThread::msleep(100);
      }
    }
  }

  int Close(bool AActive, const std::string& AId) {
    const char* Which = AActive ? "active" : "idle";
    const std::uint32_t ListCode = AActive ? AdminGetActiveList : AdminGetIdleList;
    TMyIOCPClientInfoList Channels;
    FetchList(AActive, Channels);
    if (!AActive && AId == "all") {
      SendAndSettle(AdminCloseIdle, TQvexMessage(AdminCloseIdle).Serialize(), ListCode);
      Print("Closed " + std::to_string(Channels.ClientList.size()) + " idle channel(s).");
      return kCommandDone;
    }
    std::vector<const TMyIOCPClientInfo*> Matches;
    for (const auto& Entry : Channels.ClientList)
      if (Entry->ID == AId) Matches.push_back(Entry.get());
    const std::string WantedId = TMyCommonUtils::NormalizeInternetId(AId);
    if (Matches.empty() && !WantedId.empty())
      for (const auto& Entry : Channels.ClientList)
        if (TMyCommonUtils::NormalizeInternetId(Entry->InternetId) == WantedId)
          Matches.push_back(Entry.get());
    if (Matches.empty())
      throw TCommandFailure(std::string("no ") + Which + " channel has the ID " + AId);
    const std::uint32_t CloseCode = AActive ? AdminCloseActive : AdminCloseIdle;
    for (const TMyIOCPClientInfo* Channel : Matches) {
      TQvexMessage CloseRequest(CloseCode);
      CloseRequest.StringParam = Channel->ID;
      Session().Send(CloseCode, CloseRequest.Serialize());
    }
    Request(ListCode);
    for (const TMyIOCPClientInfo* Channel : Matches)
      Print(std::string("Closed ") + Which + " channel " + Channel->ID + " (" +
            TMyCommonUtils::DecorateInternetId(Channel->InternetId) + ", " + Channel->IP + ").");
    return kCommandDone;
  }

  int ConfigGet() {
    TInetIdConfigSettings Config;
    FetchConfig(Config);
    Print(FCommand.Json ? ConfigJson(Config) : Config.Serialize());
    return kCommandDone;
  }

  int ConfigSet(const std::string& AFile) {
    const std::string Document =
        ReadDocumentFile(AFile, TInetIdConfigSettings().XmlRootName(), "a configuration document");
    Session().Send(AdminSetConfig, Document);
    // The server answers a saved configuration with the new document to every console.
    if (!Session().WaitFor(AdminGetConfig))
      throw TCommandFailure("the server did not take the configuration: " +
                            Session().FailureText());
    Print("Configuration saved; the server applies it.");
    return kCommandDone;
  }

  int BooksExport(const std::string& AFile) {
    const std::string Context = Request(AdminGetAddressBooks);
    // The books hold password digests and stored host passwords.
    if (!WriteFileAtomically(AFile, Context, kPrivateFileMode))
      throw TCommandFailure("cannot write " + AFile);
    Print("Exported " + std::to_string(CountBooks(Context)) + " address book(s) to " + AFile + ".");
    return kCommandDone;
  }

  int BooksImport(const std::string& AFile) {
    const std::string Context = ReadDocumentFile(AFile, kBooksRoot, "an address-book export");
    Session().Send(AdminSetAddressBooks, Context);
    const std::string Now = Request(AdminGetAddressBooks);
    Print("Imported " + std::to_string(CountBooks(Now)) + " address book(s) from " + AFile + ".");
    return kCommandDone;
  }

  int AutoImport() {
    const auto& W = FCommand.Words;
    if (W.size() == 1 && !FCommand.Off) {
      TInetIdConfigSettings Config;
      FetchConfig(Config);
      if (Config.AutoImportABId.empty()) {
        Print("Auto-import is off.");
      } else {
        Print("Auto-import into book " + Config.AutoImportABId +
              (Config.AutoImportABGroupId.empty() ? std::string()
                                                  : ", group " + Config.AutoImportABGroupId) +
              ".");
      }
      return kCommandDone;
    }
    TQvexMessage Setting(AdminSetAutoImport);
    if (!FCommand.TemplateFile.empty())
      Setting.Data =
          ReadDocumentFile(FCommand.TemplateFile, kConnectionEntryRoot, "a connection entry");
    std::string Described = "Auto-import is off.";
    if (!FCommand.Off) {
      pugi::xml_document Context;
      if (!LoadXmlDocument(Context, Request(AdminGetAddressBooks)) || !Context.document_element())
        throw TCommandFailure("the server sent address books that do not parse");
      const pugi::xml_node Book = FindByIdOrCaption(BookNodes(Context), W[1]);
      if (!Book) throw TCommandFailure("no address book has the ID or name " + W[1]);
      Setting.StringParam = Book.attribute("id").value();
      Described = "New hosts are imported into book " + Setting.StringParam;
      if (W.size() == 3) {
        std::vector<pugi::xml_node> Groups;
        for (pugi::xpath_node Group : Book.select_nodes(".//qxs_ab_group"))
          Groups.push_back(Group.node());
        const pugi::xml_node Found = FindByIdOrCaption(Groups, W[2]);
        if (!Found) throw TCommandFailure("the book has no group with the ID or name " + W[2]);
        Setting.StringParam2 = Found.attribute("id").value();
        Described += ", group " + Setting.StringParam2;
      }
      Described += ".";
    }
    Session().Send(AdminSetAutoImport, Setting.Serialize());
    if (!Session().WaitFor(AdminGetConfig))
      throw TCommandFailure("the server did not take the auto-import setting: " +
                            Session().FailureText());
    Print(Described);
    return kCommandDone;
  }

  const TCommandLine& FCommand;
  std::unique_ptr<TAdminSession> FSession;
};

}  // namespace

int RunCommandLineConsole(int argc, char* argv[]) {
  QCoreApplication App(argc, argv);
  QCoreApplication::setOrganizationName(QString::fromLatin1(TMyClientSettings::kOrganization));
  QCoreApplication::setApplicationName(QString::fromLatin1(TMyClientSettings::kApplication));
  TMyClientSettings::ApplyCipherPassphrase();
  LoadLanguage(QString::fromStdString(TMyClientSettings().Settings().Language));

  const std::vector<std::string> Arguments(argv + 1, argv + argc);
  const TParsedCommandLine Parsed = ParseCommandLine(Arguments);
  if (!Parsed.HelpText.empty()) {
    Print(Parsed.HelpText);
    return kCommandDone;
  }
  if (!Parsed.Command) {
    PrintError(Parsed.UsageError + "\nTry 'TarvoxAdmin --help'.");
    return kCommandUsage;
  }
  const TCommandLine& Command = *Parsed.Command;
  if (!Command.Target.Host.empty() && Command.Target.PasswordFile.empty() &&
      std::getenv(kAdminPasswordVariable) == nullptr) {
    PrintError(std::string("--host needs the password: --password-file FILE or the environment "
                           "variable ") +
               kAdminPasswordVariable + "\nTry 'TarvoxAdmin --help'.");
    return kCommandUsage;
  }

  try {
    return TCommandRunner(Command).Run();
  } catch (const TCommandFailure& Failure) {
    PrintError(Failure.what());
  } catch (const std::exception& Failure) {
    PrintError(std::string("failed: ") + Failure.what());
  }
  return kCommandFailed;
}

}  // namespace tarvox
