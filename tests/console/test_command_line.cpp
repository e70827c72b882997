// TarvoxAdmin's command mode against the real server, run as a child process without a display:
// both lists (table and JSON) with simulated hosts and viewers, closing channels, a configuration
// round trip whose PIN the server enforces, refused configuration files, an address-book export
// and import round trip, the auto-import setting, the TCP login with the password from a file or
// the environment, and usage errors.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <memory>
#include <pugixml.hpp>
#include <thread>

#include "CommandLineSupport.h"
#include "ConsoleTestSupport.h"
#include "InternetIdSettings.h"
#include "RelayPeers.h"
#include "e2e/ServerProcess.h"
#include "uAdminTlsIdentity.h"
#include "uClient.h"
#include "uHashAndBase64.h"
#include "uMyXmlObject.h"
#include "uQXSProtocol.h"

using namespace tarvox;
using namespace tarvox::testing;
using namespace std::chrono_literals;

namespace {

// The server is started with this password, and the TCP login test writes the same text once more
// into its password file, so the two must change together.
constexpr const char* kAdminPassword = "s3cret-admin";

// One book with a connection and a group, as an address-book export holds it.
constexpr const char* kBooksFixture = R"(<?xml version="1.0" encoding="UTF-8"?>
<ab_context>
  <ab_list>
    <ab_entities>
      <ab_entity id="{0A000000-0000-0000-0000-000000000001}">
        <caption>Office</caption>
        <description>Machines of the office</description>
        <read_only>False</read_only>
        <flags>0</flags>
        <qxs_ab_connections>
          <qxs_ab_connection id="{0C000000-0000-0000-0000-000000000001}" parent_id="">
            <ab_id>{0A000000-0000-0000-0000-000000000001}</ab_id>
            <caption>Reception</caption>
            <peer_id>123-456-789</peer_id>
          </qxs_ab_connection>
        </qxs_ab_connections>
        <qxs_ab_groups>
          <qxs_ab_group id="{0B000000-0000-0000-0000-000000000001}" parent_id="">
            <caption>Branch</caption>
          </qxs_ab_group>
        </qxs_ab_groups>
      </ab_entity>
    </ab_entities>
  </ab_list>
</ab_context>
)";

// Text that does not parse gives a null document and so an empty array. A failed run therefore
// looks like an empty list, which is why ListUntil checks the exit code as well.
QJsonArray JsonArray(const QString& AText) {
  return QJsonDocument::fromJson(AText.toUtf8()).array();
}

// As with JsonArray, text that does not parse ends as an empty object, and the checks on its
// values then fail instead of the helper.
QJsonObject JsonObject(const QString& AText) {
  return QJsonDocument::fromJson(AText.toUtf8()).object();
}

// The channel of AList whose field AField is AValue.
QJsonObject FindChannel(const QJsonArray& AList, const char* AField, const QString& AValue) {
  // The value goes through QVariant because toString() on a JSON number gives an empty string.
  // This way "1000" matches a byte count whether the JSON holds it as a number or as text. The
  // first match wins.
  for (const QJsonValue& Channel : AList)
    if (Channel.toObject().value(QLatin1String(AField)).toVariant().toString() == AValue)
      return Channel.toObject();
  // An empty object stands for "not found"; callers test it with isEmpty().
  return {};
}

// The file is opened without the Text flag, so no line ends are translated and two exports can be
// compared byte for byte.
QByteArray ReadAll(const QString& APath) {
  QFile File(APath);
  File.open(QIODevice::ReadOnly);
  return File.readAll();
}

// True when the server closes a host that registers without a PIN hash.
bool HostWithoutPinIsRefused(std::uint16_t APort) {
  // A new host is made for each call, so the caller can poll. While the relay still works without
  // the PIN, the connection stays open, the two seconds run out and the answer is false. A
  // registration that fails outright is no refusal either.
  peers::THostPeer Host("127.0.0.1", APort, "700000001");
  return Host.Register() && Host.Idle().WaitClosed(2000);
}

}  // namespace

class TCommandLineTest : public QObject {
  Q_OBJECT

 private:
  // Started once in initTestCase and stopped in cleanupTestCase. Tests also read its store
  // directly, to check what a command really saved and not only what it printed.
  std::unique_ptr<e2e::TServerProcess> FServer;
  // Bound to the run folder of FServer, so a command without --socket or --host reaches that
  // server. It also makes the files that the tests hand to the command.
  std::unique_ptr<TAdminCommand> FAdmin;
  // Picked before the server starts, since the server has to be told the port, and used again by
  // the TCP login test.
  std::uint16_t FAdminPort = 0;

