// The configuration window against the real server program: a PIN and a permission-based access
// list saved in the window are what the server then asks of hosts and viewers.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "AddressBookClient.h"
#include "ConfigTestSupport.h"
#include "LangReader.h"
#include "TfmInetIdServerSettings.h"
#include "ZelmLanguageSetup.h"
#include "e2e/ServerProcess.h"
#include "uHashAndBase64.h"
#include "uMyControls.h"

using namespace tarvox;
using namespace tarvox::testing;

namespace {

constexpr const char* kHostId = "100000077";

// The server's own list port is a free one, so that tests never depend on 5655.
std::uint16_t UseFreeListPort(e2e::TServerProcess& AServer) {
  const std::uint16_t Port = e2e::FreePort();
  AServer.EditSettings(
      [&](TMyServiceSettings& S) { S.ConfigSettings.PortList = std::to_string(Port); });
  return Port;
}

}  // namespace

class TConfigServerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { SetUpConfigTestEnvironment(); }

  void APinSavedInTheWindowIsWhatTheServerAsks() {
    e2e::TServerProcess Server;
    const std::uint16_t ListPort = UseFreeListPort(Server);
    TConfigTestHome Tools(Server.Home());
    QVERIFY(SaveInWindow(Tools.WindowOptions(), TypePinForViewers(QStringLiteral("24680"))));

    QVERIFY2(Server.Start(), Server.Stderr().c_str());
    const std::string Right = TMyHashUtils::SHA512("24680");
    const std::string Wrong = TMyHashUtils::SHA512("13579");
    // The list port kept by the window is one the server listens on.
    QVERIFY(e2e::CanConnect(ListPort));
    peers::THostPeer Refused("127.0.0.1", Server.RelayPort(), "100000078");
    QVERIFY(Refused.Register(Wrong));
    QVERIFY(Refused.Idle().WaitClosed(5000));
    peers::THostPeer Host("127.0.0.1", Server.RelayPort(), kHostId);
    QVERIFY(RegisterHostOnline(Host, Server.RelayPort(), kHostId, Right));
    QVERIFY(ViewerRefused(Server.RelayPort(), kHostId, ""));
    QVERIFY(ViewerRefused(Server.RelayPort(), kHostId, Wrong));
    QVERIFY(ViewerAdmitted(Host, Server.RelayPort(), kHostId, Right));
  }

  // The fingerprint that consoles are to trust: none before the server's first start, then the
  // one the server names in its event log, in both languages.
  void TheWindowShowsTheFingerprintOfTheServersAdministrationKey() {
    e2e::TServerProcess Server;
    UseFreeListPort(Server);
    TConfigTestHome Tools(Server.Home());
    const auto Shown = [&] {
      TfmInetIdServerSettings Window(Tools.WindowOptions());
      return Find<QLineEdit>(&Window, "edTCPFingerprint")->text();
    };
    QCOMPARE(Shown(), QStringLiteral("(made when the service starts)"));
    QVERIFY2(Server.Start(), Server.Stderr().c_str());
    const QString Fingerprint = Shown();
    QVERIFY2(Fingerprint.startsWith(QStringLiteral("SHA256:")), qPrintable(Fingerprint));
    QVERIFY(QString::fromStdString(Server.EventLog()).contains(Fingerprint));
    for (const char* Language : {"German", "English"}) {
      QVERIFY(
          SwitchLanguage(LanguageFilePath(QString::fromLatin1(Language), QStringLiteral("ls"))));
      Server.EditSettings([&](TMyServiceSettings& S) { S.SecuritySettings.Language = Language; });
      TfmInetIdServerSettings Window(Tools.WindowOptions());
      Window.show();
      Find<TMyPageControl>(&Window, "pcSettings")
          ->setCurrentIndex(TfmInetIdServerSettings::kAccessPage);
      QTest::qWait(20);
      SaveScreenshot(&Window, QStringLiteral("config_fingerprint_") + QLatin1String(Language));
      QCOMPARE(Find<QLineEdit>(&Window, "edTCPFingerprint")->text(), Fingerprint);
    }
  }

  void AnAccessListSavedInTheWindowAdmitsOneUsersViewerAndRefusesAnothers() {
    e2e::TServerProcess Server;
    UseFreeListPort(Server);
    TConfigTestHome Tools(Server.Home());
    WriteStoredUsers({{"alice", "alice-pw"}, {"bob", "bob-pw"}});
    TModalWatcher Watcher;
    QVERIFY(SaveInWindow(Tools.WindowOptions(), [&](TfmInetIdServerSettings& AWindow) {
      Find<QCheckBox>(&AWindow, "cbUserAccess")->click();
      QueueGrantTo(Watcher, QStringLiteral("alice"));
      Find<QPushButton>(&AWindow, "btnSpecifyUsers")->click();
    }));

    QVERIFY2(Server.Start(), Server.Stderr().c_str());
    const std::uint16_t Port = Server.RelayPort();
    peers::THostPeer Host("127.0.0.1", Port, kHostId);
    QVERIFY(RegisterHostOnline(Host, Port, kHostId, ""));
    // A viewer proves its user with the secret of that user's address-book session.
    const auto SecretOf = [&](peers::TAddressBookClient& AClient, const char* AName,
                              const char* APassword) -> std::string {
      if (!AClient.Connect(Port) || !AClient.KeyExchange()) return {};
      const auto Answer = AClient.Login(AName, APassword);
      return Answer && Answer->IntParam == 1 ? Answer->StringParam2 : std::string();
    };
    peers::TAddressBookClient Alice, Bob;
    const std::string AliceSecret = SecretOf(Alice, "alice", "alice-pw");
    const std::string BobSecret = SecretOf(Bob, "bob", "bob-pw");
    QVERIFY(!AliceSecret.empty() && !BobSecret.empty());
    QVERIFY(ViewerRefused(Port, kHostId, "", BobSecret));
    QVERIFY(ViewerRefused(Port, kHostId, ""));
    QVERIFY(ViewerAdmitted(Host, Port, kHostId, "", AliceSecret));
  }
};

QTEST_MAIN(TConfigServerTest)
#include "test_server_e2e.moc"
