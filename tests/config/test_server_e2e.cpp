// The configuration window against the real server program: a PIN saved in the window is what
// the server then asks of hosts and viewers.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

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
    QVERIFY(ViewerPaired(Host, Server.RelayPort(), kHostId, Right));
  }
};

QTEST_MAIN(TConfigServerTest)
#include "test_server_e2e.moc"
