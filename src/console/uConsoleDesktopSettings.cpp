#include "uConsoleDesktopSettings.h"

#include <QFileInfo>
#include <QSettings>

#include "uClientSettings.h"

#ifndef TARVOX_INSTALLED_README
#define TARVOX_INSTALLED_README "/usr/share/doc/tarvox-id/README.md"
#endif
#ifndef TARVOX_PROJECT_PAGE
#define TARVOX_PROJECT_PAGE ""
#endif

namespace tarvox {

namespace {

constexpr const char* kApplication = "TarvoxAdminDesktop";
constexpr const char* kHelpAddressKey = "Help/Address";
constexpr const char* kMainGeometryKey = "MainWindow/Geometry";

QSettings Store() {
  return QSettings(QString::fromLatin1(TMyClientSettings::kOrganization),
                   QString::fromLatin1(kApplication));
}

}  // namespace

THelpDefaults THelpDefaults::OfThisBuild() {
  return {QStringLiteral(TARVOX_INSTALLED_README), QStringLiteral(TARVOX_PROJECT_PAGE)};
}

QUrl HelpAddress(const THelpDefaults& ADefaults) {
  const QString stored = Store().value(QLatin1String(kHelpAddressKey)).toString().trimmed();
  if (!stored.isEmpty()) return QUrl::fromUserInput(stored);
  if (!ADefaults.InstalledReadme.isEmpty() && QFileInfo(ADefaults.InstalledReadme).isFile())
    return QUrl::fromLocalFile(ADefaults.InstalledReadme);
  if (!ADefaults.ProjectPage.isEmpty()) return QUrl(ADefaults.ProjectPage);
  return {};
}

void SetHelpAddress(const QString& AAddress) {
  QSettings store = Store();
  store.setValue(QLatin1String(kHelpAddressKey), AAddress);
}

QByteArray StoredMainWindowGeometry() {
  return Store().value(QLatin1String(kMainGeometryKey)).toByteArray();
}

void StoreMainWindowGeometry(const QByteArray& AGeometry) {
  QSettings store = Store();
  store.setValue(QLatin1String(kMainGeometryKey), AGeometry);
}

}  // namespace tarvox