  // AEnvironment holds variables for this one run. The tests use it to pass the password and to
  // point the run folder elsewhere.
  TAdminRun Run(const QStringList& AArguments,
                const std::map<QString, QString>& AEnvironment = {}) {
    return FAdmin->Run(AArguments, AEnvironment);
  }

  // Runs `list KIND --json` until ACheck accepts the list.
  QJsonArray ListUntil(const QString& AKind, const std::function<bool(const QJsonArray&)>& ACheck) {
    // Declared outside the poll, so the last list fetched is returned even when ACheck never
    // accepted one within 20 seconds. Callers therefore check the result again.
    QJsonArray List;
    e2e::PollServerUntil(
        [&] {
          const TAdminRun Result = Run({QStringLiteral("list"), AKind, QStringLiteral("--json")});
          List = JsonArray(Result.Out);
          // The exit code comes first: a run that failed leaves an empty list, and a check that
          // accepts an empty list must not take it for an answer.
          return Result.ExitCode == 0 && ACheck(List);
        },
        20s);
    return List;
  }

  // The fingerprint of the server's administration key, read from its certificate file.
  QString ServerFingerprint() const {
    const auto fingerprint =
        CertificateFileFingerprint(FServer->Home() / "settings" / TAdminTlsFiles::kCertificateName);
    return QString::fromStdString(fingerprint.value_or("none"));
  }

  // Loads the settings from the store on each call and turns them into one string, so that two
  // calls around a command show whether it changed any serialized value.
  std::string StoredConfig() const {
    TMyServiceSettings Settings(true, FServer->Store());
    return Settings.ConfigSettings.Serialize();
  }

 private slots:
  void initTestCase() {
    FServer = std::make_unique<e2e::TServerProcess>();
    FAdminPort = e2e::FreePort();
    // TCP administration is set up before Start, and the run folder is asked for only after it.
    FServer->AllowTcpAdministration(FAdminPort, kAdminPassword);
    QVERIFY(FServer->Start());
    FAdmin = std::make_unique<TAdminCommand>(FServer->RunDir());
  }

