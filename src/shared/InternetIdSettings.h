#pragma once
// The server's two settings records: who may administer the server and how (security), and how
// the relay behaves (config). Each is one XML document; the config document is also what the
// administration channel sends to and receives from the console.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "uMyXmlObject.h"

namespace tarvox {

// Shared reading rules of both records. A tolerant read keeps a field's default where its value
// does not convert, instead of raising, so that one damaged value in a stored document does not
// throw away every other setting (the PIN and the access list above all).
class TInetIdSettingsBase : public TMyXmlBase {
 public:
  using TMyXmlBase::TMyXmlBase;

  // Resets, then reads the document; values that do not convert keep their defaults.
  void UnSerializeTolerant(std::string_view ASourceXmlData);

 protected:
  // The element's text when the element exists (also when empty), else ADefValue.
  std::string ReadFieldText(pugi::xml_node AParent, const char* AName,
                            std::string ADefValue) const override;
  std::int32_t ReadFieldInt(pugi::xml_node AParent, const char* AName,
                            std::int32_t ADefValue) const override;
  bool ReadFieldBool(pugi::xml_node AParent, const char* AName, bool ADefValue) const override;

 private:
  bool FTolerant = false;
};

// Root "qxs_inet_id_security_settings". Fields and defaults: kSecuritySettingsFields.
class TInetIdSecuritySettings : public TInetIdSettingsBase {
 public:
  TInetIdSecuritySettings();
  bool AllowNamedPipeSettings;
  std::string Password;  // kept enciphered with the default cipher in the document
  std::int32_t TCPSettingsPort;
  bool NamedPipeSettingsForAdminsOnly;
  bool AllowTCPSettings;
  std::string Language;
  bool AutostartAdminModule;

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
  // Leaves Password, NamedPipeSettingsForAdminsOnly and Language alone: a document without them
  // keeps the values held.
  void ResetDefault() override;
};

inline constexpr auto kSecuritySettingsFields = std::make_tuple(
    Field("allow_named_pipe_settings", &TInetIdSecuritySettings::AllowNamedPipeSettings, true),
    Field("allow_tcp_settings", &TInetIdSecuritySettings::AllowTCPSettings, false),
    Field("password", &TInetIdSecuritySettings::Password)
        .As(TFieldCoding::Cipher)
        .KeepOnReset()
        .Hidden(),
    Field("named_pipe_setings_for_admins_only",
          &TInetIdSecuritySettings::NamedPipeSettingsForAdminsOnly, false)
        .KeepOnReset(),
    Field("tcp_settings_port", &TInetIdSecuritySettings::TCPSettingsPort, 5670),
    Field("language", &TInetIdSecuritySettings::Language).KeepOnReset(),
    Field("autostart_admin_module", &TInetIdSecuritySettings::AutostartAdminModule, true));

// Root "qxs_inet_id_config_settings". Fields and defaults: kConfigSettingsFields.
class TInetIdConfigSettings : public TInetIdSettingsBase {
 public:
  static constexpr std::int32_t kFilterWhiteList = 1;
  static constexpr std::int32_t kFilterBlackList = 2;

  TInetIdConfigSettings();
  bool Inited = false;  // console only: filled from the server; not stored
  std::string PortList;
  bool UseIPv6;
  // Entries: one dotted IPv4 address, or first and last address of a range joined by ";".
  std::vector<std::string> FilterWhiteList;
  std::vector<std::string> FilterBlackList;
  std::int32_t FilterKind;
  bool AddressBookSync;
  bool AddressBookProtect;
  std::string AddressBookPwd;  // MD5 text of the MD5 text of the password
  std::string AddressBookSettings;
  bool LogEventAndError;
  bool LogConnection;
  std::string ServerPrivateKey;  // comma text: private modulus, private exponent
  std::string ServerPublicKey;   // comma text: public modulus, public exponent
  std::string AutoImportABId;
  std::string AutoImportABGroupId;
  std::string AutoImportDefaultConnection;  // Base64 of a serialised connection entry
  bool UsePin;
  std::string Pin;  // Base64 of the text in the document
  bool PinForViewer;
  bool UseTransportACL;
  std::string TransportACLData;  // bytes: a serialised access list; Base64 in the document

  // The extra relay ports of PortList; entries that are not ports from 1 to 65535 are skipped.
  std::vector<std::uint16_t> Ports() const;
  // Sets AddressBookPwd to the double MD5 of a non-empty password; empty keeps the old value.
  void SetupAddressBookPassword(std::string_view APassword);
  bool CheckAddressBookAccess(std::string_view APassword) const;

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
  // Leaves AddressBookProtect, AddressBookPwd and AddressBookSettings alone.
  void ResetDefault() override;
};

// The private key is the server's secret: lists of the settings leave it out.
inline constexpr auto kConfigSettingsFields = std::make_tuple(
    Field("port_list", &TInetIdConfigSettings::PortList, "5655"),
    Field("use_ip_v6", &TInetIdConfigSettings::UseIPv6, false),
    Field("filter_white_list", &TInetIdConfigSettings::FilterWhiteList),
    Field("filter_black_list", &TInetIdConfigSettings::FilterBlackList),
    Field("filter_kind", &TInetIdConfigSettings::FilterKind,
          TInetIdConfigSettings::kFilterBlackList),
    Field("address_book_sync", &TInetIdConfigSettings::AddressBookSync, false),
    Field("address_book_protect", &TInetIdConfigSettings::AddressBookProtect, false).KeepOnReset(),
    Field("address_book_pwd", &TInetIdConfigSettings::AddressBookPwd).KeepOnReset(),
    Field("address_book_settings", &TInetIdConfigSettings::AddressBookSettings).KeepOnReset(),
    Field("log_event_and_error", &TInetIdConfigSettings::LogEventAndError, true),
    Field("log_connection", &TInetIdConfigSettings::LogConnection, true),
    Field("server_private_key", &TInetIdConfigSettings::ServerPrivateKey)
        .As(TFieldCoding::Trimmed)
        .Hidden(),
    Field("server_public_key", &TInetIdConfigSettings::ServerPublicKey).As(TFieldCoding::Trimmed),
    Field("auto_import_ab_id", &TInetIdConfigSettings::AutoImportABId),
    Field("auto_import_group_id", &TInetIdConfigSettings::AutoImportABGroupId),
    Field("auto_import_default_connection", &TInetIdConfigSettings::AutoImportDefaultConnection),
    Field("use_pin", &TInetIdConfigSettings::UsePin, false),
    Field("pin", &TInetIdConfigSettings::Pin).As(TFieldCoding::Base64Text),
    Field("pin_for_viewer", &TInetIdConfigSettings::PinForViewer, false),
    Field("use_transport_acl", &TInetIdConfigSettings::UseTransportACL, false),
    Field("transport_acl_data", &TInetIdConfigSettings::TransportACLData)
        .As(TFieldCoding::Base64Data));

}  // namespace tarvox
