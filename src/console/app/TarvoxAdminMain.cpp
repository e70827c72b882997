// TarvoxAdmin: the administrator console. One instance per user session; a second start in the
// same session brings the running console's window to the front and ends. Given a command, it runs that command without a window (and without a display) and
// ends; any number of those may run beside the window.
#include <QApplication>
#include <filesystem>
#include <string>
#include <vector>

#include "MainForm.h"
#include "uClientSettings.h"
#include "uCommandLineConsole.h"
#include "uCommandLineOptions.h"
#include "uInstanceActivation.h"
#include "uInstanceLock.h"

namespace {

constexpr std::string_view kConsoleInstanceEvent = "Local\\VarnholtTarvoxIdAdminLocal";

}  // namespace

int main(int argc, char* argv[]) {
  // Decided before any QApplication exists: that one would need a display.
  if (tarvox::IsCommandLineInvocation(std::vector<std::string>(argv + 1, argv + argc)))
    return tarvox::RunCommandLineConsole(argc, argv);

  const std::filesystem::path knockAt =
      tarvox::TInstanceActivation::SocketPathFor(tarvox::TInstanceLock::LockFilePath(kConsoleInstanceEvent));
  tarvox::TInstanceLock instance;
  if (!instance.TryAcquire(kConsoleInstanceEvent)) {
    tarvox::TInstanceActivation::KnockAtRunning(knockAt);
    return 0;
  }

  QApplication app(argc, argv);
  QApplication::setOrganizationName(QString::fromLatin1(tarvox::TMyClientSettings::kOrganization));
  QApplication::setApplicationName(QString::fromLatin1(tarvox::TMyClientSettings::kApplication));
  // The window hides into the tray; the program ends only when the window says so.
  QApplication::setQuitOnLastWindowClosed(false);
  tarvox::TMyClientSettings::ApplyCipherPassphrase();

  tarvox::TfmMain main;
  QObject::connect(&main, &tarvox::TfmMain::ProgramEnd, &app, &QApplication::quit,
                   Qt::QueuedConnection);
  tarvox::TInstanceActivation activation;
  QObject::connect(&activation, &tarvox::TInstanceActivation::Knocked, &main,
                   &tarvox::TfmMain::BringToFront);
  if (instance.Held()) activation.Listen(knockAt);
  main.Init(QApplication::arguments().mid(1));
  return QApplication::exec();
}