  // Usage errors end with status 2 and say why on standard error; help goes to standard output.
  void ArgumentsAreCheckedAndHelpIsGivenOnEveryLevel_data() {
    QTest::addColumn<QStringList>("Arguments");
    QTest::addColumn<int>("ExitCode");
    QTest::addColumn<QString>("Said");
    const auto Row = [](const char* AName, QStringList AArguments, int AExitCode,
                        const char* ASaid) {
      QTest::newRow(AName) << AArguments << AExitCode << QString::fromLatin1(ASaid);
    };
    Row("no command", {"--json"}, 2, "no command");
    Row("unknown command", {"frobnicate"}, 2, "unknown command 'frobnicate'");
    Row("list without kind", {"list"}, 2, "list needs");
    Row("list of another kind", {"list", "busy"}, 2, "unknown 'busy'");
    Row("list with an extra word", {"list", "idle", "now"}, 2, "takes no argument");
    Row("close without ID", {"close", "idle"}, 2, "needs one argument");
    Row("close all active", {"close", "active", "all"}, 2, "not all");
    Row("config set without file", {"config", "set"}, 2, "needs one argument");
    Row("books without file", {"books", "export"}, 2, "needs one argument");
    Row("auto-import off with a book", {"auto-import", "Office", "--off"}, 2, "takes no book");
    Row("unknown option", {"list", "idle", "--bogus"}, 2, "unknown option --bogus");
    Row("password on the command line", {"--password", "x", "list", "idle"}, 2,
        "not taken on the command line");
    Row("password inline", {"--password=x", "list", "idle"}, 2, "not taken on the command line");
    Row("host without password", {"--host", "127.0.0.1", "list", "idle"}, 2, "needs the password");
    Row("port without host", {"--port", "5670", "list", "idle"}, 2, "need --host");
    Row("fingerprint without host",
        {"--fingerprint", "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "node"}, 2,
        "need --host");
    Row("fingerprint of another shape", {"--host", "h", "--fingerprint", "ab:cd", "node"}, 2,
        "--fingerprint needs");
    Row("port out of range", {"--host", "h", "--port", "70000", "list", "idle"}, 2, "--port needs");
    Row("socket and host", {"--socket", "/x", "--host", "h", "list", "idle"}, 2, "exclude");
    Row("watch of zero", {"list", "idle", "--watch", "0"}, 2, "--watch needs");
    Row("watch outside list", {"config", "get", "--watch", "2"}, 2, "--watch belongs to list");
    Row("json outside list", {"close", "idle", "all", "--json"}, 2, "--json belongs");
    Row("value missing", {"list", "idle", "--socket"}, 2, "--socket needs a value");
    Row("help", {"--help"}, 0, "list idle|active");
    Row("help of list", {"list", "--help"}, 0, "--watch N");
    Row("help of close", {"close", "idle", "-h"}, 0, "close idle ID|all");
    Row("help of config set", {"config", "set", "--help"}, 0, "config set FILE");
    Row("help of books", {"books", "--help"}, 0, "books import FILE");
    Row("help of auto-import", {"auto-import", "--help"}, 0, "--template FILE");
    Row("node with a word", {"node", "east"}, 2, "node takes no argument");
    Row("help of node", {"node", "--help"}, 0, "server runs alone");
  }

  void ArgumentsAreCheckedAndHelpIsGivenOnEveryLevel() {
    QFETCH(QStringList, Arguments);
    QFETCH(int, ExitCode);
    QFETCH(QString, Said);
    const TAdminRun Result = Run(Arguments);
    QCOMPARE(Result.ExitCode, ExitCode);
    // The expected status decides which stream must speak and which must stay empty: a usage error
    // may not write to standard output, where a script would read it as a result.
    const QString& Spoken = ExitCode == 0 ? Result.Out : Result.Err;
    const QString& Silent = ExitCode == 0 ? Result.Err : Result.Out;
    QVERIFY2(Spoken.contains(Said), qPrintable(Spoken));
    QVERIFY(Silent.isEmpty());
    // The general options belong to the help of every level, so each help row is checked for one
    // of them besides its own text.
    if (ExitCode == 0) QVERIFY(Result.Out.contains(QStringLiteral("--password-file FILE")));
  }

  void ListsIdleHostsAsAlignedTableAndAsJson() {
    peers::THostPeer First("127.0.0.1", FServer->RelayPort(), "123456789");
    peers::THostPeer Second("127.0.0.1", FServer->RelayPort(), "555000111");
    QVERIFY(First.Register());
    QVERIFY(Second.Register());

    // Both hosts must stay in scope while the lists are read. The exact size of 2 also waits until
    // channels left by an earlier test are gone.
    const QJsonArray List = ListUntil(QStringLiteral("idle"),
                                      [](const QJsonArray& AList) { return AList.size() == 2; });
    QCOMPARE(List.size(), 2);
    // The hosts register with nine plain digits, and the list shows them in groups of three:
    // 123456789 becomes 123-456-789.
    const QJsonObject Host = FindChannel(List, "internet_id", QStringLiteral("123-456-789"));
    QCOMPARE(Host.value(QStringLiteral("ip")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(Host.value(QStringLiteral("computer")).toString(), QStringLiteral("peer.example"));
    QVERIFY(!Host.value(QStringLiteral("id")).toString().isEmpty());
    QVERIFY(Host.contains(QStringLiteral("kind")) && Host.contains(QStringLiteral("bytes_read")));

    const TAdminRun Table = Run({QStringLiteral("list"), QStringLiteral("idle")});
    QCOMPARE(Table.ExitCode, 0);
    const QStringList Lines = Table.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One heading and two hosts make three lines; the empty piece after the last newline is
    // skipped.
    QCOMPARE(Lines.size(), 3);
    QCOMPARE(Lines[0].simplified(), QStringLiteral("# ID IP Computer"));
    const qsizetype IpColumn = Lines[0].indexOf(QStringLiteral("IP"));
    for (const QString& Row : Lines.mid(1)) {
      QCOMPARE(Row.mid(IpColumn, 9), QStringLiteral("127.0.0.1"));
      QVERIFY(Row.endsWith(QStringLiteral("peer.example")));
    }
    QVERIFY(Table.Out.contains(QStringLiteral("123-456-789")));
    QVERIFY(Table.Out.contains(QStringLiteral("555-000-111")));
  }

  void ListsAndClosesARelayedPairWithItsByteCounts() {
    peers::THostPeer Host("127.0.0.1", FServer->RelayPort(), "987654321");
    QVERIFY(Host.Register());
    peers::TViewerPeer Viewer("127.0.0.1", FServer->RelayPort());
    peers::TPeerSocket Request;
    peers::TPeerSocket Data;
    const bool Paired = e2e::PollServerUntil(
        [&] {
          // An attempt may fail because the server does not know the host yet. The socket of the
          // failed attempt is closed, so that each new request starts on its own connection.
          Request.Close();
          return Viewer.Request(Request, "987654321") && Host.AnswerConnectRequest(Data, 2000);
        },
        20s);
    QVERIFY(Paired);
    std::string Address;
    // The server's answer to the request is read off first; otherwise it would be counted among
    // the 250 bytes expected from the host further down.
    QVERIFY(Viewer.ReadAccepted(Request, Address));
    std::string Bytes;
    // The amounts differ, 1000 bytes one way and 250 the other, so that the two channels can be
    // told apart by their counts. Reading them in full proves that they passed through the relay
    // before the list is asked for.
    QVERIFY(Request.SendAll(std::string(1000, 'v')) && Data.RecvExact(1000, Bytes));
    QVERIFY(Data.SendAll(std::string(250, 'h')) && Request.RecvExact(250, Bytes));

    // The counts may reach the list later than the bytes reach the peers, so the poll waits for
    // both of them and not just for two channels.
    const QJsonArray List = ListUntil(QStringLiteral("active"), [](const QJsonArray& AList) {
      return !FindChannel(AList, "bytes_written", QStringLiteral("1000")).isEmpty() &&
             !FindChannel(AList, "bytes_written", QStringLiteral("250")).isEmpty();
    });
    QCOMPARE(List.size(), 2);

    const TAdminRun Table = Run({QStringLiteral("list"), QStringLiteral("active")});
    QCOMPARE(Table.ExitCode, 0);
    const QStringList Lines = Table.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(Lines[0].simplified(), QStringLiteral("# ID IP Computer Read Written"));
    // Numbers are right-aligned under their heading.
    const qsizetype WrittenEnd = Lines[0].size();
    for (const QString& Row : Lines.mid(1)) QCOMPARE(Row.size(), WrittenEnd);
    // The space before and the newline after pin down the whole number at the end of a row: 21000
    // would not pass for 1000.
    QVERIFY(Table.Out.contains(QStringLiteral(" 1000\n")) &&
            Table.Out.contains(QStringLiteral(" 250\n")));

    // Closing the viewer's channel by its channel ID ends the pair.
    const QString ViewerChannel = FindChannel(List, "bytes_written", QStringLiteral("1000"))
                                      .value(QStringLiteral("id"))
                                      .toString();
    const TAdminRun Closed =
        Run({QStringLiteral("close"), QStringLiteral("active"), ViewerChannel});
    QCOMPARE(Closed.ExitCode, 0);
    QVERIFY(Closed.Out.contains(ViewerChannel));
    QVERIFY(Request.WaitClosed(5000));
  }

  void ClosesIdleChannelsByInternetIdOrAll() {
    peers::THostPeer First("127.0.0.1", FServer->RelayPort(), "123456789");
    peers::THostPeer Second("127.0.0.1", FServer->RelayPort(), "555000111");
    QVERIFY(First.Register());
    QVERIFY(Second.Register());
    // Only the waiting matters here, so the list is dropped. Closing before both hosts are listed
    // could find no channel with the ID.
    ListUntil(QStringLiteral("idle"), [](const QJsonArray& AList) { return AList.size() == 2; });

    const TAdminRun One =
        Run({QStringLiteral("close"), QStringLiteral("idle"), QStringLiteral("123-456-789")});
    QCOMPARE(One.ExitCode, 0);
    QVERIFY(First.Idle().WaitClosed(5000));
    // Closing one ID must leave the other host alone; half a second without a close is taken as
    // proof. The second host is then still there for "all" to close.
    QVERIFY(!Second.Idle().WaitClosed(500));

    const TAdminRun Unknown =
        Run({QStringLiteral("close"), QStringLiteral("idle"), QStringLiteral("999999999")});
    // A well-formed command that finds nothing ends with status 1; status 2 is kept for usage
    // errors. The ID is given without dashes here and with dashes above.
    QCOMPARE(Unknown.ExitCode, 1);
    QVERIFY2(Unknown.Err.contains(QStringLiteral("no idle channel has the ID 999999999")),
             qPrintable(Unknown.Err));

    const TAdminRun All =
        Run({QStringLiteral("close"), QStringLiteral("idle"), QStringLiteral("all")});
    QCOMPARE(All.ExitCode, 0);
    QVERIFY(Second.Idle().WaitClosed(5000));
  }

  void ConfigurationRoundTripSetsAPinThatTheServerEnforces() {
    // The key pair is made in the background at the first start; it must survive the round trip.
    QVERIFY(e2e::PollServerUntil(
        [&] {
          return !TMyServiceSettings(true, FServer->Store())
                      .ConfigSettings.ServerPrivateKey.empty();
        },
        20s));
    const std::string PrivateKey =
        TMyServiceSettings(true, FServer->Store()).ConfigSettings.ServerPrivateKey;

    const TAdminRun Got = Run({QStringLiteral("config"), QStringLiteral("get")});
    QCOMPARE(Got.ExitCode, 0);
    pugi::xml_document Document;
    QVERIFY(LoadXmlDocument(Document, Got.Out.toStdString()));
    pugi::xml_node Root = Document.document_element();
    QCOMPARE(QString::fromUtf8(Root.name()), QStringLiteral("qxs_inet_id_config_settings"));
    // The private key shares its modulus with the public one; its exponent must not appear.
    const std::string PrivateExponent = PrivateKey.substr(PrivateKey.find(',') + 1);
    QVERIFY(PrivateExponent.size() > 20);
    QVERIFY(!Got.Out.contains(QString::fromStdString(PrivateExponent)));
    QVERIFY(QString::fromUtf8(Root.child_value("server_private_key")).isEmpty());
    QCOMPARE(QString::fromUtf8(Root.child_value("use_pin")), QStringLiteral("False"));

    // The operator switches the PIN on in the document.
    Root.child("use_pin").text().set("True");
    Root.child("pin").text().set(TMyHashUtils::StringToBase64("4711").c_str());
    std::ostringstream Edited;
    Document.save(Edited);
    const QString File =
        FAdmin->WriteFile(QStringLiteral("config.xml"), QByteArray::fromStdString(Edited.str()));
    const TAdminRun Set = Run({QStringLiteral("config"), QStringLiteral("set"), File});
    QCOMPARE(Set.ExitCode, 0);

    const TMyServiceSettings Stored(true, FServer->Store());
    QVERIFY(Stored.ConfigSettings.UsePin);
    QCOMPARE(QString::fromStdString(Stored.ConfigSettings.Pin), QStringLiteral("4711"));
    QCOMPARE(Stored.ConfigSettings.ServerPrivateKey, PrivateKey);

    const QJsonObject Values = JsonObject(
        Run({QStringLiteral("config"), QStringLiteral("get"), QStringLiteral("--json")}).Out);
    QCOMPARE(Values.value(QStringLiteral("use_pin")).toBool(), true);
    QCOMPARE(Values.value(QStringLiteral("pin")).toString(), QStringLiteral("4711"));
    QCOMPARE(Values.value(QStringLiteral("port_list")).toString(), QStringLiteral("5655"));
    QVERIFY(!Values.contains(QStringLiteral("server_private_key")));

    // The relay re-reads the PIN within its reload interval: hosts without it are refused, a
    // host with its hash is listed.
    QVERIFY(
        e2e::PollServerUntil([&] { return HostWithoutPinIsRefused(FServer->RelayPort()); }, 30s));
    peers::THostPeer WithPin("127.0.0.1", FServer->RelayPort(), "700000002");
    QVERIFY(WithPin.Register(TMyHashUtils::SHA512("4711")));
    QVERIFY(!ListUntil(QStringLiteral("idle"), [](const QJsonArray& AList) {
               return !FindChannel(AList, "internet_id", QStringLiteral("700-000-002")).isEmpty();
             }).isEmpty());

    // Back to no PIN for the other tests.
    const QString Original = FAdmin->WriteFile(QStringLiteral("original.xml"), Got.Out.toUtf8());
    QCOMPARE(Run({QStringLiteral("config"), QStringLiteral("set"), Original}).ExitCode, 0);
    QVERIFY(!TMyServiceSettings(true, FServer->Store()).ConfigSettings.UsePin);
  }

  void ConfigSetRefusesWhatIsNoConfiguration_data() {
    QTest::addColumn<QByteArray>("Content");  // null: no file
    QTest::addColumn<QString>("Said");
    QTest::newRow("not XML") << QByteArray("use_pin=True\n") << "does not parse as XML";
    // QByteArray("") is empty but not null, so a file of zero bytes is written. The last row
    // passes QByteArray(), which is null, and gets a path where no file was made.
    QTest::newRow("empty") << QByteArray("") << "does not parse as XML";
    QTest::newRow("other document") << QByteArray(
                                           "<qxs_inet_id_security_settings><allow_tcp_settings>True"
                                           "</allow_tcp_settings></qxs_inet_id_security_settings>")
                                    << "its root element is <qxs_inet_id_security_settings>";
    QTest::newRow("missing file") << QByteArray() << "cannot read";
  }

  void ConfigSetRefusesWhatIsNoConfiguration() {
    QFETCH(QByteArray, Content);
    QFETCH(QString, Said);
    const QString File = Content.isNull() ? FAdmin->PathOf(QStringLiteral("absent.xml"))
                                          : FAdmin->WriteFile(QStringLiteral("bad.xml"), Content);
    const std::string Before = StoredConfig();
    const TAdminRun Result = Run({QStringLiteral("config"), QStringLiteral("set"), File});
    // The arguments are in order and only the content is bad, so the status is 1. The store must
    // be the same before and after, which shows that nothing was taken over in part.
    QCOMPARE(Result.ExitCode, 1);
    QVERIFY2(Result.Err.contains(Said), qPrintable(Result.Err));
    QCOMPARE(StoredConfig(), Before);
  }

  void AddressBooksSurviveAnExportAndImportRoundTrip() {
    const QString Fixture = FAdmin->WriteFile(QStringLiteral("fixture.xml"), kBooksFixture);
    // The count in the message is of books only: the connection and the group inside "Office" do
    // not add to it.
    const TAdminRun Imported = Run({QStringLiteral("books"), QStringLiteral("import"), Fixture});
    QCOMPARE(Imported.ExitCode, 0);
    QVERIFY2(Imported.Out.contains(QStringLiteral("Imported 1 address book")),
             qPrintable(Imported.Out + Imported.Err));

    const QString Backup = FAdmin->PathOf(QStringLiteral("backup.xml"));
    const TAdminRun Exported = Run({QStringLiteral("books"), QStringLiteral("export"), Backup});
    QCOMPARE(Exported.ExitCode, 0);
    const QByteArray Saved = ReadAll(Backup);
    QVERIFY(Saved.contains("Office") && Saved.contains("Reception") && Saved.contains("Branch"));
    QVERIFY(Saved.contains("123-456-789"));
    // The export must be readable and writable by its owner alone, mode 0600. The mask perms::all
    // also covers the set-ID and sticky bits, so these must be clear too.
    QCOMPARE(
        std::filesystem::status(Backup.toStdString()).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Another content replaces the books; the backup brings them back unchanged.
    const QString Empty = FAdmin->WriteFile(QStringLiteral("empty.xml"), "<ab_context/>");
    // An ab_context without books is a valid export. An import replaces what is there and does not
    // merge, so this one leaves no book behind.
    const TAdminRun Cleared = Run({QStringLiteral("books"), QStringLiteral("import"), Empty});
    QVERIFY(Cleared.Out.contains(QStringLiteral("Imported 0 address book")));
    QCOMPARE(Run({QStringLiteral("books"), QStringLiteral("import"), Backup}).ExitCode, 0);
    const QString Again = FAdmin->PathOf(QStringLiteral("again.xml"));
    QCOMPARE(Run({QStringLiteral("books"), QStringLiteral("export"), Again}).ExitCode, 0);
    // Equal bytes demand more than equal content: IDs, order and layout must come out the same
    // after an import, and nothing that changes from one export to the next may be in the file.
    QCOMPARE(ReadAll(Again), Saved);

    // A file that is no export is refused before anything is sent.
    const TAdminRun Refused =
        Run({QStringLiteral("books"), QStringLiteral("import"),
             FAdmin->WriteFile(QStringLiteral("cfg.xml"), "<qxs_inet_id_config_settings/>")});
    QCOMPARE(Refused.ExitCode, 1);
    QVERIFY(Refused.Err.contains(QStringLiteral("not an address-book export")));
  }

  void AutoImportIsSetByNameShownAndSwitchedOff() {
    const QString Fixture = FAdmin->WriteFile(QStringLiteral("fixture.xml"), kBooksFixture);
    // Imports the books itself, so that "Office" and "Branch" exist whatever the tests before have
    // left.
    QCOMPARE(Run({QStringLiteral("books"), QStringLiteral("import"), Fixture}).ExitCode, 0);

    const TAdminRun Set =
        Run({QStringLiteral("auto-import"), QStringLiteral("Office"), QStringLiteral("Branch")});
    QCOMPARE(Set.ExitCode, 0);
    const TMyServiceSettings Stored(true, FServer->Store());
    // The command takes captions, but the store holds the IDs from the fixture. The first name is
    // looked up as a book, the second as a group.
    QCOMPARE(Stored.ConfigSettings.AutoImportABId, "{0A000000-0000-0000-0000-000000000001}");
    QCOMPARE(Stored.ConfigSettings.AutoImportABGroupId, "{0B000000-0000-0000-0000-000000000001}");
    const TAdminRun Shown = Run({QStringLiteral("auto-import")});
    QVERIFY2(Shown.Out.contains(QStringLiteral("{0B000000-0000-0000-0000-000000000001}")),
             qPrintable(Shown.Out));

    const TAdminRun NoBook = Run({QStringLiteral("auto-import"), QStringLiteral("Home")});
    QCOMPARE(NoBook.ExitCode, 1);
    QVERIFY(NoBook.Err.contains(QStringLiteral("no address book")));
    // The book exists and only the group is unknown, which must fail as well and not fall back to
    // the book alone.
    const TAdminRun NoGroup =
        Run({QStringLiteral("auto-import"), QStringLiteral("Office"), QStringLiteral("Attic")});
    QCOMPARE(NoGroup.ExitCode, 1);

    QCOMPARE(Run({QStringLiteral("auto-import"), QStringLiteral("--off")}).ExitCode, 0);
    // An empty book ID in the store is what "off" means; the command without arguments then
    // reports it in words.
    QVERIFY(TMyServiceSettings(true, FServer->Store()).ConfigSettings.AutoImportABId.empty());
    QVERIFY(Run({QStringLiteral("auto-import")}).Out.contains(QStringLiteral("off")));
  }

  void TcpLoginTakesThePasswordFromAFileOrTheEnvironment() {
    const QString Port = QString::number(FAdminPort);
    const QStringList Tcp{QStringLiteral("--host"),        QStringLiteral("127.0.0.1"),
                          QStringLiteral("--port"),        Port,
                          QStringLiteral("--fingerprint"), ServerFingerprint()};
    const QString Right = FAdmin->WriteFile(QStringLiteral("pw"), "s3cret-admin\n");
    const TAdminRun FromFile =
        Run(Tcp + QStringList{QStringLiteral("--password-file"), Right, QStringLiteral("config"),
                              QStringLiteral("get")});
    QCOMPARE(FromFile.ExitCode, 0);
    QVERIFY(FromFile.Out.contains(QStringLiteral("<port_list>5655</port_list>")));

    const TAdminRun FromEnvironment =
        Run(Tcp + QStringList{QStringLiteral("list"), QStringLiteral("idle")},
            {{QStringLiteral("TARVOX_ADMIN_PASSWORD"), QString::fromLatin1(kAdminPassword)}});
    QCOMPARE(FromEnvironment.ExitCode, 0);

    const QString Wrong = FAdmin->WriteFile(QStringLiteral("wrong"), "guess\n");
    const TAdminRun Denied = Run(Tcp + QStringList{QStringLiteral("--password-file"), Wrong,
                                                   QStringLiteral("list"), QStringLiteral("idle")});
    QCOMPARE(Denied.ExitCode, 1);
    QVERIFY2(Denied.Err.contains(QStringLiteral("Access denied")), qPrintable(Denied.Err));
    QVERIFY(Denied.Out.isEmpty());

    const TAdminRun Empty = Run(Tcp + QStringList{QStringLiteral("--password-file"),
                                                  FAdmin->WriteFile(QStringLiteral("empty"), "\n"),
                                                  QStringLiteral("list"), QStringLiteral("idle")});
    QCOMPARE(Empty.ExitCode, 1);
    QVERIFY2(Empty.Err.contains(QStringLiteral("the password is empty")), qPrintable(Empty.Err));
  }

  // Over TCP the server's key is trusted as SSH trusts a host key: an unknown key is refused
  // before the password goes out and named, --fingerprint trusts it and is remembered, and a key
  // that differs from the remembered or given one is refused. The server names its key in the
  // event log and to 'config fingerprint'.
  void TcpSessionsTrustTheServersKeyByItsFingerprint() {
    const TAdminCommand Fresh(FServer->RunDir());  // console settings of its own: nothing known
    const QString Fingerprint = ServerFingerprint();
    QVERIFY(Fingerprint.startsWith(QStringLiteral("SHA256:")));
    QVERIFY(QString::fromStdString(FServer->EventLog()).contains(Fingerprint));
    const TAdminRun Local = Fresh.Run({QStringLiteral("config"), QStringLiteral("fingerprint")});
    QCOMPARE(Local.ExitCode, 0);
    QCOMPARE(Local.Out.trimmed(), Fingerprint);

    const QStringList Tcp{QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("--port"), QString::number(FAdminPort)};
    const std::map<QString, QString> Password{
        {QStringLiteral("TARVOX_ADMIN_PASSWORD"), QString::fromLatin1(kAdminPassword)}};
    const QStringList Node{QStringLiteral("node")};
    const TAdminRun Unknown = Fresh.Run(Tcp + Node, Password);
    QCOMPARE(Unknown.ExitCode, 1);
    QVERIFY2(Unknown.Err.contains(QStringLiteral("unknown to this console")) &&
                 Unknown.Err.contains(QStringLiteral("--fingerprint ") + Fingerprint),
             qPrintable(Unknown.Err));

    QString Other = Fingerprint;
    Other[10] = Other[10] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    const TAdminRun Wrong =
        Fresh.Run(Tcp + QStringList{QStringLiteral("--fingerprint"), Other} + Node, Password);
    QCOMPARE(Wrong.ExitCode, 1);
    QVERIFY2(Wrong.Err.contains(QStringLiteral("is not the one this console trusts")),
             qPrintable(Wrong.Err));

    const TAdminRun Given =
        Fresh.Run(Tcp + QStringList{QStringLiteral("--fingerprint"), Fingerprint} + Node, Password);
    QCOMPARE(Given.ExitCode, 0);
    QVERIFY2(Given.Out.contains(QStringLiteral("runs alone")), qPrintable(Given.Out));
    const TAdminRun Remembered = Fresh.Run(Tcp + Node, Password);
    QCOMPARE(Remembered.ExitCode, 0);
    const TAdminRun OverTcp = Fresh.Run(
        Tcp + QStringList{QStringLiteral("config"), QStringLiteral("fingerprint")}, Password);
    QCOMPARE(OverTcp.Out.trimmed(), Fingerprint);
  }

  void SocketOptionNamesTheServerAndAMissingOneIsReported() {
    // The default run folder leads nowhere, so only --socket can reach the server.
    const std::map<QString, QString> Elsewhere{
        {QStringLiteral("TARVOX_RUN_DIR"), FAdmin->PathOf(QStringLiteral("elsewhere"))}};
    const QString Socket = QString::fromStdString(FServer->LocalSocket().string());
    // This run must fail first: it proves that the changed run folder hides the server, so that
    // the success of the next run is due to --socket.
    QCOMPARE(Run({QStringLiteral("list"), QStringLiteral("idle")}, Elsewhere).ExitCode, 1);
    const TAdminRun Reached =
        Run({QStringLiteral("--socket"), Socket, QStringLiteral("list"), QStringLiteral("idle")},
            Elsewhere);
    QCOMPARE(Reached.ExitCode, 0);
    // The heading is printed even when no host is listed, so it is enough to show that the server
    // answered.
    QVERIFY(Reached.Out.startsWith(QStringLiteral("#")));

    // The usual environment would lead to the real server here. The error shows that a wrong
    // --socket is reported and the run folder is not tried in its place.
    const TAdminRun Missing =
        Run({QStringLiteral("--socket"), FAdmin->PathOf(QStringLiteral("none")),
             QStringLiteral("list"), QStringLiteral("idle")});
    QCOMPARE(Missing.ExitCode, 1);
    QVERIFY2(Missing.Err.contains(QStringLiteral("The service was not found")),
             qPrintable(Missing.Err));
  }

  // The node a command reaches: the real server alone, a node that names itself, and a server of
  // an older version, which drops the question unanswered (the last two played by a fake server).
  void NodeNamesTheClusterNodeOrSaysWhyNot() {
    const TAdminRun Alone = Run({QStringLiteral("node")});
    QCOMPARE(Alone.ExitCode, 0);
    QCOMPARE(Alone.Out, QStringLiteral("The server runs alone.\n"));

    for (const bool Named : {true, false}) {
      QTemporaryDir RunDir;
      const std::string Socket =
          RunDir.filePath(QString::fromLatin1(kLocalSettingsSocketName)).toStdString();
      // Created before the thread and the command, so the socket is there when the child process
      // connects.
      TFakeAdminServer Server(Socket, AdminProtocolId);
      // Run returns only when the child has ended, and the child waits for these answers, so they
      // have to come from a second thread.
      std::thread Answers([&] {
        // Once both questions are in: a node answers its name, and every server the configuration.
        e2e::PollServerUntil([&] { return Server.ReceivedCodes().size() == 2; }, 20s);
        // Without a name, only the configuration is answered. As the command asked for both, that
        // answer tells it that the first question was dropped, and it need not wait for a timeout.
        if (Named) {
          TQvexMessage Name(AdminGetNodeName);
          Name.StringParam = "node-east-2";
          Server.SendRaw(TFakeAdminServer::Frame(AdminGetNodeName, Name.Serialize()));
        }
        Server.SendRaw(
            TFakeAdminServer::Frame(AdminGetConfig, TInetIdConfigSettings().Serialize()));
      });
      const TAdminRun Result =
          Run({QStringLiteral("--socket"), QString::fromStdString(Socket), QStringLiteral("node")});
      // Joined before any check: a failed QCOMPARE returns at once, and destroying a thread that
      // is still joinable ends the program. The thread also uses Server and Named by reference, so
      // it may not outlive this pass of the loop.
      Answers.join();
      QCOMPARE(Result.ExitCode, 0);
      QCOMPARE(Result.Out,
               Named ? QStringLiteral("Node: node-east-2\n")
                     : QStringLiteral("The server does not tell its node (an older version).\n"));
    }
  }

  // Stops the server while the test run is still going on, not only when the test object is
  // destroyed.
  void cleanupTestCase() { FServer.reset(); }
};

// The guiless main creates a QCoreApplication, so the test itself needs no display either.
QTEST_GUILESS_MAIN(TCommandLineTest)
#include "test_command_line.moc"
