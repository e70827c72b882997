// The console against the real server: connection over the local socket and over TCP, both
// lists with simulated hosts and viewers, closing a channel, the end of the server, sorting and
// the stored window state, and switching the language while the window is open.
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "ConnectForm.h"
#include "ConsoleTestSupport.h"
#include "LangReader.h"
#include "MainForm.h"
#include "RedisServer.h"
#include "RelayPeers.h"
#include "ZelmLanguageSetup.h"
#include "e2e/ServerProcess.h"
#include "uAdminTlsIdentity.h"
#include "uClient.h"
#include "uClientSettings.h"
#include "uConfigWindowLauncher.h"
#include "uConnectionLists.h"
#include "uConsoleDesktopSettings.h"
#include "uMyControls.h"
#include "uServerKeyTrust.h"
#include "uTextCodec.h"
#include "ui_ConnectForm.h"

using namespace tarvox;
using namespace tarvox::testing;
using namespace std::chrono_literals;

namespace {

// Written into the server settings by initTestCase and typed into the connect dialog by the TCP
// login test, which also looks for it in the stored console settings.
constexpr const char* kAdminPassword = "s3cret-admin";
constexpr const char* kHostId = "123456789";

// Reads the cells from top to bottom as the list holds them at that moment, so comparing two
// results checks the row order as well as the contents.
QStringList Column(const TMyListView* AView, int AColumn) {
  QStringList Texts;
  for (int I = 0; I < AView->topLevelItemCount(); ++I)
    Texts << AView->topLevelItem(I)->text(AColumn);
  return Texts;
}

// Sends a real mouse click to the middle of the header section, so the list sorts through the same
// path as for a user. A section that starts at 100 and is 80 wide is clicked at x = 140. The
// position is relative to the viewport, which is the widget that receives header clicks.
void ClickHeader(TMyListView* AView, int AColumn) {
  QHeaderView* Header = AView->header();
  const QPoint Where(Header->sectionViewportPosition(AColumn) + Header->sectionSize(AColumn) / 2,
                     Header->height() / 2);
  QTest::mouseClick(Header->viewport(), Qt::LeftButton, {}, Where);
}

// Points the console at another server's run folder for the life of the object.
// Takes the addresses QDesktopServices would open.
class TUrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> Urls;
 public slots:
  void Catch(const QUrl& AUrl) { Urls << AUrl; }
};

// Points the console at another server's run folder for the life of the object.
class TRunDirOverride {
 public:
  // The old value is copied into FPrevious before setenv runs, because the pointer from getenv may
  // no longer be valid once the variable changes.
  explicit TRunDirOverride(const std::filesystem::path& ARunDir)
      : FPrevious(std::getenv("TARVOX_RUN_DIR") ? std::getenv("TARVOX_RUN_DIR") : "") {
    ::setenv("TARVOX_RUN_DIR", ARunDir.c_str(), 1);
  }
  ~TRunDirOverride() { ::setenv("TARVOX_RUN_DIR", FPrevious.c_str(), 1); }

 private:
  std::string FPrevious;
};

}  // namespace

class TMainWindowTest : public QObject {
  Q_OBJECT

 private:
  // Started once in initTestCase and shared by the tests; the cluster test runs a second process
  // of its own beside it.
  std::unique_ptr<e2e::TServerProcess> FServer;
  // Picked at run time in initTestCase and written to the server settings; the TCP login test
  // enters the same number in the connect dialog.
  std::uint16_t FAdminPort = 0;

  // The fingerprint of the test server's administration key, from its certificate file.
  QString ServerFingerprint() const {
    return QString::fromStdString(
        CertificateFileFingerprint(FServer->Home() / "settings" / TAdminTlsFiles::kCertificateName)
            .value_or("none"));
  }
  std::string AdminServerName() const {
    return TServerKeyTrust::ServerName("127.0.0.1", FAdminPort);
  }

  // Connects over TCP with the right password through the connect dialog, answering the
  // questions that come on the way with AAnswers (after the dialog).
  void ConnectOverTcp(TfmMain& AMain, TModalWatcher& AWatcher,
                      const std::vector<TModalWatcher::TAnswer>& AAnswers) {
    AWatcher.Queue([](QWidget* ABox) {  // "close the current connection?"
      qobject_cast<QMessageBox*>(ABox)->button(QMessageBox::Yes)->click();
    });
    AWatcher.Queue([this](QWidget* ADialog) {
      auto* Connect = qobject_cast<TfmConnect*>(ADialog);
      QVERIFY(Connect != nullptr);
      Connect->Form().rbTcp->setChecked(true);
      Connect->Form().edHost->setText(QStringLiteral("127.0.0.1"));
      Connect->Form().sePort->setValue(FAdminPort);
      Connect->Form().edPassword->setText(QString::fromLatin1(kAdminPassword));
      Connect->Form().btnConnect->click();
    });
    for (const auto& Answer : AAnswers) AWatcher.Queue(Answer);
    Find<QAction>(&AMain, "actConnect")->trigger();
  }

