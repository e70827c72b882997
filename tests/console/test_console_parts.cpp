// The console without the real server: its stored settings, the proxy and ID-server dialogs, the
// language files against the real windows, and a fake administration server for what the real
// one never sends (a wrong protocol number, a broken list document, a connection cut mid-record)
// and for counting the requests the window sends.
#include <QAction>
#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <thread>

#include "AboutForm.h"
#include "AddEditABObjectForm.h"
#include "AddEditConnectionForm.h"
#include "AddEditUserForm.h"
#include "AddEditUserGroupForm.h"
#include "AddressBookManagerForm.h"
#include "AutoImportForm.h"
#include "ConnectForm.h"
#include "ConsoleTestSupport.h"
#include "LangReader.h"
#include "MainForm.h"
#include "ProxySettingsForm.h"
#include "SelectInetServerForm.h"
#include "TfmAccessPage.h"
#include "TfmMySelectLanguage.h"
#include "TfmSelectAccessUsersAndGroups.h"
#include "ZelmLanguageSetup.h"
#include "uAccessMaps.h"
#include "uClient.h"
#include "uClientSettings.h"
#include "uConnectionLists.h"
#include "uInstanceActivation.h"
#include "uMyControls.h"
#include "uQXSProtocol.h"
#include "uSystemProxy.h"
#include "uThreadInbox.h"
#include "uTickSource.h"
#include "uTranslateComponents.h"
#include "ui_ProxySettingsForm.h"
#include "ui_SelectInetServerForm.h"

using namespace tarvox;
using namespace tarvox::testing;

namespace {

// Drives the console's real windows and records inside one process and compares what the controls
// show with what was stored, set or sent. The connection tests first put a TFakeAdminServer on the
// socket path and then build TfmMain, so that Main.Init connects to the fake. From there frames go
// out through SendRaw, the window's own requests are read back with ReceivedCodes, and a
// TModalWatcher records the boxes and dialogs that open. Stored settings and the loaded language
// outlive a single test, so init() puts both back before the next one.
QString LanguageFile(const char* AName) {
  return LanguageFilePath(QString::fromLatin1(AName), QStringLiteral("ls"));
}

// A list document of the server with the given Internet-IDs, as code 1 or 2 carries it.
std::string ListReply(std::uint32_t ACode, const std::vector<std::string>& AIds) {
  TMyIOCPClientInfoList List;
  int Number = 0;
  for (const auto& Id : AIds) {
    auto Entry = std::make_unique<TMyIOCPClientInfo>();
    // Numbering restarts with each reply: two IDs give the channels ch1 and ch2, in the order of
    // AIds.
    Entry->ID = "ch" + std::to_string(++Number);
    Entry->InternetId = Id;
    List.ClientList.push_back(std::move(Entry));
  }
  // The list document is nested: it becomes the Data of a message, and the caller wraps the
  // serialized message in a frame with the same code.
  TQvexMessage Reply(ACode);
  Reply.Data = List.Serialize();
  return Reply.Serialize();
}

// A visible console connected to a fake administration server, its message boxes watched from
// before the window starts.
struct TConsoleOnFakeServer {
  explicit TConsoleOnFakeServer(const std::string& ASocketPath)
      : Server(ASocketPath, AdminProtocolId) {
    Main.Init({QStringLiteral("-visible")});
  }
  // The connection made and the console's three opening requests received.
  bool WaitOpened() {
    return Server.WaitConnected(5000) &&
           QTest::qWaitFor([this] { return Server.ReceivedCodes().size() == 3; }, 5000);
  }

  TFakeAdminServer Server;
  TModalWatcher Watcher;
  TfmMain Main;
};

}  // namespace

class TConsolePartsTest : public QObject {
  Q_OBJECT

 private:
  // A member, so the directory that TARVOX_RUN_DIR names exists until the last test has run.
  QTemporaryDir FRunDir;

  // The fake server listens here. The path has to agree with the one the console derives from
  // TARVOX_RUN_DIR, or Main.Init would not reach the fake.
  std::string SocketPath() const {
    return (FRunDir.path() + QStringLiteral("/") + QString::fromLatin1(kLocalSettingsSocketName))
        .toStdString();
  }

 private slots:
  void initTestCase() {
    SetUpConsoleTestEnvironment();
    ::setenv("TARVOX_RUN_DIR", FRunDir.path().toLocal8Bit().constData(), 1);
  }

  void init() {
    ResetConsoleSettingsToEnglish();
    LoadLanguage(QStringLiteral("English"));
  }

