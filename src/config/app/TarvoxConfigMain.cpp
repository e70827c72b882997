// TarvoxConfig: the server's configuration window, started by "TarvoxService -config" (which
// already holds the window's instance lock) or directly. One window at a time.
#include <QApplication>
#include <cstdlib>
#include <iostream>

#include "LangReader.h"
#include "TfmInetIdServerSettings.h"
#include "uInstanceLock.h"
#include "uUserAccess.h"

namespace {

bool Set(const char* AName) {
  const char* value = std::getenv(AName);
  return value != nullptr && *value != '\0';
}

// Qt ends the process when it finds no display; say what to do instead.
bool DisplayAvailable() {
  return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!DisplayAvailable()) {
    std::cerr << "The configuration window needs a graphical display, and none is available "
                 "(DISPLAY and WAYLAND_DISPLAY are not set).\n"
                 "Run it in a desktop session (for example \"sudo -E TarvoxService -config\"), "
                 "over \"ssh -X\", or edit the settings files in <home>/settings/ by hand.\n";
    return 1;
  }
  tarvox::TInstanceLock instance;
  if (!Set(tarvox::kConfigLockFdVariable) && !instance.TryAcquire(tarvox::kConfigInstanceEvent)) {
    std::cerr << "Config window already exists.\n";
    return 1;
  }

  QApplication app(argc, argv);
  tarvox::TMyIdTransportAccess::SetTextProvider([](std::string_view AKey) {
    return tarvox::TextMessages()
        .GetSMsg(QString::fromUtf8(AKey.data(), AKey.size()))
        .toStdString();
  });
  tarvox::TfmInetIdServerSettings window;
  window.show();
  return QApplication::exec();
}