  // qWaitFor keeps the event loop running, so the configuration can arrive while the test waits.
  // Tests call this before they rely on server data; it gives up after 10 seconds.
  static bool WaitConfiguration(TfmMain& AMain) {
    return QTest::qWaitFor([&] { return AMain.ServerSettings().Inited; }, 10000);
  }

  // Requests the list again (past the 1 s guard) until ACheck holds.
  static bool RefreshUntil(TfmMain& AMain, bool AActive, const std::function<bool()>& ACheck,
                           int ATimeoutMs = 20000) {
    auto* Update = Find<QAction>(&AMain, AActive ? "actUpdateActive" : "actUpdateIdle");
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    // Each round triggers the action and then waits 1100 ms for the check, slightly longer than
    // the guard, so the next trigger is not swallowed. The default 20000 ms leaves room for about
    // 18 rounds, and a check that holds earlier ends the wait at once.
    while (std::chrono::steady_clock::now() < Deadline) {
      Update->trigger();
      if (QTest::qWaitFor(ACheck, 1100)) return true;
    }
    return false;
  }

 private slots:
  void initTestCase() {
    SetUpConsoleTestEnvironment();
    FServer = std::make_unique<e2e::TServerProcess>();
    FAdminPort = e2e::FreePort();
    FServer->EditSettings([this](TMyServiceSettings& ASettings) {
      ASettings.SecuritySettings.AllowTCPSettings = true;
      ASettings.SecuritySettings.TCPSettingsPort = FAdminPort;
      ASettings.SecuritySettings.Password = kAdminPassword;
    });
    QVERIFY(StartServerForConsole(*FServer));
  }

  void init() { ResetConsoleSettingsToEnglish(); }

  void ConnectsOverTheLocalSocketWithoutDialogAndReceivesTheConfiguration() {
    // Created before the console, so a dialog opened during the start is recorded too; the empty
    // list checked further down then proves that none appeared.
    TModalWatcher Watcher;
    auto Main = StartConsole();
    QVERIFY(Main->Connected());
    QVERIFY(WaitConfiguration(*Main));
    // This is the port list from the settings, which initTestCase leaves alone. The free relay
    // port given to the process travels in an environment variable and does not show here.
    QCOMPARE(QString::fromStdString(Main->ServerSettings().PortList), QStringLiteral("5655"));
    QVERIFY(Watcher.Seen().empty());
    QCOMPARE(Find<QLabel>(Main.get(), "lblStatusState")->text(), QStringLiteral("Local server"));
    QCOMPARE(Main->windowTitle(), QStringLiteral("Tarvox ID server - local server"));
    QVERIFY(Find<QAction>(Main.get(), "actServerConfiguration")->isVisible());
    // A server alone has no node to name (its empty answer follows the configuration).
    QTest::qWait(1200);
    QCOMPARE(Find<QLabel>(Main.get(), "lblStatusState")->text(), QStringLiteral("Local server"));
    QVERIFY(Main->NodeName().isEmpty());
  }

