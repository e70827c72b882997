// The console on a real X display with a window manager and a system tray (Xvfb, openbox, trayer),
// against a real server: the tray icon is there and no "no tray" message is shown, and a restart
// puts the framed window back on the same pixels. A picture of the whole screen is left in
// build/screens/desktop_session.png. Real time: the window manager frames and places windows in
// its own time.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QStatusBar>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ConsoleTestSupport.h"
#include "MainForm.h"
#include "e2e/ServerProcess.h"
#include "uClientSettings.h"

using namespace tarvox;
using namespace tarvox::testing;

namespace {

// A program of the desktop, ended (and reaped) with the test.
class TDesktopProgram {
 public:
  TDesktopProgram(const QString& AProgram, const QStringList& AArguments) {
    FProcess.setProgram(AProgram);
    FProcess.setArguments(AArguments);
    FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProcess.start();
  }
  ~TDesktopProgram() {
    if (FProcess.state() == QProcess::NotRunning) return;
    FProcess.terminate();
    if (!FProcess.waitForFinished(3000)) FProcess.kill();
    FProcess.waitForFinished(3000);
  }
  QProcess& Process() { return FProcess; }

 private:
  QProcess FProcess;
};

// Xvfb on a display it picks itself, then the window manager and the tray on it. Made before the
// application, which connects to that display.
struct TDesktop {
  std::unique_ptr<TDesktopProgram> Server, WindowManager, Tray;
  QString Display;

  bool Start() {
    Server = std::make_unique<TDesktopProgram>(
        QStringLiteral("Xvfb"),
        QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp")});
    QProcess& x = Server->Process();
    if (!x.waitForStarted(5000)) return false;
    while (!x.canReadLine() && x.waitForReadyRead(10000)) {
    }
    const QByteArray number = x.readLine().trimmed();
    if (number.isEmpty()) return false;
    Display = QStringLiteral(":") + QString::fromLatin1(number);
    qputenv("DISPLAY", Display.toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    WindowManager = std::make_unique<TDesktopProgram>(QStringLiteral("openbox"),
                                                      QStringList{QStringLiteral("--sm-disable")});
    Tray = std::make_unique<TDesktopProgram>(
        QStringLiteral("trayer"),
        QStringList{QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                    QStringLiteral("right"), QStringLiteral("--widthtype"),
                    QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24"),
                    QStringLiteral("--SetDockType"), QStringLiteral("true")});
    return WindowManager->Process().waitForStarted(5000) && Tray->Process().waitForStarted(5000);
  }
};

TDesktop& Desktop() {
  static TDesktop desktop;
  return desktop;
}

}  // namespace

class TDesktopSessionTest : public QObject {
  Q_OBJECT

  std::unique_ptr<e2e::TServerProcess> FServer;

 private slots:
  void initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    SetUpConsoleTestEnvironment();
    FServer = std::make_unique<e2e::TServerProcess>();
    QVERIFY(StartServerForConsole(*FServer));
    ResetConsoleSettingsToEnglish();
  }

  void TheTrayIsFoundAndTheWindowKeepsItsPlaceAcrossARestart() {
    auto Main = StartConsole();
    QVERIFY(QTest::qWaitForWindowExposed(Main.get(), 10000));
    // The tray is there as soon as the event loop ran: the icon, no message.
    QVERIFY(QTest::qWaitFor([&] { return Main->HasTrayIcon(); }, 2 * TfmMain::kTrayWatchMs));
    QTest::qWait(300);
    QCOMPARE(Main->statusBar()->currentMessage(), QString());
    QVERIFY(QTest::qWaitFor([&] { return Main->ServerSettings().Inited; }, 10000));

    Main->move(213, 171);
    QVERIFY(
        QTest::qWaitFor([&] { return Main->frameGeometry().topLeft() == QPoint(213, 171); }, 5000));
    QTest::qWait(300);  // the window manager's last word on the place
    const QRect Frame = Main->frameGeometry();
    const QRect Inner = Main->geometry();
    QVERIFY2(Inner.top() > Frame.top(), "the window manager draws a title bar");
    QProcess::execute(
        QStringLiteral("import"),
        {QStringLiteral("-display"), Desktop().Display, QStringLiteral("-window"),
         QStringLiteral("root"), QStringLiteral(TARVOX_SCREENS_DIR "/desktop_session.png")});
    Find<QAction>(Main.get(), "actExit")->trigger();
    Main.reset();

    for (int Restart = 1; Restart <= 2; ++Restart) {
      auto Again = StartConsole();
      QVERIFY(QTest::qWaitForWindowExposed(Again.get(), 10000));
      QTest::qWait(500);
      QCOMPARE(Again->frameGeometry(), Frame);
      QCOMPARE(Again->geometry(), Inner);
      if (Restart == 2)
        QProcess::execute(QStringLiteral("import"),
                          {QStringLiteral("-display"), Desktop().Display, QStringLiteral("-window"),
                           QStringLiteral("root"),
                           QStringLiteral(TARVOX_SCREENS_DIR "/desktop_session_restarted.png")});
      Find<QAction>(Again.get(), "actExit")->trigger();
    }
  }

  void cleanupTestCase() { FServer.reset(); }
};

// The desktop comes first: the application connects to its display.
int main(int argc, char* argv[]) {
  if (!Desktop().Start()) {
    std::fprintf(stderr, "Xvfb, openbox or trayer did not start (scripts/install-deps)\n");
    return 1;
  }
  int result = 0;
  {
    QApplication app(argc, argv);
    TDesktopSessionTest test;
    result = QTest::qExec(&test, argc, argv);
  }
  Desktop().Tray.reset();
  Desktop().WindowManager.reset();
  Desktop().Server.reset();
  return result;
}

#include "test_desktop_session_slow.moc"
