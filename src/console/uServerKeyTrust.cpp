#include "uServerKeyTrust.h"

#include <QSettings>

#include "LangReader.h"
#include "uAsciiCase.h"
#include "uClient.h"
#include "uClientSettings.h"

namespace tarvox {

namespace {

constexpr const char* kGroup = "KnownServerKeys";

QString Key(const std::string& AServer) {
  // QSettings reads "/" as a group separator and "\" as its escape.
  QString key = QString::fromStdString(AServer);
  key.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
  return QString::fromLatin1(kGroup) + QLatin1Char('/') + key;
}

QSettings Store() {
  return QSettings(QString::fromLatin1(TMyClientSettings::kOrganization),
                   QString::fromLatin1(TMyClientSettings::kApplication));
}

}  // namespace

std::string TServerKeyTrust::ServerName(const std::string& AHost, std::int32_t APort) {
  std::string host = LowerAscii(AHost);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(APort & 0xFFFF);
}

std::optional<std::string> TServerKeyTrust::Remembered(const std::string& AServer) {
  const QVariant value = Store().value(Key(AServer));
  if (!value.isValid()) return std::nullopt;
  return value.toString().toStdString();
}

std::optional<std::int64_t> TServerKeyTrust::Check(const std::string& AServer,
                                                   const std::string& AFingerprint) {
  const auto known = Remembered(AServer);
  if (!known) return std::nullopt;
  return *known == AFingerprint ? kClientNoError : kClientKeyChanged;
}

bool TServerKeyTrust::Remember(const std::string& AServer, const std::string& AFingerprint) {
  QSettings store = Store();
  store.setValue(Key(AServer), QString::fromStdString(AFingerprint));
  store.sync();
  return store.status() == QSettings::NoError;
}

std::function<std::int64_t(const std::string&)> CommandLineServerKeyCheck(
    std::string AServer, std::optional<std::string> AGiven) {
  return [server = std::move(AServer),
          given = std::move(AGiven)](const std::string& AFingerprint) -> std::int64_t {
    if (given) {
      if (*given != AFingerprint) return kClientKeyChanged;
      TServerKeyTrust::Remember(server, AFingerprint);
      return kClientNoError;
    }
    return TServerKeyTrust::Check(server, AFingerprint).value_or(kClientKeyNotTrusted);
  };
}

QString ServerKeyFailureText(std::int64_t AErrorCode, const std::string& AServer,
                             const std::string& AFingerprint, const char* ANotTrustedKey) {
  const QString server = QString::fromStdString(AServer);
  const QString fingerprint = QString::fromStdString(AFingerprint);
  QString text;
  switch (AErrorCode) {
    case kClientTlsFailed:
      text = LangText("adm_tls_failed");
      break;
    case kClientKeyChanged:
      text = LangText("adm_key_changed").arg(server, fingerprint);
      break;
    case kClientKeyNotTrusted:
      text = LangText(ANotTrustedKey).arg(server, fingerprint);
      break;
    default:
      break;
  }
  return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

}  // namespace tarvox