  // A node of a cluster names itself in the status bar and the About box, in both languages.
  void AClusterNodeIsNamedInTheStatusBarAndTheAboutBox() {
    // Declared before Node, so it is destroyed after it and the node has its Redis for as long as
    // it runs.
    peers::TRedisServer Redis;
    QVERIFY(Redis.Start());
    e2e::TServerProcess Node;
    std::filesystem::create_directories(Node.Home() / "settings");
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before Node starts.
    std::ofstream(Node.Home() / "settings" / "cluster")
        << "redis = " << Redis.Address() << "\nnode_name = node-east-2\n"
        << "node_address = 127.0.0.1:" << Node.RelayPort() << "\n"
        << "link_secret = cluster-link-secret-for-tests\n";
    QVERIFY(Node.Start());
    // Set before StartConsole, so the console finds the socket of Node and not the one of the
    // shared server. As a local declared before Main, it also outlasts the window.
    TRunDirOverride RunDir(Node.RunDir());
    TModalWatcher Watcher;
    auto Main = StartConsole();
    QVERIFY(QTest::qWaitFor([&] { return !Main->NodeName().isEmpty(); }, 10000));
    QCOMPARE(Main->NodeName(), QStringLiteral("node-east-2"));

    auto* State = Find<QLabel>(Main.get(), "lblStatusState");
    // The first row is English and the second German; within a row, entry 0 is the status bar text
    // and entry 1 is both its tooltip and the line in the About box.
    const QStringList Panels[] = {{"Local server · node-east-2", "Node: node-east-2"},
                                  {"Lokaler Server · node-east-2", "Knoten: node-east-2"}};
    for (const char* Name : {"English", "German"}) {
      const QString Language = QString::fromLatin1(Name);
      SwitchLanguage(LanguageFilePath(Language, QStringLiteral("ls")));
      // The comparison serves as the index: false picks row 0 for English, true picks row 1 for
      // German.
      const QStringList& Expected = Panels[Language == QLatin1String("German")];
      QCOMPARE(State->text(), Expected[0]);
      QCOMPARE(State->toolTip(), Expected[1]);
      QTest::qWait(50);  // the new texts laid out
      SaveScreenshot(Main.get(), QStringLiteral("main_node_") + Language);
      QString AboutLine;
      // Queued before the trigger, because the modal About box holds up the trigger call until it
      // is closed. The handler therefore has to read the line and accept the dialog, and AboutLine
      // is filled when the trigger returns. A hidden label yields an empty string, which fails the
      // comparison.
      Watcher.Queue([&](QWidget* ADialog) {
        auto* Line = Find<QLabel>(ADialog, "lblNode");
        AboutLine = Line->isHidden() ? QString() : Line->text();
        SaveScreenshot(ADialog, QStringLiteral("about_box_node_") + Language);
        qobject_cast<QDialog*>(ADialog)->accept();
      });
      Find<QAction>(Main.get(), "actAboutProgram")->trigger();
      QCOMPARE(AboutLine, Expected[1]);
    }
    // The caption names the connection as before.
    QCOMPARE(Main->windowTitle(), QStringLiteral("Tarvox-ID-Server - lokaler server"));
    // The loop ends in German, so the language is put back for the tests that follow.
    SwitchLanguage(LanguageFilePath(QStringLiteral("English"), QStringLiteral("ls")));
    // One About box for each language and no other dialog in between.
    QVERIFY(Watcher.Seen().size() == 2);
  }

  void ARegisteredHostIsListedAndClosingItsIdleChannelClosesIt() {
    TModalWatcher Watcher;
    auto Main = StartConsole();
    QVERIFY(WaitConfiguration(*Main));
    peers::THostPeer Host("127.0.0.1", FServer->RelayPort(), kHostId);
    QVERIFY(Host.Register());

    Find<TMyPageControl>(Main.get(), "pcMain")->setCurrentIndex(1);
    auto* Idle = Find<TMyListView>(Main.get(), "lvIdle");
    QVERIFY(RefreshUntil(*Main, false, [&] { return Idle->topLevelItemCount() == 1; }));
    QCOMPARE(Idle->topLevelItem(0)->text(kColumnId), QStringLiteral("123-456-789"));
    QCOMPARE(Idle->topLevelItem(0)->text(kColumnIp), QStringLiteral("127.0.0.1"));
    QCOMPARE(Idle->topLevelItem(0)->text(kColumnComputer), QStringLiteral("peer.example"));

    auto* CloseIdle = Find<QAction>(Main.get(), "actCloseIdle");
    QVERIFY(!CloseIdle->isEnabled());
    Idle->topLevelItem(0)->setSelected(true);
    QVERIFY(CloseIdle->isEnabled());
    CloseIdle->trigger();
    QVERIFY(Host.Idle().WaitClosed(5000));
    QVERIFY(RefreshUntil(*Main, false, [&] { return Idle->topLevelItemCount() == 0; }));
  }

