// A running server takes up a PIN saved in the configuration window within its 20-second settings
// reload, without a restart. Waits in real time (labelled slow).
#include <QTest>
#include <chrono>

#include "ConfigTestSupport.h"
#include "e2e/ServerProcess.h"
#include "uHashAndBase64.h"

using namespace tarvox;
using namespace tarvox::testing;

class TConfigPinReloadTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { SetUpConfigTestEnvironment(); }

  void ARunningServerAsksForTheSavedPinWithinAbout20Seconds() {
    e2e::TServerProcess Server;
    Server.EditSettings(
        [](TMyServiceSettings& S) { S.ConfigSettings.PortList = std::to_string(e2e::FreePort()); });
    TConfigTestHome Tools(Server.Home());
    QVERIFY2(Server.Start(), Server.Stderr().c_str());
    const std::string HostId = "100000079";
    peers::THostPeer Host("127.0.0.1", Server.RelayPort(), HostId);
    QVERIFY(RegisterHostOnline(Host, Server.RelayPort(), HostId, ""));
    QVERIFY(ViewerAdmitted(Host, Server.RelayPort(), HostId, ""));

    QVERIFY(SaveInWindow(Tools.WindowOptions(), TypePinForViewers(QStringLiteral("97531"))));
    const auto Saved = std::chrono::steady_clock::now();
    // Viewers without the PIN are admitted until the server re-reads its settings.
    bool Refused = false;
    while (!Refused && std::chrono::steady_clock::now() - Saved < std::chrono::seconds(30)) {
      Refused = ViewerRefused(Server.RelayPort(), HostId, "");
      // The host's connect requests for the admitted viewers are read and dropped.
      peers::TPeerMessage Request;
      while (!Refused && Host.WaitIdleMessage(Request, 500)) {
      }
    }
    const auto Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Saved).count();
    qInfo("PIN enforced %.1f s after the window saved it", Seconds);
    QVERIFY(Refused);
    QVERIFY(Seconds < 27);
    QVERIFY(ViewerAdmitted(Host, Server.RelayPort(), HostId, TMyHashUtils::SHA512("97531")));
  }
};

QTEST_MAIN(TConfigPinReloadTest)
#include "test_pin_reload_slow.moc"
