#include "uClientSettings.h"

#include <QByteArray>
#include <QSettings>
#include <mutex>

#include "uDefEncryption.h"

namespace tarvox {

namespace {

// A function-local static is built on first use, so the lock is also ready for a caller that runs
// during static initialisation. It is not recursive: Load, Save and ApplyCipherPassphrase each
// take it and must not call one another.
std::mutex& SettingsLock() {
  static std::mutex lock;
  return lock;
}

QSettings OpenSettings() {
  // QSettings cannot be copied; returning the temporary directly builds it in the caller's place.
  // Naming it in a local variable first would not compile.
  return QSettings(QString::fromLatin1(TMyClientSettings::kOrganization),
                   QString::fromLatin1(TMyClientSettings::kApplication));
}

using TClient = TInetIdClientSettings;
constexpr auto kClientSettingsFields = std::make_tuple(
    Field("use_named_pipe", &TClient::UseNamedPipe, true), Field("last_host", &TClient::LastHost),
    Field("last_port", &TClient::LastPort, TClient::kDefaultPort),
    Field("last_use_ip_v_6", &TClient::LastUseIPv6, false),
    Field("last_password", &TClient::LastPassword).As(TFieldCoding::Cipher),
    Field("language", &TClient::Language), Field("main_form_left", &TClient::MainFormLeft, 0),
    Field("main_form_top", &TClient::MainFormTop, 0),
    Field("main_form_width", &TClient::MainFormWidth, 640),
    Field("main_form_height", &TClient::MainFormHeight, 480),
    Field("main_form_state", &TClient::MainFormState, TClient::kFormNormal),
    Field("main_form_active_column_width", &TClient::MainFormActiveColumnWidth),
    Field("main_form_idle_column_width", &TClient::MainFormIdleColumnWidth),
    Field("main_form_idle_column_visible", &TClient::MainFormVisible, true),
    Field("sort_active_column", &TClient::SortActiveColumn, 0),
    Field("sort_active_order", &TClient::SortActiveOrder, 0),
    Field("sort_idle_column", &TClient::SortIdleColumn, 0),
    Field("sort_idle_order", &TClient::SortIdleOrder, 0));

constexpr auto kProxySettingsFields = std::make_tuple(
    Field("use_proxy", &TMyProxySettings::UseProxy, false),
    Field("proxy_type", &TMyProxySettings::ProxyType, TMyProxySettings::kProxyHttp),
    Field("host", &TMyProxySettings::Host), Field("port", &TMyProxySettings::Port, 8080),
    Field("need_auth", &TMyProxySettings::NeedAuth, false),
    Field("ntml_auth", &TMyProxySettings::NTLMAuth, false),
    Field("username", &TMyProxySettings::Username),
    Field("password", &TMyProxySettings::Password).As(TFieldCoding::Cipher),
    Field("domain", &TMyProxySettings::Domain));

}  // namespace

// ---- TInetIdClientSettings ----

TInetIdClientSettings::TInetIdClientSettings()
    : TInetIdSettingsBase("qxs_inet_id_client_settings") {
  ResetDefault();
}

void TInetIdClientSettings::ResetDefault() {
  std::lock_guard guard(Locker());
  ResetFields(*this, kClientSettingsFields);
}

void TInetIdClientSettings::SerializeToNode(pugi::xml_node ANode) {
  WriteRecordFields(ANode, *this, kClientSettingsFields);
}

void TInetIdClientSettings::UnSerializeFromNode(pugi::xml_node ANode) {
  ReadRecordFields(ANode, *this, kClientSettingsFields);
}

// ---- TMyClientSettings ----

TMyClientSettings::TMyClientSettings() { Load(); }

void TMyClientSettings::Load() {
  std::lock_guard guard(SettingsLock());
  const QByteArray document = OpenSettings().value(QString::fromLatin1(kValueName)).toByteArray();
  // Nothing stored yet, as on a first start: FSettings keeps what it holds, which on construction
  // are the defaults.
  if (document.isEmpty()) return;
  try {
    FSettings.UnSerializeTolerant(std::string_view(document.constData(), document.size()));
  } catch (const std::exception&) {
    // The fields are filled one after another, so an exception may leave some read and others not;
    // the reset avoids such a mixture. It takes the record's Locker() while SettingsLock is held,
    // which fixes the order of the two locks.
    FSettings.ResetDefault();  // a damaged value keeps the defaults
  }
}

bool TMyClientSettings::Save() {
  std::lock_guard guard(SettingsLock());
  const std::string document = FSettings.Serialize();
  QSettings store = OpenSettings();
  store.setValue(QString::fromLatin1(kValueName),
                 QByteArray(document.data(), static_cast<qsizetype>(document.size())));
  // setValue only changes the value in memory. sync writes it out, and only afterwards does status
  // tell whether that worked.
  store.sync();
  return store.status() == QSettings::NoError;
}

void TMyClientSettings::ApplyCipherPassphrase() {
  std::lock_guard guard(SettingsLock());
  const QString passphrase = OpenSettings().value(QString::fromLatin1(kCipherValueName)).toString();
  // Trimming keeps stray spaces or a line end around the stored value from becoming part of the
  // passphrase.
  TMyDefEncryption::SetPassphrase(passphrase.trimmed().toStdString());
}

// ---- TMyProxySettings ----

TMyProxySettings::TMyProxySettings() : TInetIdSettingsBase("proxy_settings") {
  ResetFields(*this, kProxySettingsFields, true);
}

void TMyProxySettings::UnSerializeFromString(std::string_view ADocument) {
  UnSerializeTolerant(ADocument);
}

void TMyProxySettings::SerializeToNode(pugi::xml_node ANode) {
  WriteRecordFields(ANode, *this, kProxySettingsFields);
}

void TMyProxySettings::UnSerializeFromNode(pugi::xml_node ANode) {
  ReadRecordFields(ANode, *this, kProxySettingsFields);
}

}  // namespace tarvox