  void ARelayedPairIsListedWithByteCountsInBothLanguages() {
    TModalWatcher Watcher;
    auto Main = StartConsole();
    QVERIFY(WaitConfiguration(*Main));
    peers::THostPeer Host("127.0.0.1", FServer->RelayPort(), "987654321");
    QVERIFY(Host.Register());
    peers::THostPeer Waiting("127.0.0.1", FServer->RelayPort(), "555000111");
    QVERIFY(Waiting.Register());

    // The host can be reached once the server has registered it (a worker cycle or two).
    peers::TViewerPeer Viewer("127.0.0.1", FServer->RelayPort());
    peers::TPeerSocket Request;
    peers::TPeerSocket Data;
    const auto Deadline = std::chrono::steady_clock::now() + 20s;
    bool Paired = false;
    while (!Paired && std::chrono::steady_clock::now() < Deadline) {
      Request.Close();
      QVERIFY(Viewer.Request(Request, "987654321"));
      Paired = Host.AnswerConnectRequest(Data, 2000);
    }
    QVERIFY(Paired);
    std::string Address;
    QVERIFY(Viewer.ReadAccepted(Request, Address));
    QVERIFY(Request.SendAll(std::string(1000, 'v')));
    std::string Bytes;
    QVERIFY(Data.RecvExact(1000, Bytes));
    QVERIFY(Data.SendAll(std::string(250, 'h')));
    QVERIFY(Request.RecvExact(250, Bytes));

    auto* Active = Find<TMyListView>(Main.get(), "lvActive");
    const auto Counted = [&] {
      return Column(Active, kColumnWritten).contains(QStringLiteral("1000")) &&
             Column(Active, kColumnWritten).contains(QStringLiteral("250"));
    };
    QVERIFY2(RefreshUntil(*Main, true, Counted),
             qPrintable(Column(Active, kColumnRead).join(',') + " / " +
                        Column(Active, kColumnWritten).join(',')));
    QCOMPARE(Active->topLevelItemCount(), 2);
    for (int I = 0; I < 2; ++I) QVERIFY(!Active->topLevelItem(I)->icon(kColumnNumber).isNull());
    auto* Idle = Find<TMyListView>(Main.get(), "lvIdle");
    Find<TMyPageControl>(Main.get(), "pcMain")->setCurrentIndex(1);
    QVERIFY(QTest::qWaitFor([&] { return Idle->topLevelItemCount() >= 1; }, 3000));

    const auto Screens = [&](const QString& ALanguage) {
      Find<TMyPageControl>(Main.get(), "pcMain")->setCurrentIndex(0);
      QTest::qWait(50);
      SaveScreenshot(Main.get(), QStringLiteral("main_active_") + ALanguage);
      Find<TMyPageControl>(Main.get(), "pcMain")->setCurrentIndex(1);
      QTest::qWait(50);
      SaveScreenshot(Main.get(), QStringLiteral("main_idle_") + ALanguage);
    };
    Screens(QStringLiteral("English"));

    // The language dialog, answered as a person would: pick German, OK.
    Watcher.Queue([](QWidget* ADialog) {
      SaveScreenshot(ADialog, QStringLiteral("language_dialog_English"));
      auto* Languages = Find<QListWidget>(ADialog, "lbLanguages");
      Languages->setCurrentItem(
          Languages->findItems(QStringLiteral("German"), Qt::MatchExactly).front());
      Find<QPushButton>(ADialog, "btnOk")->click();
    });
    Find<QAction>(Main.get(), "actSelectLang")->trigger();
    QCOMPARE(Find<QAction>(Main.get(), "actExit")->text(), QStringLiteral("Beenden"));
    QCOMPARE(Find<TMyPageControl>(Main.get(), "pcMain")->tabText(0), QStringLiteral("Aktiv"));
    QCOMPARE(Active->headerItem()->text(kColumnWritten), QStringLiteral("Geschrieben"));
    QCOMPARE(Main->windowTitle(), QStringLiteral("Tarvox-ID-Server - lokaler server"));
    QCOMPARE(TMyClientSettings().Settings().Language, std::string("German"));
    Screens(QStringLiteral("German"));
    SwitchLanguage(LanguageFilePath(QStringLiteral("English"), QStringLiteral("ls")));
    QCOMPARE(Main->windowTitle(), QStringLiteral("Tarvox ID server - local server"));
  }

