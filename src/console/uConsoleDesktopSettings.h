#pragma once
// The console's settings that belong to the desktop it runs on rather than to the server it
// administers: where its help leads and where its main window stood. They live in QSettings of
// their own (organisation "Tarvox", application "TarvoxAdminDesktop"), beside the console's
// record settings.
#include <QByteArray>
#include <QString>
#include <QUrl>

namespace tarvox {

// Where the help address comes from when the setting "Help/Address" is empty: the README the
// package installs, else the project's page when the build names one.
struct THelpDefaults {
  QString InstalledReadme;
  QString ProjectPage;
  static THelpDefaults OfThisBuild();
};

// "Help/Address" when set; otherwise the installed README where it exists, else the project's
// page; an empty address when there is neither (the help is then not offered).
QUrl HelpAddress(const THelpDefaults& ADefaults = THelpDefaults::OfThisBuild());
void SetHelpAddress(const QString& AAddress);

// The main window's place and size as saveGeometry() gives them ("MainWindow/Geometry"); empty
// when none was stored.
QByteArray StoredMainWindowGeometry();
void StoreMainWindowGeometry(const QByteArray& AGeometry);

}  // namespace tarvox
