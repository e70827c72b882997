// The configuration window against the real server program: a PIN saved in the window is what
// the server then asks of hosts and viewers.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "AddressBookClient.h"
#include "ConfigTestSupport.h"
#include "TfmInetIdServerSettings.h"
#include "e2e/ServerProcess.h"
#include "uHashAndBase64.h"

using namespace tarvox;
using namespace tarvox::testing;

namespace {

constexpr const char* kHostId = "100000077";

}  // namespace

class TConfigServerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { SetUpConfigTestEnvironment(); }

  void APinSavedInTheWindowIsWhatTheServerAsks() {
    TConfigTestHome Tools;  // recording systemctl; the home is the server's below
    e2e::TServerProcess Server;
    const std::uint16_t ListPort = e2e::FreePort();
    Server.EditSettings(
        [&](TMyServiceSettings& S) { S.ConfigSettings.PortList = std::to_string(ListPort); });
    setenv("TARVOX_HOME", Server.Home().c_str(), 1);

    TConfigWindowOptions Options;
    Options.Service.ProgramPath = Tools.FakeServerProgram();
    Options.Service.UnitDir = Tools.Home() / "units";
    TfmInetIdServerSettings Window(Options);
    Window.show();
    Find<QCheckBox>(&Window, "cbUsePin")->click();
    QTest::keyClicks(Find<QLineEdit>(&Window, "edPin"), QStringLiteral("24680"));
    Find<QCheckBox>(&Window, "cbPinForViewer")->click();
    Find<QPushButton>(&Window, "btnOK")->click();
    QVERIFY(!Window.isVisible());

    QVERIFY2(Server.Start(), Server.Stderr().c_str());
    const std::string Right = TMyHashUtils::SHA512("24680");
    const std::string Wrong = TMyHashUtils::SHA512("13579");
    // The list port saved by the window is the one the server listens on.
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

  void AnAccessListSavedInTheWindowAdmitsOneUsersViewerAndRefusesAnothers() {
    TConfigTestHome Tools;
    e2e::TServerProcess Server;
    Server.EditSettings(
        [](TMyServiceSettings& S) { S.ConfigSettings.PortList = std::to_string(e2e::FreePort()); });
    setenv("TARVOX_HOME", Server.Home().c_str(), 1);
    WriteStoredUsers({{"alice", "alice-pw"}, {"bob", "bob-pw"}});

    TConfigWindowOptions Options;
    Options.Service.ProgramPath = Tools.FakeServerProgram();
    Options.Service.UnitDir = Tools.Home() / "units";
    TfmInetIdServerSettings Window(Options);
    Window.show();
    Find<QCheckBox>(&Window, "cbUserAccess")->click();
    TModalWatcher Watcher;
    QueueGrantTo(Watcher, QStringLiteral("alice"));
    Find<QPushButton>(&Window, "btnSpecifyUsers")->click();
    Find<QPushButton>(&Window, "btnOK")->click();
    QVERIFY(!Window.isVisible());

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