  void ATcpLoginWithAWrongPasswordIsDeniedAndTheRightOneConnects() {
    TModalWatcher Watcher;
    auto Main = StartConsole();
    QVERIFY(WaitConfiguration(*Main));
    const auto FillTcp = [this](const QString& APassword, const QString& AScreen) {
      return [this, APassword, AScreen](QWidget* ADialog) {
        auto* Connect = qobject_cast<TfmConnect*>(ADialog);
        QVERIFY(Connect != nullptr);
        Connect->Form().rbTcp->setChecked(true);
        Connect->Form().edHost->setText(QStringLiteral("127.0.0.1"));
        Connect->Form().sePort->setValue(FAdminPort);
        Connect->Form().edPassword->setText(APassword);
        if (!AScreen.isEmpty()) SaveScreenshot(ADialog, AScreen);
        Connect->Form().btnConnect->click();
      };
    };
    const auto Answer = [](QMessageBox::StandardButton AButton) {
      return
          [AButton](QWidget* ABox) { qobject_cast<QMessageBox*>(ABox)->button(AButton)->click(); };
    };
    auto* Connect = Find<QAction>(Main.get(), "actConnect");
    // "Connect..." while connected, answered no: the session stays.
    TAdminConnection* Session = Main->ClientThread();
    Watcher.Queue(Answer(QMessageBox::No));
    Connect->trigger();
    QVERIFY(Watcher.WaitSeen(1));
    QTest::qWait(300);
    QCOMPARE(Main->ClientThread(), Session);

    // Answered yes: the session ends and the dialog opens; the server's key, unknown yet, is
    // shown and trusted; a wrong password is denied, then the dialog comes again and the right
    // one connects without a second question.
    Watcher.Clear();
    Watcher.Queue(Answer(QMessageBox::Yes));
    Watcher.Queue(FillTcp(QStringLiteral("wrong"), QStringLiteral("connect_dialog_English")));
    Watcher.Queue(Answer(QMessageBox::Yes));  // the key question
    Watcher.Queue({});                        // the warning box: closed
    Watcher.Queue(FillTcp(QString::fromLatin1(kAdminPassword), {}));
    Connect->trigger();
    QVERIFY(Watcher.WaitSeen(5, 20000));
    QVERIFY(WaitConfiguration(*Main));
    const auto& Seen = Watcher.Seen();
    QCOMPARE(Seen[0].Text, LangText("adm_close_current_connection"));
    QCOMPARE(Seen[1].ObjectName, QStringLiteral("fmConnect"));
    QCOMPARE(Seen[2].ObjectName, QStringLiteral("mbServerKey"));
    QVERIFY2(Seen[2].Text.contains(ServerFingerprint()), qPrintable(Seen[2].Text));
    QCOMPARE(Seen[3].Title, QStringLiteral("Attention"));
    QVERIFY2(Seen[3].Text.contains(QStringLiteral("Access denied")), qPrintable(Seen[3].Text));
    QVERIFY2(Seen[3].Text.endsWith(QStringLiteral("Error code: 5")), qPrintable(Seen[3].Text));
    QCOMPARE(Seen[4].ObjectName, QStringLiteral("fmConnect"));
    QCOMPARE(TServerKeyTrust::Remembered(AdminServerName()), ServerFingerprint().toStdString());
    QCOMPARE(Find<QLabel>(Main.get(), "lblStatusState")->text(), QStringLiteral("127.0.0.1"));
    QVERIFY(!Find<QAction>(Main.get(), "actServerConfiguration")->isVisible());
    // The last connection is stored, its password not as plain text.
    TMyClientSettings Stored;
    QVERIFY(!Stored.Settings().UseNamedPipe);
    QCOMPARE(Stored.Settings().LastPassword, std::string(kAdminPassword));
    QSettings Raw(QStringLiteral("Tarvox"), QStringLiteral("TarvoxAdmin"));
    QVERIFY(!Raw.value(QStringLiteral("admin")).toByteArray().contains(kAdminPassword));
  }

  // The key question in both languages, declined: nothing is sent and the user is told so; a
  // key that differs from the one remembered is refused without a question.
  void AnUntrustedOrChangedServerKeyIsRefused() {
    const QString Fingerprint = ServerFingerprint();
    for (const char* Name : {"English", "German"}) {
      const QString Language = QString::fromLatin1(Name);
      init();  // the console starts on the local socket again, knowing no key
      TModalWatcher Watcher;
      auto Main = StartConsole();
      QVERIFY(WaitConfiguration(*Main));
      SwitchLanguage(LanguageFilePath(Language, QStringLiteral("ls")));
      ConnectOverTcp(*Main, Watcher,
                     {[&](QWidget* ABox) {
                        SaveScreenshot(ABox, QStringLiteral("server_key_question_") + Language);
                        qobject_cast<QMessageBox*>(ABox)->button(QMessageBox::No)->click();
                      },
                      [&](QWidget* ABox) {
                        SaveScreenshot(ABox, QStringLiteral("server_key_not_trusted_") + Language);
                        qobject_cast<QMessageBox*>(ABox)->accept();
                      }});
      QVERIFY(Watcher.WaitSeen(5, 20000));  // the last: the connect dialog again, rejected
      const auto& Seen = Watcher.Seen();
      QCOMPARE(Seen[2].ObjectName, QStringLiteral("mbServerKey"));
      QCOMPARE(Seen[2].Title, LangText("adm_key_question_caption"));
      QVERIFY2(Seen[2].Text.contains(Fingerprint), qPrintable(Seen[2].Text));
      QCOMPARE(Seen[3].ObjectName, QStringLiteral("mbServerKeyRefused"));
      QVERIFY2(Seen[3].Text.contains(QString::fromStdString(AdminServerName())) &&
                   Seen[3].Text.contains(Fingerprint),
               qPrintable(Seen[3].Text));
      QVERIFY(!TServerKeyTrust::Remembered(AdminServerName()));
    }
    SwitchLanguage(LanguageFilePath(QStringLiteral("English"), QStringLiteral("ls")));

    // A key remembered before, which the server no longer shows.
    init();
    QString Old = Fingerprint;
    Old[10] = Old[10] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    QVERIFY(TServerKeyTrust::Remember(AdminServerName(), Old.toStdString()));
    TModalWatcher Watcher;
    auto Main = StartConsole();
    QVERIFY(WaitConfiguration(*Main));
    ConnectOverTcp(*Main, Watcher, {[](QWidget* ABox) {
      SaveScreenshot(ABox, QStringLiteral("server_key_changed_English"));
      qobject_cast<QMessageBox*>(ABox)->accept();
    }});
    QVERIFY(Watcher.WaitSeen(4, 20000));
    const auto& Seen = Watcher.Seen();
    QCOMPARE(Seen[2].ObjectName, QStringLiteral("mbServerKeyRefused"));
    QVERIFY2(Seen[2].Text.contains(QStringLiteral("not the one this console trusts")) &&
                 Seen[2].Text.contains(Fingerprint),
             qPrintable(Seen[2].Text));
    QCOMPARE(TServerKeyTrust::Remembered(AdminServerName()), Old.toStdString());
    QVERIFY(!Main->Connected());
  }