  void AStoredSettingThatDoesNotFitKeepsItsDefault() {
    QSettings Raw(QStringLiteral("Tarvox"), QStringLiteral("TarvoxAdmin"));
    // One unreadable field among good ones: "many" is no number, so the port stays at 5670, while
    // "gw" and 2 are still taken over. A bad field must not discard the rest of the document.
    Raw.setValue(QStringLiteral("admin"), QByteArray("<qxs_inet_id_client_settings>"
                                                     "<last_port>many</last_port>"
                                                     "<last_host>gw</last_host>"
                                                     "<sort_idle_order>2</sort_idle_order>"
                                                     "</qxs_inet_id_client_settings>"));
    Raw.sync();
    // Construction alone loads the stored document, so the raw value has to be written before this
    // line.
    TMyClientSettings Stored;
    QCOMPARE(Stored.Settings().LastPort, 5670);
    QCOMPARE(Stored.Settings().LastHost, std::string("gw"));
    QCOMPARE(Stored.Settings().SortIdleOrder, 2);

    // Here the value as a whole cannot be parsed. Construction must still succeed and leave the
    // defaults in place.
    Raw.setValue(QStringLiteral("admin"), QByteArray("\x01\x02 not a document"));
    Raw.sync();
    TMyClientSettings Damaged;
    QCOMPARE(Damaged.Settings().LastPort, 5670);
    QVERIFY(Damaged.Settings().UseNamedPipe);
    QCOMPARE(Damaged.Settings().MainFormWidth, 640);
  }

  void ProxyRecordKeepsFieldsItsDocumentLacks() {
    TMyProxySettings Proxy;
    Proxy.Host = "kept";
    // Reading merges into the record: the flag and the port are overwritten, but Host is absent
    // from the document and keeps its old value. Code that wants nothing left over must start from
    // a fresh record, as Copy does below.
    Proxy.UnSerializeFromString(
        "<proxy_settings><use_proxy>True</use_proxy><port>3128</port></proxy_settings>");
    QVERIFY(Proxy.UseProxy);
    QCOMPARE(Proxy.Port, 3128);
    QCOMPARE(Proxy.Host, std::string("kept"));
    Proxy.Password = "pw";
    TMyProxySettings Copy;
    Copy.UnSerializeFromString(Proxy.Serialize());
    QCOMPARE(Copy.Password, std::string("pw"));
    // The password survives the round trip into Copy, yet the document must not carry it as plain
    // element text.
    QVERIFY(Proxy.Serialize().find(">pw<") == std::string::npos);
  }

  void ParsesTheSystemProxyList_data() {
    QTest::addColumn<QString>("List");
    QTest::addColumn<QString>("Server");
    QTest::addColumn<int>("Port");
    // With an entry per protocol the http one is chosen, so gw2:3129 is ignored.
    QTest::newRow("per protocol") << "http=gw:3128;https=gw2:3129"
                                  << "gw" << 3128;
    QTest::newRow("single") << "gw:8080"
                            << "gw" << 8080;
    // The scheme, the user name with its password and the closing slash are all stripped; host and
    // port remain.
    QTest::newRow("environment URL") << "http://user:pw@proxy.lan:3128/"
                                     << "proxy.lan" << 3128;
    // Port 0 stands for "none given". This row and the next show that a missing or unreadable port
    // does not cost the server name.
    QTest::newRow("no port") << "gw"
                             << "gw" << 0;
    QTest::newRow("bad port") << "gw:x"
                              << "gw" << 0;
  }
  void ParsesTheSystemProxyList() {
    QFETCH(QString, List);
    QFETCH(QString, Server);
    QFETCH(int, Port);
    const TProxyAddress Address = ParseProxyList(List);
    QCOMPARE(Address.Server, Server);
    QCOMPARE(Address.Port, Port);
  }

