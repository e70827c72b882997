#include "InternetIdSettings.h"

#include <charconv>
#include <mutex>

#include "uDefEncryption.h"
#include "uHashAndBase64.h"
#include "uTextTrim.h"
#include "uUserAccess.h"

namespace tarvox {
namespace {

std::string DoubleMD5(std::string_view APassword) {
  return TMyHashUtils::MD5(TMyHashUtils::MD5(APassword));
}

}  // namespace

// ---- shared reading rules ----

void TInetIdSettingsBase::UnSerializeTolerant(std::string_view ASourceXmlData) {
  std::lock_guard lock(Locker());
  FTolerant = true;
  try {
    UnSerialize(ASourceXmlData);
  } catch (...) {
    FTolerant = false;
    throw;
  }
  FTolerant = false;
}

std::string TInetIdSettingsBase::ReadText(pugi::xml_node AParent, const char* AName,
                                          std::string ADefValue) const {
  pugi::xml_node child = AParent.child(AName);
  if (!child) return ADefValue;
  return child.text().get();
}

std::int32_t TInetIdSettingsBase::ReadInt(pugi::xml_node AParent, const char* AName,
                                          std::int32_t ADefValue) const {
  try {
    return ReadIntegerNodeValue(AParent, AName, ADefValue);
  } catch (const EConvertError&) {
    if (!FTolerant) throw;
    return ADefValue;
  }
}

bool TInetIdSettingsBase::ReadBool(pugi::xml_node AParent, const char* AName,
                                   bool ADefValue) const {
  try {
    return ReadBooleanNodeValue(AParent, AName, ADefValue);
  } catch (const EConvertError&) {
    if (!FTolerant) throw;
    return ADefValue;
  }
}

// ---- TInetIdSecuritySettings ----

TInetIdSecuritySettings::TInetIdSecuritySettings() {
  SetXmlRootName("qxs_inet_id_security_settings");
  ResetDefault();
}

void TInetIdSecuritySettings::ResetDefault() {
  AllowNamedPipeSettings = true;
  AllowTCPSettings = false;
  TCPSettingsPort = 5670;
  AutostartAdminModule = true;
}

void TInetIdSecuritySettings::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  WriteBooleanNode(ANode, "allow_named_pipe_settings", AllowNamedPipeSettings);
  WriteBooleanNode(ANode, "allow_tcp_settings", AllowTCPSettings);
  WriteStringNode(ANode, "password", TMyDefEncryption::DefEncryptString(Password));
  WriteBooleanNode(ANode, "named_pipe_setings_for_admins_only", NamedPipeSettingsForAdminsOnly);
  WriteIntegerNode(ANode, "tcp_settings_port", TCPSettingsPort);
  WriteStringNode(ANode, "language", Language);
  WriteBooleanNode(ANode, "autostart_admin_module", AutostartAdminModule);
}

void TInetIdSecuritySettings::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  ResetDefault();
  AllowNamedPipeSettings = ReadBool(ANode, "allow_named_pipe_settings", AllowNamedPipeSettings);
  AllowTCPSettings = ReadBool(ANode, "allow_tcp_settings", AllowTCPSettings);
  if (ANode.child("password")) {
    Password = TMyDefEncryption::DefDecryptString(ReadText(ANode, "password", ""));
  }
  NamedPipeSettingsForAdminsOnly =
      ReadBool(ANode, "named_pipe_setings_for_admins_only", NamedPipeSettingsForAdminsOnly);
  TCPSettingsPort = ReadInt(ANode, "tcp_settings_port", TCPSettingsPort);
  Language = ReadText(ANode, "language", Language);
  AutostartAdminModule = ReadBool(ANode, "autostart_admin_module", AutostartAdminModule);
}

// ---- TInetIdConfigSettings ----

TInetIdConfigSettings::TInetIdConfigSettings() {
  SetXmlRootName("qxs_inet_id_config_settings");
  ResetDefault();
}

void TInetIdConfigSettings::ResetDefault() {
  PortList = "5655";
  UseIPv6 = false;
  FilterKind = kFilterBlackList;
  AddressBookSync = false;
  LogEventAndError = true;
  LogConnection = true;
  ServerPrivateKey.clear();
  ServerPublicKey.clear();
  AutoImportABId.clear();
  AutoImportABGroupId.clear();
  AutoImportDefaultConnection.clear();
  Pin.clear();
  TransportACLData.clear();
  UsePin = false;
  PinForViewer = false;
  UseTransportACL = false;
  FilterWhiteList.clear();
  FilterBlackList.clear();
}