  void SortingByEachColumnAndTheWindowStateSurviveARestart() {
    TModalWatcher Watcher;
    auto Main = StartConsole();
    QVERIFY(WaitConfiguration(*Main));
    std::vector<std::unique_ptr<peers::THostPeer>> Hosts;
    // Names and IDs in different orders, so each column sorts differently.
    const std::vector<std::pair<const char*, const char*>> Peers = {
        {"300000003", "127.0.0.3"}, {"100000001", "127.0.0.2"}, {"200000002", "127.0.0.4"}};
    for (const auto& [Id, Source] : Peers) {
      Hosts.push_back(
          std::make_unique<peers::THostPeer>("127.0.0.1", FServer->RelayPort(), Id, Source));
      QVERIFY(Hosts.back()->Register());
    }
    Find<TMyPageControl>(Main.get(), "pcMain")->setCurrentIndex(1);
    auto* Idle = Find<TMyListView>(Main.get(), "lvIdle");
    QVERIFY(RefreshUntil(*Main, false, [&] { return Idle->topLevelItemCount() == 3; }));
    const QStringList Arrival = Column(Idle, kColumnId);

    QStringList Ids = Arrival;
    std::sort(Ids.begin(), Ids.end());
    ClickHeader(Idle, kColumnId);
    QCOMPARE(Column(Idle, kColumnId), Ids);
    ClickHeader(Idle, kColumnId);
    std::reverse(Ids.begin(), Ids.end());
    QCOMPARE(Column(Idle, kColumnId), Ids);
    QVERIFY(Idle->header()->isSortIndicatorShown());
    ClickHeader(Idle, kColumnId);  // third click: unsorted, in the server's own order again
    QVERIFY(!Idle->header()->isSortIndicatorShown());
    QCOMPARE(Column(Idle, kColumnId), Arrival);

    ClickHeader(Idle, kColumnIp);
    QCOMPARE(Column(Idle, kColumnIp),
             (QStringList{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"),
                          QStringLiteral("127.0.0.4")}));
    ClickHeader(Idle, kColumnNumber);  // another column starts ascending again
    QCOMPARE(Column(Idle, kColumnNumber), (QStringList{"1", "2", "3"}));
    QCOMPARE(Column(Idle, kColumnId), Arrival);
    ClickHeader(Idle, kColumnNumber);
    QCOMPARE(Column(Idle, kColumnNumber), (QStringList{"3", "2", "1"}));

    Idle->setColumnWidth(kColumnComputer, 177);
    Find<TMyListView>(Main.get(), "lvActive")->setColumnWidth(kColumnWritten, 91);
    Main->setGeometry(QRect(131, 97, 712, 433));
    QTest::qWait(50);
    const QRect Frame = Main->frameGeometry();
    Find<QAction>(Main.get(), "actExit")->trigger();
    Main.reset();

    auto Again = StartConsole({});
    QCOMPARE(Again->frameGeometry(), Frame);  // the same place, to the pixel
    QCOMPARE(Again->size(), QSize(712, 433));
    auto* IdleAgain = Find<TMyListView>(Again.get(), "lvIdle");
    QCOMPARE(IdleAgain->columnWidth(kColumnComputer), 177);
    QCOMPARE(Find<TMyListView>(Again.get(), "lvActive")->columnWidth(kColumnWritten), 91);
    QVERIFY(Again->isVisible());
    QVERIFY(WaitConfiguration(*Again));
    Find<TMyPageControl>(Again.get(), "pcMain")->setCurrentIndex(1);
    QVERIFY(RefreshUntil(*Again, false, [&] { return IdleAgain->topLevelItemCount() == 3; }));
    QCOMPARE(Column(IdleAgain, kColumnNumber), (QStringList{"3", "2", "1"}));
    QCOMPARE(IdleAgain->header()->sortIndicatorSection(), static_cast<int>(kColumnNumber));
  }