  void ProxyDialogEnablesByTheRulesAndOkCopiesTheControls() {
    TMyProxySettings Proxy;
    Proxy.ProxyType = 9;  // unknown: shown as HTTP
    TfmProxySettings Dialog(nullptr, Proxy);
    Ui::TfmProxySettings& Ui = Dialog.Form();
    QCOMPARE(Ui.cbProxyType->currentIndex(), 0);
    QVERIFY(!Ui.edProxyServer->isEnabled());
    Ui.cbUseProxy->setChecked(true);
    QVERIFY(Ui.edProxyServer->isEnabled() && Ui.cbNTLMAuth->isEnabled());
    QVERIFY(!Ui.edUsername->isEnabled());
    Ui.cbNeedAuth->setChecked(true);
    Ui.cbNTLMAuth->setChecked(true);
    QVERIFY(Ui.edUsername->isEnabled() && Ui.edDomain->isEnabled());
    Ui.cbProxyType->setCurrentIndex(TMyProxySettings::kProxySocks5);
    QCOMPARE(Ui.seProxyPort->value(), 1080);
    QVERIFY(!Ui.cbNTLMAuth->isEnabled() && !Ui.cbNTLMAuth->isChecked());
    QVERIFY(!Ui.edDomain->isEnabled());
    Ui.cbProxyType->setCurrentIndex(TMyProxySettings::kProxyHttp);
    QCOMPARE(Ui.seProxyPort->value(), 8080);

    Dialog.ImportProxyList(QStringLiteral("http=gw:3128;https=gw2:3129"));
    QCOMPARE(Ui.edProxyServer->text(), QStringLiteral("gw"));
    QCOMPARE(Ui.seProxyPort->value(), 3128);
    Ui.edUsername->setText(QStringLiteral("ann"));
    SaveScreenshot(&Dialog, QStringLiteral("proxy_dialog_English"));
    Ui.btnOk->click();
    QCOMPARE(Dialog.result(), int(QDialog::Accepted));
    const TMyProxySettings& Result = Dialog.ProxySettings();
    QVERIFY(Result.UseProxy && Result.NeedAuth && !Result.NTLMAuth);
    QCOMPARE(Result.Host, std::string("gw"));
    QCOMPARE(Result.Port, 3128);
    QCOMPARE(Result.Username, std::string("ann"));
    QCOMPARE(Proxy.Host, std::string());  // the caller's record is untouched
  }

