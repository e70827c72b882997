#include "uSystemProxy.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace tarvox {

namespace {

constexpr int kSettingsToolTimeoutMs = 2000;

// One value of the GNOME settings tool, without its quotes; empty when absent or failing.
QString GnomeSetting(const QString& ATool, const QString& ASchema, const QString& AKey) {
  QProcess Process;
  Process.start(ATool, {QStringLiteral("get"), ASchema, AKey});
  if (!Process.waitForFinished(kSettingsToolTimeoutMs) || Process.exitCode() != 0) {
    Process.kill();
    return {};
  }
  QString Value = QString::fromUtf8(Process.readAllStandardOutput()).trimmed();
  if (Value.size() >= 2 && Value.front() == QLatin1Char('\'') && Value.back() == QLatin1Char('\''))
    Value = Value.mid(1, Value.size() - 2);
  return Value;
}

std::optional<QString> GnomeProxy() {
  const QString Tool = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
  if (Tool.isEmpty()) return std::nullopt;
  if (GnomeSetting(Tool, QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")) !=
      QLatin1String("manual"))
    return std::nullopt;
  const QString Host =
      GnomeSetting(Tool, QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host"));
  if (Host.isEmpty()) return std::nullopt;
  const QString Port =
      GnomeSetting(Tool, QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port"));
  return Port.isEmpty() ? Host : Host + QLatin1Char(':') + Port;
}

}  // namespace

std::optional<QString> ReadSystemProxyList() {
  const QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  for (const char* Name : {"http_proxy", "HTTP_PROXY"}) {
    const QString Value = Environment.value(QString::fromLatin1(Name)).trimmed();
    if (!Value.isEmpty()) return Value;
  }
  return GnomeProxy();
}

TProxyAddress ParseProxyList(const QString& AList) {
  QString Text = AList.trimmed();
  const qsizetype HttpEntry = Text.indexOf(QLatin1String("http="), 0, Qt::CaseInsensitive);
  if (HttpEntry >= 0) {
    Text = Text.mid(HttpEntry + 5);
    Text = Text.left(Text.indexOf(QLatin1Char(';')) < 0 ? Text.size()
                                                        : Text.indexOf(QLatin1Char(';')));
  }
  // The environment's URL form: scheme, credentials and path go.
  if (const qsizetype Scheme = Text.indexOf(QLatin1String("://")); Scheme >= 0)
    Text = Text.mid(Scheme + 3);
  if (const qsizetype At = Text.lastIndexOf(QLatin1Char('@')); At >= 0) Text = Text.mid(At + 1);
  if (const qsizetype Slash = Text.indexOf(QLatin1Char('/')); Slash >= 0) Text = Text.left(Slash);

  TProxyAddress Address;
  const qsizetype Colon = Text.indexOf(QLatin1Char(':'));
  Address.Server = (Colon < 0 ? Text : Text.left(Colon)).trimmed();
  if (Colon >= 0) {
    bool Ok = false;
    const int Port = Text.mid(Colon + 1).trimmed().toInt(&Ok);
    if (Ok && Port > 0) Address.Port = Port;
  }
  return Address;
}

}  // namespace tarvox