  // The platform may find the tray only once the event loop runs: no "no tray" message then, and
  // the tray icon comes. Where no tray ever comes, the message stays and a hidden start shows.
  void TheTrayIsAskedForOnceTheEventLoopRuns_data() {
    QTest::addColumn<int>("AnswersNo");  // how often the probe says "no tray" first
    QTest::addColumn<bool>("Tray");
    QTest::newRow("found after the loop started") << 1 << true;
    QTest::newRow("appears later") << 2 << true;
    QTest::newRow("none") << 1000 << false;
  }
  void TheTrayIsAskedForOnceTheEventLoopRuns() {
    QFETCH(int, AnswersNo);
    QFETCH(bool, Tray);
    auto Main = std::make_unique<TfmMain>();
    int Asked = 0;
    Main->SetTrayProbe([&] { return ++Asked > AnswersNo; });
    Main->Init({QStringLiteral("-hidden")});
    auto* Bar = Main->statusBar();
    QVERIFY(
        QTest::qWaitFor([&] { return Asked > std::min(AnswersNo, 2); }, 3 * TfmMain::kTrayWatchMs));
    QTest::qWait(50);
    QCOMPARE(Main->HasTrayIcon(), Tray);
    QCOMPARE(Bar->currentMessage().isEmpty(), Tray);
    QCOMPARE(Main->isVisible(), !Tray || AnswersNo > 1);  // shown while no tray was known
    if (!Tray) {
      QCOMPARE(Bar->currentMessage(),
               QStringLiteral("No system tray: closing the window ends the console."));
      SaveScreenshot(Main.get(), QStringLiteral("main_no_tray_English"));
    }
    Find<QAction>(Main.get(), "actExit")->trigger();
  }

  // "Documentation..." and the About box lead to the help address: the setting when there is one,
  // else the installed README; with neither, the help is not offered.
  void HelpLeadsToTheHelpAddress() {
    TUrlCatcher Catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &Catcher, "Catch");
    SetHelpAddress(QStringLiteral("https://docs.tarvox.invalid/console"));
    auto Main = StartConsole();
    Find<QAction>(Main.get(), "actHelp")->trigger();
    QCOMPARE(Catcher.Urls,
             (QList<QUrl>{QUrl(QStringLiteral("https://docs.tarvox.invalid/console"))}));
    TModalWatcher Watcher;
    Watcher.Queue([](QWidget* ADialog) {
      auto* Link = Find<QLabel>(ADialog, "lblWebSite");
      QVERIFY(Link->isVisible());
      QVERIFY(
          Link->text().contains(QStringLiteral("href=\"https://docs.tarvox.invalid/console\"")));
      SaveScreenshot(ADialog, QStringLiteral("about_box_help_English"));
      Click(ADialog, "btnOk");
    });
    Find<QAction>(Main.get(), "actAboutProgram")->trigger();
    QVERIFY(Watcher.WaitSeen(1));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