  // With no system proxy the button says so and changes nothing; with one it fills the fields.
  void SystemProxyButtonSaysWhenThereIsNoneAndKeepsTheSettings() {
    TMyProxySettings Proxy;
    Proxy.UseProxy = true;
    Proxy.Host = "own.proxy";
    Proxy.Port = 3129;
    TfmProxySettings Dialog(nullptr, Proxy);
    Dialog.show();
    Ui::TfmProxySettings& Ui = Dialog.Form();
    QCOMPARE(Ui.btnSystemProxy->text(), QStringLiteral("Use system proxy settings"));
    for (const char* Name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"})
      ::unsetenv(Name);
    const QByteArray Path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");  // no desktop settings tool either
    TModalWatcher Watcher;
    Watcher.Queue([](QWidget* ABox) {
      SaveScreenshot(ABox, QStringLiteral("proxy_no_system_proxy_English"));
      static_cast<QDialog*>(ABox)->accept();
    });
    Ui.btnSystemProxy->click();
    QVERIFY(Watcher.WaitSeen(1));
    QCOMPARE(Watcher.Seen()[0].ObjectName, QStringLiteral("InfoBox"));
    QVERIFY(Watcher.Seen()[0].Text.startsWith(QStringLiteral("The system names no proxy server")));
    QVERIFY(Ui.cbUseProxy->isChecked());
    QCOMPARE(Ui.edProxyServer->text(), QStringLiteral("own.proxy"));
    QCOMPARE(Ui.seProxyPort->value(), 3129);

    ::setenv("http_proxy", "http://gw.example:8081/", 1);
    Ui.btnSystemProxy->click();
    QCOMPARE(Ui.edProxyServer->text(), QStringLiteral("gw.example"));
    QCOMPARE(Ui.seProxyPort->value(), 8081);
    QCOMPARE(Watcher.Seen().size(), std::size_t{1});
    ::unsetenv("http_proxy");
    qputenv("PATH", Path);
  }

  // A second start in the same session knocks at the running console, which comes to the front.
  void ASecondStartBringsTheRunningConsoleToTheFront() {
    QTemporaryDir Run;
    const std::filesystem::path Socket = TInstanceActivation::SocketPathFor(
        Run.filePath(QStringLiteral("Admin-u0-s3.lock")).toStdString());
    QCOMPARE(QString::fromStdString(Socket.filename().string()),
             QStringLiteral("Admin-u0-s3.show"));
    QVERIFY(!TInstanceActivation::KnockAtRunning(Socket));  // nobody runs yet
    TModalWatcher Watcher;  // no server here: the connection error is answered
    TfmMain Main;
    Main.SetTrayProbe([] { return true; });
    Main.Init({QStringLiteral("-hidden")});
    QVERIFY(!Main.isVisible());
    TInstanceActivation Activation;
    connect(&Activation, &TInstanceActivation::Knocked, &Main, &TfmMain::BringToFront);
    QVERIFY(Activation.Listen(Socket));
    QVERIFY(TInstanceActivation::KnockAtRunning(Socket));
    QVERIFY(QTest::qWaitFor([&] { return Main.isVisible(); }, 5000));
    Main.showMinimized();
    QVERIFY(TInstanceActivation::KnockAtRunning(Socket));
    QVERIFY(QTest::qWaitFor([&] { return !Main.isMinimized(); }, 5000));
  }

  void IdServerDialogEnablesByTheRules() {
    TfmSelectInetServer Dialog;
    Ui::TfmSelectInetServer& Ui = Dialog.Form();
    QCOMPARE(Ui.sePort->value(), 5655);
    // The default server overrides the other controls: address, port and the PIN tick box are all
    // disabled together.
    Ui.cbUseDefaultServer->setChecked(true);
    QVERIFY(!Ui.edCustomServer->isEnabled() && !Ui.sePort->isEnabled() &&
            !Ui.cbPinCode->isEnabled());
    // edPinCode needs two conditions, a custom server and the PIN tick. The tick set here has no
    // effect yet, but it is remembered: choosing a custom server below enables the field at once,
    // and removing the tick disables it again.
    Ui.cbPinCode->setChecked(true);
    QVERIFY(!Ui.edPinCode->isEnabled());
    Ui.cbUseDefaultServer->setChecked(false);
    QVERIFY(Ui.edCustomServer->isEnabled() && Ui.edPinCode->isEnabled());
    Ui.cbPinCode->setChecked(false);
    QVERIFY(!Ui.edPinCode->isEnabled());
    SaveScreenshot(&Dialog, QStringLiteral("id_server_dialog_English"));
  }

  // Every key the code asks for is in English.ls, the second language has every key and line of
  // English, and every window line of both files reaches a control of the real windows.
  void LanguageFilesCoverTheCodeAndTheWindows() {
    TMyProxySettings Proxy;
    TfmMain Main;
    TfmConnect Connect;
    TfmInetIdAbout About;
    TfmMySelectLanguage Select(nullptr, QString(), "*.ls");
    TfmProxySettings ProxyDialog(nullptr, Proxy);
    TfmSelectInetServer Server;
    TMyABContext Books;
    TMyABEntity Book;
    TfmAccessPage Access(nullptr, Book, TMyAccessMaps::AddressBookMap(), Books.UserAccessContext);
    TfmSelectAccessUsersAndGroups Picker(nullptr, Books.UserAccessContext, true, true, true);
    TfmAddressBookManager Manager([](std::uint32_t, const std::string&) { return false; }, nullptr);
    TfmAddEditAddressBook BookDialog(nullptr, nullptr, Books.UserAccessContext);
    TfmAddEditABGroup GroupDialog(nullptr, nullptr, Books.UserAccessContext);
    TfmAddEditConnection ConnectionDialog(nullptr, nullptr, &Books.UserAccessContext);
    TfmAddEditUser UserDialog(nullptr, nullptr, Books.UserAccessContext);
    TfmAddressBookPwd PasswordDialog(nullptr);
    TfmAddEditUserGroup UserGroupDialog(nullptr, nullptr, Books.UserAccessContext);
    TfmAutoImport AutoImport(nullptr, Books.ABListContext, false, "", "", "");
    const QStringList Problems = LanguageFileProblems(
        {"src/ui", "src/console"},
        {"_messages", "TfmMain", "TfmConnect", "TfmInetIdAbout", "TfmMySelectLanguage",
         "TfmProxySettings", "TfmSelectInetServer", "TfmAccessPage",
         "TfmSelectAccessUsersAndGroups", "TfmAddressBookManager", "TfmAddEditAddressBook",
         "TfmAddEditABGroup", "TfmAddEditConnection", "TfmAddEditUser", "TfmAddressBookPwd",
         "TfmAddEditUserGroup", "TfmAutoImport"},
        {&Main, &Connect, &About, &Select, &ProxyDialog, &Server, &Access, &Picker, &Manager,
         &BookDialog, &GroupDialog, &ConnectionDialog, &UserDialog, &PasswordDialog,
         &UserGroupDialog, &AutoImport});
    QVERIFY2(Problems.isEmpty(), qPrintable(Problems.join('\n')));
  }

  void DialogScreenshotsInBothLanguages() {
    for (const char* Language : {"English", "German"}) {
      // The switch comes before the forms are built, and each pass builds new ones, so no text of
      // the previous language can remain in a screenshot.
      SwitchLanguage(LanguageFile(Language));
      const QString Suffix = QLatin1Char('_') + QLatin1String(Language);
      TfmInetIdAbout About;
      About.show();
      QVERIFY(About.findChild<QLabel*>(QStringLiteral("lblVersion"))->text().endsWith(" [2802]"));
      SaveScreenshot(&About, QStringLiteral("about_box") + Suffix);
      TfmConnect Connect;
      Connect.show();
      SaveScreenshot(&Connect, QStringLiteral("connect_dialog_form") + Suffix);
      TfmMySelectLanguage Select(nullptr, QString::fromLatin1(Language), QStringLiteral("*.ls"));
      Select.show();
      // The name handed to the constructor must come up preselected in the list.
      QCOMPARE(Select.SelectedLanguage(), QString::fromLatin1(Language));
      SaveScreenshot(&Select, QStringLiteral("language_dialog") + Suffix);
      TMyProxySettings Proxy;
      TfmProxySettings ProxyDialog(nullptr, Proxy);
      ProxyDialog.show();
      SaveScreenshot(&ProxyDialog, QStringLiteral("proxy_dialog") + Suffix);
      TfmSelectInetServer Server;
      Server.show();
      SaveScreenshot(&Server, QStringLiteral("id_server_dialog") + Suffix);
    }
    SwitchLanguage(LanguageFile("English"));
  }

  void UpdateSendsAtMostOneRequestASecondAndATabChangeRefreshesOnlyOldLists() {
    TManualTickSource Clock;
    TConsoleOnFakeServer Console(SocketPath());
    QVERIFY(Console.Server.WaitConnected(5000));
    // On connecting: the configuration, the node name and the visible tab's list.
    const auto Codes = [&] { return Console.Server.ReceivedCodes(); };
    QVERIFY2(QTest::qWaitFor([&] { return Codes().size() == 3; }, 5000),
             qPrintable(QString::number(Codes().size())));
    QCOMPARE(Codes(),
             (std::vector<std::uint32_t>{AdminGetConfig, AdminGetNodeName, AdminGetActiveList}));

    auto* Update = Find<QAction>(&Console.Main, "actUpdate");
    Clock.Advance(500);
    Update->trigger();  // within a second of the last request: nothing
    Clock.Advance(600);
    Update->trigger();
    Update->trigger();
    QTest::qWait(400);
    QCOMPARE(Codes().size(), std::size_t(4));

    auto* Pages = Find<TMyPageControl>(&Console.Main, "pcMain");
    Pages->setCurrentIndex(1);  // the idle list was never requested
    Clock.Advance(3000);
    Pages->setCurrentIndex(0);  // the active list is 3 s old: not again
    QTest::qWait(400);
    QCOMPARE(Codes(),
             (std::vector<std::uint32_t>{AdminGetConfig, AdminGetNodeName, AdminGetActiveList,
                                         AdminGetActiveList, AdminGetIdleList}));
    Clock.Advance(2100);
    Pages->setCurrentIndex(1);  // the idle list is 5.1 s old
    QVERIFY(QTest::qWaitFor([&] { return Codes().size() == 6; }, 3000));
    QVERIFY(Console.Watcher.Seen().empty());
  }

  void ABrokenListKeepsTheWindowAndACutConnectionEndsWithTheMessage() {
    TConsoleOnFakeServer Console(SocketPath());
    QVERIFY(Console.Server.WaitConnected(5000));
    auto* Active = Find<TMyListView>(&Console.Main, "lvActive");
    QVERIFY(Console.Server.SendRaw(TFakeAdminServer::Frame(
        AdminGetActiveList, ListReply(AdminGetActiveList, {"111222333", "444555666"}))));
    QVERIFY(QTest::qWaitFor([&] { return Active->topLevelItemCount() == 2; }, 3000));
    QCOMPARE(Active->topLevelItem(1)->text(kColumnId), QStringLiteral("444-555-666"));

    // Not XML, XML without a list, and a list whose numbers are words: the list stays.
    TQvexMessage NotAList(AdminGetActiveList);
    NotAList.Data = "<<<";
    QVERIFY(Console.Server.SendRaw(TFakeAdminServer::Frame(AdminGetActiveList, "garbage \x01")));
    QVERIFY(
        Console.Server.SendRaw(TFakeAdminServer::Frame(AdminGetActiveList, NotAList.Serialize())));
    QVERIFY(Console.Server.SendRaw(TFakeAdminServer::Frame(
        AdminGetConfig, "<qxs_inet_id_config_settings><use_pin>maybe</use_pin>")));
    QTest::qWait(1200);
    QCOMPARE(Active->topLevelItemCount(), 2);
    QVERIFY(Console.Main.Connected());

    // A record cut in the middle, then the connection closed.
    const std::string Whole =
        TFakeAdminServer::Frame(AdminGetIdleList, ListReply(AdminGetIdleList, {"777888999"}));
    QVERIFY(Console.Server.SendRaw(Whole.substr(0, Whole.size() / 2)));
    Console.Server.Drop();
    QVERIFY(Console.Watcher.WaitSeen(2));
    QVERIFY(Console.Watcher.Seen()[0].Text.startsWith(LangText("adm_connection_error")));
    QVERIFY(Console.Watcher.Seen()[0].Text.endsWith(QStringLiteral("Error code: 0")));
    QCOMPARE(Console.Watcher.Seen()[1].ObjectName, QStringLiteral("fmConnect"));
    QCOMPARE(Find<TMyListView>(&Console.Main, "lvIdle")->topLevelItemCount(), 0);
  }

  // Records reach the window however the stream cuts them: one record over many reads, two in
  // one read. An answer for the address-book window that comes after it closed meets no one.
  void RecordsCutAnyWayReachTheWindowAndAClosedWindowGetsNothing() {
    TConsoleOnFakeServer Console(SocketPath());
    QVERIFY(Console.WaitOpened());
    auto* Active = Find<TMyListView>(&Console.Main, "lvActive");
    auto* Idle = Find<TMyListView>(&Console.Main, "lvIdle");

    const std::string Split =
        TFakeAdminServer::Frame(AdminGetActiveList, ListReply(AdminGetActiveList, {"111222333"}));
    for (std::size_t At = 0; At < Split.size(); At += 5) {
      QVERIFY(Console.Server.SendRaw(Split.substr(At, 5)));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // each piece a read of its own
    }
    QVERIFY(QTest::qWaitFor([&] { return Active->topLevelItemCount() == 1; }, 3000));

    QVERIFY(Console.Server.SendRaw(
        TFakeAdminServer::Frame(AdminGetActiveList,
                                ListReply(AdminGetActiveList, {"111222333", "444555666"})) +
        TFakeAdminServer::Frame(AdminGetIdleList, ListReply(AdminGetIdleList, {"777888999"}))));
    QVERIFY(QTest::qWaitFor(
        [&] { return Active->topLevelItemCount() == 2 && Idle->topLevelItemCount() == 1; }, 3000));

    Find<QAction>(&Console.Main, "actAddressBookManager")->trigger();
    QVERIFY(Console.Main.AddressBookManager() != nullptr);
    QVERIFY(QTest::qWaitFor(
        [&] {
          const auto Codes = Console.Server.ReceivedCodes();
          return std::find(Codes.begin(), Codes.end(), AdminGetAddressBooks) != Codes.end();
        },
        3000));
    Console.Main.AddressBookManager()->close();
    QVERIFY(QTest::qWaitFor([&] { return Console.Main.AddressBookManager() == nullptr; }, 3000));
    // The late answers, one unreadable; then a list, which shows that they were all handled.
    QVERIFY(Console.Server.SendRaw(
        TFakeAdminServer::Frame(AdminGetAddressBooks, "<ab_context/>") +
        TFakeAdminServer::Frame(AdminGetAddressBooks, "not a context") +
        TFakeAdminServer::Frame(AdminAddressBooksChanged, {}) +
        TFakeAdminServer::Frame(AdminGetIdleList, ListReply(AdminGetIdleList, {"1", "2"}))));
    QVERIFY(QTest::qWaitFor([&] { return Idle->topLevelItemCount() == 2; }, 3000));
    QTest::qWait(100);
    QVERIFY(Console.Watcher.Seen().empty());
    QVERIFY(Console.Main.Connected());
  }

  // Work posted to the window's thread from several threads at once runs there, each task once and
  // in the order its thread posted it, also around a task that runs an event loop of its own (as
  // the server-key question does) while more arrives; what is queued when the inbox goes is
  // dropped.
  void ThreadInboxRunsPostedWorkOnceAndInOrderAroundANestedLoop() {
    constexpr int kThreads = 4;
    constexpr int kPerPart = 100;                 // each thread posts three parts
    std::vector<std::vector<int>> Ran(kThreads);  // touched only on this thread
    bool OffThread = false;
    {
      TThreadInbox Inbox;
      std::atomic<int> PartsPosted{0};
      std::atomic<bool> Nested{false};
      auto Task = [&](int AThread, int AIndex) {
        return [&, AThread, AIndex] {
          OffThread |= QThread::currentThread() != qApp->thread();
          Ran[AThread].push_back(AIndex);
        };
      };
      auto WaitFor = [](auto ACondition) {
        for (int Waited = 0; !ACondition() && Waited < 10000; ++Waited)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      };
      std::vector<std::thread> Posters;
      for (int T = 0; T < kThreads; ++T)
        Posters.emplace_back([&, T] {
          for (int Part = 0; Part < 3; ++Part) {
            // The last part comes while the nested loop runs, behind the second part still queued.
            if (Part == 2) WaitFor([&] { return Nested.load(); });
            for (int I = Part * kPerPart; I < (Part + 1) * kPerPart; ++I) Inbox.Post(Task(T, I));
            ++PartsPosted;
            if (Part == 0) WaitFor([&] { return PartsPosted.load() >= kThreads + 1; });
          }
        });
      // Between the first parts and the second: a task that runs a loop of its own.
      WaitFor([&] { return PartsPosted.load() == kThreads; });
      Inbox.Post([&] {
        Nested = true;
        (void)QTest::qWaitFor([&] { return PartsPosted.load() == 3 * kThreads + 1; }, 10000);
        QTest::qWait(20);
      });
      ++PartsPosted;
      QVERIFY(QTest::qWaitFor(
          [&] {
            return std::all_of(Ran.begin(), Ran.end(),
                               [](const auto& AOne) { return AOne.size() == 3 * kPerPart; });
          },
          10000));
      for (auto& Poster : Posters) Poster.join();
      QVERIFY(!OffThread);
      for (const auto& One : Ran) {
        std::vector<int> Expected(3 * kPerPart);
        std::iota(Expected.begin(), Expected.end(), 0);
        QCOMPARE(One, Expected);
      }

      bool Late = false;
      {
        TThreadInbox Gone;
        std::thread([&] { Gone.Post([&] { Late = true; }); }).join();
      }
      QTest::qWait(50);
      QVERIFY(!Late);
    }
  }

  // A server that predates the node question never answers it: the console goes on without a node
  // line, with no wait, no box and no disconnect. A node's answer is shown as one short line; an
  // answer that is no document changes nothing.
  void TheNodeNameIsShownWhenAnsweredAndNothingWaitsForIt() {
    TConsoleOnFakeServer Console(SocketPath());
    QVERIFY(Console.WaitOpened());
    QCOMPARE(Console.Server.ReceivedCodes()[1], AdminGetNodeName);
    auto* Active = Find<TMyListView>(&Console.Main, "lvActive");
    // Records are handled in order: once a list of another length shows, everything sent before it
    // was read.
    int Rows = 0;
    const auto AllHandled = [&] {
      Rows = Rows == 1 ? 2 : 1;
      std::vector<std::string> Ids;
      for (int I = 0; I < Rows; ++I) Ids.push_back(std::to_string(111222330 + I));
      return Console.Server.SendRaw(
                 TFakeAdminServer::Frame(AdminGetActiveList, ListReply(AdminGetActiveList, Ids))) &&
             QTest::qWaitFor([&] { return Active->topLevelItemCount() == Rows; }, 3000);
    };
    QVERIFY(AllHandled());
    auto* State = Find<QLabel>(&Console.Main, "lblStatusState");
    QCOMPARE(State->text(), QStringLiteral("Local server"));
    QVERIFY(Console.Main.Connected());
    QVERIFY(Console.Watcher.Seen().empty());

    const struct {
      std::string Sent;
      QString Shown;
    } Answers[] = {
        {"node-east-2", QStringLiteral("node-east-2")},
        {"  node3 \nsecond line", QStringLiteral("node3")},
        {std::string(300, 'n'), QString(32, QLatin1Char('n'))},
        {"", QString()},
        {"node-west-1", QStringLiteral("node-west-1")},
    };
    for (const auto& Answer : Answers) {
      TQvexMessage Reply(AdminGetNodeName);
      Reply.StringParam = Answer.Sent;
      QVERIFY(Console.Server.SendRaw(TFakeAdminServer::Frame(AdminGetNodeName, Reply.Serialize())));
      QVERIFY(AllHandled());
      QCOMPARE(Console.Main.NodeName(), Answer.Shown);
      if (Answer.Shown.isEmpty()) {
        QCOMPARE(State->text(), QStringLiteral("Local server"));
        QVERIFY(State->toolTip().isEmpty());
      } else if (Answer.Shown.size() < 32) {
        QCOMPARE(State->text(), QStringLiteral("Local server · ") + Answer.Shown);
        QCOMPARE(State->toolTip(), QStringLiteral("Node: ") + Answer.Shown);
      } else {  // shortened in the bar, whole in the tooltip
        QVERIFY2(State->text().startsWith(QStringLiteral("Local server · nnn")) &&
                     State->text().contains(QChar(0x2026)),
                 qPrintable(State->text()));
        QCOMPARE(State->toolTip(), QStringLiteral("Node: ") + Answer.Shown);
        QTest::qWait(50);  // laid out
        SaveScreenshot(&Console.Main, QStringLiteral("main_node_longest"));
      }
    }
    QVERIFY(Console.Server.SendRaw(TFakeAdminServer::Frame(AdminGetNodeName, "not a document")));
    QVERIFY(AllHandled());
    QCOMPARE(Console.Main.NodeName(), QStringLiteral("node-west-1"));
    QVERIFY(Console.Main.Connected());
    QVERIFY(Console.Watcher.Seen().empty());
  }

  void AWrongProtocolNumberEndsWithTheMessage() {
    // Being off by one is enough for a refusal. It ends in the same two steps as a lost
    // connection: an error box with code 0, then the connection dialog.
    TFakeAdminServer Server(SocketPath(), AdminProtocolId + 1);
    TModalWatcher Watcher;
    TfmMain Main;
    Main.Init({QStringLiteral("-visible")});
    QVERIFY(Watcher.WaitSeen(2));
    QCOMPARE(Watcher.Seen()[0].Title, QStringLiteral("Attention"));
    QVERIFY(Watcher.Seen()[0].Text.endsWith(QStringLiteral("Error code: 0")));
    QCOMPARE(Watcher.Seen()[1].ObjectName, QStringLiteral("fmConnect"));
    QVERIFY(!Main.Connected());
  }

  void SortStepsThroughThreeStates_data() {
    QTest::addColumn<int>("Column");
    QTest::addColumn<int>("Order");
    QTest::addColumn<int>("Clicked");
    QTest::addColumn<int>("NewOrder");
    // Order 1 is ascending, 2 descending and 0 unsorted, so repeated clicks on one column run 1,
    // 2, 0, 1. Another column starts at 1 whatever the old order was: column 1 with order 2,
    // clicked on 3, gives column 3 with order 1.
    QTest::newRow("same column ascending") << 1 << 1 << 1 << 2;
    QTest::newRow("same column descending") << 1 << 2 << 1 << 0;
    QTest::newRow("same column unsorted") << 1 << 0 << 1 << 1;
    QTest::newRow("another column") << 1 << 2 << 3 << 1;
  }
  void SortStepsThroughThreeStates() {
    QFETCH(int, Column);
    QFETCH(int, Order);
    QFETCH(int, Clicked);
    QFETCH(int, NewOrder);
    const TListSort Next = NextSort({Column, Order}, Clicked);
    // The clicked column is returned even when the order drops to 0.
    QCOMPARE(Next.Column, Clicked);
    QCOMPARE(Next.Order, NewOrder);
  }

  void ActiveListSortsByteCountsAsNumbers() {
    TMyIOCPClientInfoList List;
    for (auto [Id, Read, Name] :
         {std::tuple{"1", 10, "zeta"}, std::tuple{"2", 9, "Alpha"}, std::tuple{"3", 100, "beta"}}) {
      auto Entry = std::make_unique<TMyIOCPClientInfo>();
      Entry->ID = Id;
      Entry->BytesRead = Read;
      Entry->Version.DeviceName = Name;
      List.ClientList.push_back(std::move(Entry));
    }
    TMyListView View;
    View.setHeaderLabels({"#", "ID", "IP", "Computer", "Read", "Written"});
    TRoleIcons Icons;
    FillConnectionList(View, List, &Icons);
    View.topLevelItem(1)->setSelected(true);
    SortConnectionList(View, {kColumnRead, 1});
    QStringList Read;
    for (int I = 0; I < 3; ++I) Read << View.topLevelItem(I)->text(kColumnRead);
    QCOMPARE(Read, (QStringList{"9", "10", "100"}));
    QCOMPARE(RowChannelId(View, 0), QStringLiteral("2"));
    QVERIFY(View.topLevelItem(0)->isSelected());  // the selection follows its row
    SortConnectionList(View, {kColumnComputer, 1});
    QCOMPARE(View.topLevelItem(0)->text(kColumnComputer), QStringLiteral("Alpha"));
    // A refresh keeps the selected connection selected.
    FillConnectionList(View, List, &Icons);
    QCOMPARE(View.selectedItems().size(), 1);
    QCOMPARE(View.selectedItems().front()->data(0, Qt::UserRole).toString(), QStringLiteral("2"));
  }
};

// The tests build real widgets, so they need the full application object that QTEST_MAIN creates;
// the guiless variant would not do.
QTEST_MAIN(TConsolePartsTest)
#include "test_console_parts.moc"
