/*
 * Keeps the console's settings and the proxy record as XML documents, and moves the former in and
 * out of the per-user QSettings store. TMyClientSettings reads the stored document into its
 * TInetIdClientSettings on construction and writes it back on Save, while the two record classes
 * map their fields to named elements. Passwords are plain in the fields and pass through the
 * default cipher on their way to and from the document, so the passphrase has to be applied before
 * a document is read. SettingsLock serialises access to the store, and each record's Locker()
 * guards its fields.
 */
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

}  // namespace

// ---- TInetIdClientSettings ----

TInetIdClientSettings::TInetIdClientSettings() {
  SetXmlRootName("qxs_inet_id_client_settings");
  ResetDefault();
}

void TInetIdClientSettings::ResetDefault() {
  // These values repeat the member initialisers in the class, so a changed default has to be
  // changed in both places.
  std::lock_guard guard(Locker());
  UseNamedPipe = true;
  LastHost.clear();
  LastPort = kDefaultPort;
  LastUseIPv6 = false;
  LastPassword.clear();
  Language.clear();
  MainFormWidth = 640;
  MainFormHeight = 480;
  MainFormTop = 0;
  MainFormLeft = 0;
  MainFormState = fsNormal;
  MainFormIdleColumnWidth.clear();
  MainFormActiveColumnWidth.clear();
  MainFormVisible = true;
  SortActiveColumn = 0;
  SortIdleColumn = 0;
  SortActiveOrder = 0;
  SortIdleOrder = 0;
}

void TInetIdClientSettings::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard guard(Locker());
  WriteBooleanNode(ANode, "use_named_pipe", UseNamedPipe);
  WriteStringNode(ANode, "last_host", LastHost);
  WriteIntegerNode(ANode, "last_port", LastPort);
  WriteBooleanNode(ANode, "last_use_ip_v_6", LastUseIPv6);
  // Enciphered here and deciphered in UnSerializeFromNode; both sides must run with the same
  // passphrase to give the password back.
  WriteStringNode(ANode, "last_password", TMyDefEncryption::DefEncryptString(LastPassword));
  WriteStringNode(ANode, "language", Language);
  WriteIntegerNode(ANode, "main_form_left", MainFormLeft);
  WriteIntegerNode(ANode, "main_form_top", MainFormTop);
  WriteIntegerNode(ANode, "main_form_width", MainFormWidth);
  WriteIntegerNode(ANode, "main_form_height", MainFormHeight);
  WriteIntegerNode(ANode, "main_form_state", MainFormState);
  WriteStringNode(ANode, "main_form_active_column_width", MainFormActiveColumnWidth);
  WriteStringNode(ANode, "main_form_idle_column_width", MainFormIdleColumnWidth);
  // The element name differs from the field's, and the reading side uses the same one. The names
  // are the stored format: renaming an element makes settings saved earlier fall back to the
  // default.
  WriteBooleanNode(ANode, "main_form_idle_column_visible", MainFormVisible);
  WriteIntegerNode(ANode, "sort_active_column", SortActiveColumn);
  WriteIntegerNode(ANode, "sort_active_order", SortActiveOrder);
  WriteIntegerNode(ANode, "sort_idle_column", SortIdleColumn);
  WriteIntegerNode(ANode, "sort_idle_order", SortIdleOrder);
}

void TInetIdClientSettings::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard guard(Locker());
  UseNamedPipe = ReadBool(ANode, "use_named_pipe", UseNamedPipe);
  LastHost = ReadText(ANode, "last_host", LastHost);
  LastPort = ReadInt(ANode, "last_port", LastPort);
  LastUseIPv6 = ReadBool(ANode, "last_use_ip_v_6", LastUseIPv6);
  // Unlike the other fields, the current value cannot serve as the fallback, because whatever
  // ReadText returns is deciphered and the field holds plain text. A document without this element
  // therefore replaces the password.
  LastPassword = TMyDefEncryption::DefDecryptString(ReadText(ANode, "last_password", ""));
  Language = ReadText(ANode, "language", Language);
  MainFormWidth = ReadInt(ANode, "main_form_width", MainFormWidth);
  MainFormHeight = ReadInt(ANode, "main_form_height", MainFormHeight);
  MainFormTop = ReadInt(ANode, "main_form_top", MainFormTop);
  MainFormLeft = ReadInt(ANode, "main_form_left", MainFormLeft);
  MainFormState = ReadInt(ANode, "main_form_state", MainFormState);
  MainFormIdleColumnWidth = ReadText(ANode, "main_form_idle_column_width", MainFormIdleColumnWidth);
  MainFormActiveColumnWidth =
      ReadText(ANode, "main_form_active_column_width", MainFormActiveColumnWidth);
  MainFormVisible = ReadBool(ANode, "main_form_idle_column_visible", MainFormVisible);
  SortActiveColumn = ReadInt(ANode, "sort_active_column", SortActiveColumn);
  SortIdleColumn = ReadInt(ANode, "sort_idle_column", SortIdleColumn);
  SortActiveOrder = ReadInt(ANode, "sort_active_order", SortActiveOrder);
  SortIdleOrder = ReadInt(ANode, "sort_idle_order", SortIdleOrder);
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

TMyProxySettings::TMyProxySettings() { SetXmlRootName("proxy_settings"); }

void TMyProxySettings::UnSerializeFromString(std::string_view ADocument) {
  UnSerializeTolerant(ADocument);
}

void TMyProxySettings::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard guard(Locker());
  WriteBooleanNode(ANode, "use_proxy", UseProxy);
  WriteIntegerNode(ANode, "proxy_type", ProxyType);
  WriteStringNode(ANode, "host", Host);
  WriteIntegerNode(ANode, "port", Port);
  WriteBooleanNode(ANode, "need_auth", NeedAuth);
  // The spelling of this element is part of the document format and is the same in
  // UnSerializeFromNode; both have to change together, or the flag is lost on reading.
  WriteBooleanNode(ANode, "ntml_auth", NTLMAuth);
  WriteStringNode(ANode, "username", Username);
  WriteStringNode(ANode, "password", TMyDefEncryption::DefEncryptString(Password));
  WriteStringNode(ANode, "domain", Domain);
}

void TMyProxySettings::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard guard(Locker());
  UseProxy = ReadBool(ANode, "use_proxy", UseProxy);
  ProxyType = ReadInt(ANode, "proxy_type", ProxyType);
  Host = ReadText(ANode, "host", Host);
  Port = ReadInt(ANode, "port", Port);
  NeedAuth = ReadBool(ANode, "need_auth", NeedAuth);
  NTLMAuth = ReadBool(ANode, "ntml_auth", NTLMAuth);
  Username = ReadText(ANode, "username", Username);
  // The check keeps the present password when the document has none. The other fields get the same
  // effect by passing their current value as the fallback, which would not work here since the
  // result is deciphered.
  if (ANode.child("password"))
    Password = TMyDefEncryption::DefDecryptString(ReadText(ANode, "password", ""));
  Domain = ReadText(ANode, "domain", Domain);
}

}  // namespace tarvox