    SetHelpAddress(QString());
    QTemporaryDir Doc;
    const QString Readme = Doc.filePath(QStringLiteral("README.md"));
    QCOMPARE(HelpAddress({Readme, QStringLiteral("https://p.invalid/")}),
             QUrl(QStringLiteral("https://p.invalid/")));  // no README installed: the page
    QFile(Readme).open(QIODevice::WriteOnly);
    QCOMPARE(HelpAddress({Readme, QStringLiteral("https://p.invalid/")}),
             QUrl::fromLocalFile(Readme));
    QCOMPARE(HelpAddress({Doc.filePath(QStringLiteral("none")), QString()}), QUrl());
    Find<QAction>(Main.get(), "actExit")->trigger();
  }

  // A console that is not root cannot open the server configuration: a box says why and offers
  // pkexec where it exists; what the started program complains about is shown, not lost.
  void ServerConfigurationWithoutRootSaysWhyAndOffersPkexec() {
    auto Main = StartConsole();
    // Connected (as root) before the test drops to an ordinary user's rights below.
    QVERIFY(WaitConfiguration(*Main));
    Main->ConfigLauncher().SetProgram(QStringLiteral(TARVOX_BIN_DIR "/TarvoxService"));
    QTemporaryDir Tools;
    QVERIFY(QDir().mkpath(Tools.path()));
    ::chmod(Tools.path().toLocal8Bit().constData(), 0755);
    const QString Pkexec = Tools.filePath(QStringLiteral("pkexec"));
    {
      QFile Script(Pkexec);
      QVERIFY(Script.open(QIODevice::WriteOnly));
      Script.write("#!/bin/sh\necho \"pkexec was asked: $*\" >&2\nexit 127\n");
    }
    ::chmod(Pkexec.toLocal8Bit().constData(), 0755);
    const QByteArray OldPath = qgetenv("PATH");
    TModalWatcher Watcher;
    for (const bool WithPkexec : {false, true}) {
      qputenv("PATH",
              WithPkexec ? Tools.path().toLocal8Bit() + ':' + OldPath : QByteArray("/nonexistent"));
      Watcher.Clear();
      Watcher.Queue([WithPkexec](QWidget* ABox) {
        QCOMPARE(ABox->findChild<QAbstractButton*>(QStringLiteral("btnPkexec")) != nullptr,
                 WithPkexec);
        QCOMPARE(::seteuid(0), 0);  // the screens folder is root's
        SaveScreenshot(ABox, WithPkexec ? QStringLiteral("config_needs_root_pkexec_English")
                                        : QStringLiteral("config_needs_root_English"));
        QCOMPARE(::seteuid(65534), 0);
        if (WithPkexec)
          Click(ABox, "btnPkexec");
        else
          static_cast<QDialog*>(ABox)->reject();
      });
      QCOMPARE(::seteuid(65534), 0);  // a console of an ordinary user
      Find<QAction>(Main.get(), "actServerConfiguration")->trigger();
      QCOMPARE(::seteuid(0), 0);
      QVERIFY(Watcher.WaitSeen(1));
      QCOMPARE(Watcher.Seen()[0].ObjectName, QStringLiteral("ConfigNeedsRootBox"));
      QVERIFY(Watcher.Seen()[0].Text.contains(QStringLiteral("root")));
    }
    qputenv("PATH", OldPath);
    // pkexec's complaint comes back in a box, with the command it was given.
    QVERIFY(Watcher.WaitSeen(2, 10000));
    QCOMPARE(Watcher.Seen()[1].ObjectName, QStringLiteral("WarningBox"));
    QVERIFY2(Watcher.Seen()[1].Text.contains(QStringLiteral("TarvoxService -config")),
             qPrintable(Watcher.Seen()[1].Text));
    Find<QAction>(Main.get(), "actExit")->trigger();
  }

  // Last: it stops the server.
  void WhenTheServerStopsTheConsoleShowsTheErrorAndTheConnectDialog() {
    TModalWatcher Watcher;
    auto Main = StartConsole();
    QVERIFY(WaitConfiguration(*Main));
    // Stop returns -1 if the server had to be killed at the deadline, so this also checks that it
    // ended on request.
    QVERIFY(FServer->Stop() >= 0);
    // Queued in time although the server is already gone: Stop sleeps without running the event
    // loop, so the window cannot show the warning before WaitSeen.
    Watcher.Queue({});  // the warning: closed
    Watcher.Queue([](QWidget* ADialog) {
      SaveScreenshot(ADialog, QStringLiteral("connect_dialog_after_error"));
      qobject_cast<QDialog*>(ADialog)->reject();
    });
    QVERIFY(Watcher.WaitSeen(2));
    const auto& Seen = Watcher.Seen();
    QCOMPARE(Seen[0].Title, QStringLiteral("Attention"));
    QVERIFY2(Seen[0].Text.startsWith(LangText("adm_connection_error")), qPrintable(Seen[0].Text));
    QVERIFY2(Seen[0].Text.endsWith(QStringLiteral("Error code: 0")), qPrintable(Seen[0].Text));
    QCOMPARE(Seen[1].ObjectName, QStringLiteral("fmConnect"));
    QVERIFY(!Main->Connected());
    QCOMPARE(Find<QLabel>(Main.get(), "lblStatusState")->text(), QStringLiteral("Disconnected"));

    // With the server gone, a new start finds no socket: code 2 and its line.
    Watcher.Clear();
    // The first console is still open but disconnected; clearing the watcher makes index 0 below
    // the warning of this new one.
    auto Again = StartConsole();
    QVERIFY(Watcher.WaitSeen(2));
    QVERIFY2(Watcher.Seen()[0].Text.contains(LangText("adm_server_not_found")),
             qPrintable(Watcher.Seen()[0].Text));
    QVERIFY(Watcher.Seen()[0].Text.endsWith(QStringLiteral("Error code: 2")));
  }
};

// Provides main with the Qt application object. The moc file is included below because the class
// with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TMainWindowTest)
#include "test_main_window.moc"