std::vector<std::uint16_t> TInetIdConfigSettings::Ports() const {
  std::vector<std::uint16_t> ports;
  for (const std::string& entry : FromCommaText(PortList)) {
    std::string text(Trim(entry));
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) continue;
    if (value >= 1 && value <= 65535) ports.push_back(static_cast<std::uint16_t>(value));
  }
  return ports;
}

void TInetIdConfigSettings::SetupAddressBookPassword(std::string_view APassword) {
  if (APassword.empty()) return;
  std::lock_guard lock(Locker());
  AddressBookPwd = DoubleMD5(APassword);
}

bool TInetIdConfigSettings::CheckAddressBookAccess(std::string_view APassword) const {
  std::lock_guard lock(Locker());
  if (APassword.empty() && AddressBookPwd.empty()) return true;
  return AddressBookPwd == DoubleMD5(APassword);
}

void TInetIdConfigSettings::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  WriteStringNode(ANode, "port_list", PortList);
  WriteBooleanNode(ANode, "use_ip_v6", UseIPv6);
  WriteStringNode(ANode, "filter_white_list", ToCommaText(FilterWhiteList));
  WriteStringNode(ANode, "filter_black_list", ToCommaText(FilterBlackList));
  WriteIntegerNode(ANode, "filter_kind", FilterKind);
  WriteBooleanNode(ANode, "address_book_sync", AddressBookSync);
  WriteBooleanNode(ANode, "address_book_protect", AddressBookProtect);
  WriteStringNode(ANode, "address_book_pwd", AddressBookPwd);
  WriteStringNode(ANode, "address_book_settings", AddressBookSettings);
  WriteBooleanNode(ANode, "log_event_and_error", LogEventAndError);
  WriteBooleanNode(ANode, "log_connection", LogConnection);
  WriteStringNode(ANode, "server_private_key", Trim(ServerPrivateKey));
  WriteStringNode(ANode, "server_public_key", Trim(ServerPublicKey));
  WriteStringNode(ANode, "auto_import_ab_id", AutoImportABId);
  WriteStringNode(ANode, "auto_import_group_id", AutoImportABGroupId);
  WriteStringNode(ANode, "auto_import_default_connection", AutoImportDefaultConnection);
  WriteBooleanNode(ANode, "use_pin", UsePin);
  WriteStringNode(ANode, "pin", TMyHashUtils::StringToBase64(Pin));
  WriteBooleanNode(ANode, "pin_for_viewer", PinForViewer);
  WriteBooleanNode(ANode, "use_transport_acl", UseTransportACL);
  WriteStringNode(ANode, "transport_acl_data", TMyHashUtils::DataToBase64(TransportACLData));
}

void TInetIdConfigSettings::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  ResetDefault();
  PortList = ReadText(ANode, "port_list", "5655");
  UseIPv6 = ReadBool(ANode, "use_ip_v6", UseIPv6);
  FilterWhiteList = FromCommaText(ReadText(ANode, "filter_white_list", ""));
  FilterBlackList = FromCommaText(ReadText(ANode, "filter_black_list", ""));
  FilterKind = ReadInt(ANode, "filter_kind", FilterKind);
  AddressBookSync = ReadBool(ANode, "address_book_sync", AddressBookSync);
  AddressBookProtect = ReadBool(ANode, "address_book_protect", AddressBookProtect);
  AddressBookPwd = ReadText(ANode, "address_book_pwd", AddressBookPwd);
  AddressBookSettings = ReadText(ANode, "address_book_settings", AddressBookSettings);
  LogEventAndError = ReadBool(ANode, "log_event_and_error", LogEventAndError);
  LogConnection = ReadBool(ANode, "log_connection", LogConnection);
  ServerPrivateKey = Trim(ReadText(ANode, "server_private_key", ""));
  ServerPublicKey = Trim(ReadText(ANode, "server_public_key", ""));
  AutoImportABId = ReadText(ANode, "auto_import_ab_id", "");
  AutoImportABGroupId = ReadText(ANode, "auto_import_group_id", "");
  AutoImportDefaultConnection = ReadText(ANode, "auto_import_default_connection", "");
  UsePin = ReadBool(ANode, "use_pin", UsePin);
  Pin = TMyHashUtils::Base64ToString(ReadText(ANode, "pin", ""));
  PinForViewer = ReadBool(ANode, "pin_for_viewer", PinForViewer);
  UseTransportACL = ReadBool(ANode, "use_transport_acl", UseTransportACL);
  TransportACLData = TMyHashUtils::Base64ToData(ReadText(ANode, "transport_acl_data", ""));
}

}  // namespace tarvox
