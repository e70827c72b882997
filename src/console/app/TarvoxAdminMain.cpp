// TarvoxAdmin: the administrator console. One instance per user session; a second start ends
// silently.
#include <QApplication>

#include "MainForm.h"
#include "uClientSettings.h"
#include "uInstanceLock.h"

namespace {

constexpr std::string_view kConsoleInstanceEvent = "Local\\VarnholtTarvoxIdAdminLocal";

}  // namespace

int main(int argc, char* argv[]) {
  tarvox::TInstanceLock Instance;
  if (!Instance.TryAcquire(kConsoleInstanceEvent)) return 0;

  QApplication App(argc, argv);
  QApplication::setOrganizationName(QString::fromLatin1(tarvox::TMyClientSettings::kOrganization));
  QApplication::setApplicationName(QString::fromLatin1(tarvox::TMyClientSettings::kApplication));
  // The window hides into the tray; the program ends only when the window says so.
  QApplication::setQuitOnLastWindowClosed(false);
  tarvox::TMyClientSettings::ApplyCipherPassphrase();

  tarvox::TfmMain Main;
  QObject::connect(&Main, &tarvox::TfmMain::ProgramEnd, &App, &QApplication::quit,
                   Qt::QueuedConnection);
  Main.Init(QApplication::arguments().mid(1));
  return QApplication::exec();
}
