/*
 * Finds the desktop's HTTP proxy and splits its text into server and port. ReadSystemProxyList
 * takes the first environment variable that is not blank and starts the GNOME tool only when there
 * is none. Its result is raw text, which may be a URL or a list per protocol; ParseProxyList
 * reduces either form to a host and a port.
 */
#include "uSystemProxy.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace tarvox {

namespace {

// Applies to each call and blocks the caller; GnomeProxy makes up to three calls, so about six
// seconds at worst.
constexpr int kSettingsToolTimeoutMs = 2000;

// One value of the GNOME settings tool, without its quotes; empty when absent or failing.
QString GnomeSetting(const QString& ATool, const QString& ASchema, const QString& AKey) {
  QProcess process;
  process.start(ATool, {QStringLiteral("get"), ASchema, AKey});
  // The wait also returns false when the tool could not be started.
  if (!process.waitForFinished(kSettingsToolTimeoutMs) || process.exitCode() != 0) {
    process.kill();
    return {};
  }
  QString value = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  // The tool prints strings quoted, 'manual' for example, while numbers such as the port come
  // bare.
  if (value.size() >= 2 && value.front() == QLatin1Char('\'') && value.back() == QLatin1Char('\''))
    value = value.mid(1, value.size() - 2);
  return value;
}

std::optional<QString> GnomeProxy() {
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
  if (tool.isEmpty()) return std::nullopt;
  if (GnomeSetting(tool, QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")) !=
      QLatin1String("manual"))
    return std::nullopt;
  const QString host =
      GnomeSetting(tool, QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host"));
  if (host.isEmpty()) return std::nullopt;
  const QString port =
      GnomeSetting(tool, QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port"));
  return port.isEmpty() ? host : host + QLatin1Char(':') + port;
}

}  // namespace

std::optional<QString> ReadSystemProxyList() {
  const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"http_proxy", "HTTP_PROXY"}) {
    const QString value = environment.value(QString::fromLatin1(name)).trimmed();
    if (!value.isEmpty()) return value;
  }
  return GnomeProxy();
}

TProxyAddress ParseProxyList(const QString& AList) {
  QString text = AList.trimmed();
  const qsizetype httpEntry = text.indexOf(QLatin1String("http="), 0, Qt::CaseInsensitive);
  if (httpEntry >= 0) {
    // Skips the five characters of "http=": "http=gw:3128;https=gw2:3129" leaves "gw:3128".
    text = text.mid(httpEntry + 5);
    text = text.left(text.indexOf(QLatin1Char(';')) < 0 ? text.size()
                                                        : text.indexOf(QLatin1Char(';')));
  }
  // The environment's URL form: scheme, credentials and path go.
  if (const qsizetype scheme = text.indexOf(QLatin1String("://")); scheme >= 0)
    text = text.mid(scheme + 3);
  // Credentials must go before the search for the port, since "user:pw@gw:3128" has an earlier
  // colon. The last "@" is used because a password may hold one.
  if (const qsizetype at = text.lastIndexOf(QLatin1Char('@')); at >= 0) text = text.mid(at + 1);
  if (const qsizetype slash = text.indexOf(QLatin1Char('/')); slash >= 0) text = text.left(slash);

  TProxyAddress address;
  const qsizetype colon = text.indexOf(QLatin1Char(':'));
  address.Server = (colon < 0 ? text : text.left(colon)).trimmed();
  if (colon >= 0) {
    bool ok = false;
    const int port = text.mid(colon + 1).trimmed().toInt(&ok);
    // Text that is not a number, or is zero or negative, leaves Port at 0.
    if (ok && port > 0) address.Port = port;
  }
  return address;
}

}  // namespace tarvox
