// TarvoxAdmin's command mode where the outcome takes real time: the repeated list of --watch,
// and auto-import, which the server carries out on its own cycle of about seven seconds.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <chrono>
#include <memory>

#include "CommandLineSupport.h"
#include "RelayPeers.h"
#include "e2e/ServerProcess.h"

using namespace tarvox;
using namespace tarvox::testing;
using namespace std::chrono_literals;

// Runs the command-line tool against a real server process that both tests share, with a host peer
// registered on the relay port to give that server something to list or to import. The server
// starts first, because the command runner is built from its run directory. The tests then judge
// the tool by its exit codes, its printed lines and the files it exports.
class TCommandLineSlowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<e2e::TServerProcess> FServer;
  std::unique_ptr<TAdminCommand> FAdmin;

 private slots:
  void initTestCase() {
    FServer = std::make_unique<e2e::TServerProcess>();
    QVERIFY(FServer->Start());
    FAdmin = std::make_unique<TAdminCommand>(FServer->RunDir());
  }

  void SLOW_WatchRepeatsTheListUntilInterrupted() {
    peers::THostPeer Host("127.0.0.1", FServer->RelayPort(), "123456789");
    QVERIFY(Host.Register());
    // At a line a second, 2600 ms leaves room for about three lists; accepting 2 to 4 lines
    // absorbs a slow start. Being terminated must still count as success, exit code 0.
    const TAdminRun Watched = FAdmin->RunThenTerminate(
        {QStringLiteral("list"), QStringLiteral("idle"), QStringLiteral("--json"),
         QStringLiteral("--watch"), QStringLiteral("1")},
        2600);
    QCOMPARE(Watched.ExitCode, 0);
    // One compact array a line, a line a second.
    const QStringList Lines = Watched.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(Lines.size() >= 2 && Lines.size() <= 4, qPrintable(Watched.Out));
    for (const QString& Line : Lines) QVERIFY(QJsonDocument::fromJson(Line.toUtf8()).isArray());
    QVERIFY(Lines.last().contains(QStringLiteral("123-456-789")));
  }

  void SLOW_AutoImportAddsANewHostToTheChosenGroup() {
    const QString Fixture = FAdmin->WriteFile(
        QStringLiteral("books.xml"),
        "<ab_context><ab_list><ab_entities>"
        "<ab_entity id=\"{0A000000-0000-0000-0000-000000000009}\"><caption>Fleet</caption>"
        "<qxs_ab_groups><qxs_ab_group id=\"{0B000000-0000-0000-0000-000000000009}\" parent_id=\"\">"
        "<caption>New</caption></qxs_ab_group></qxs_ab_groups>"
        "</ab_entity></ab_entities></ab_list></ab_context>");
    QCOMPARE(FAdmin->Run({QStringLiteral("books"), QStringLiteral("import"), Fixture}).ExitCode, 0);
    // The group must already exist to be named here, hence the book import before it.
    QCOMPARE(
        FAdmin->Run({QStringLiteral("auto-import"), QStringLiteral("Fleet"), QStringLiteral("New")})
            .ExitCode,
        0);

    // Registering after the rule is set makes this host a new one for the server.
    peers::THostPeer Host("127.0.0.1", FServer->RelayPort(), "444555666");
    QVERIFY(Host.Register());
    const QString Export = FAdmin->PathOf(QStringLiteral("export.xml"));
    // Each poll exports afresh, and a failed export just means another try. 25 s covers about
    // three server cycles of seven seconds.
    QVERIFY(e2e::PollServerUntil(
        [&] {
          if (FAdmin->Run({QStringLiteral("books"), QStringLiteral("export"), Export}).ExitCode !=
              0)
            return false;
          QFile File(Export);
          return File.open(QIODevice::ReadOnly) && File.readAll().contains("444-555-666");
        },
        25s));
  }

  void cleanupTestCase() { FServer.reset(); }
};

QTEST_GUILESS_MAIN(TCommandLineSlowTest)
#include "test_command_line_slow.moc"
