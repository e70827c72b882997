#pragma once
// The server's two settings records: who may administer the server and how (security), and how
// the relay behaves (config). Each is one XML document; the config document is also what the
// administration channel sends to and receives from the console.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uMyXmlObject.h"

namespace tarvox {

// Shared reading rules of both records. A tolerant read keeps a field's default where its value
// does not convert, instead of raising, so that one damaged value in a stored document does not
// throw away every other setting (the PIN and the access list above all).
class TInetIdSettingsBase : public TMyXmlBase {
 public:
  // Resets, then reads the document; values that do not convert keep their defaults.
  void UnSerializeTolerant(std::string_view ASourceXmlData);

 protected:
  // The element's text when the element exists (also when empty), else ADefValue.
  std::string ReadText(pugi::xml_node AParent, const char* AName, std::string ADefValue) const;
  std::int32_t ReadInt(pugi::xml_node AParent, const char* AName, std::int32_t ADefValue) const;
  bool ReadBool(pugi::xml_node AParent, const char* AName, bool ADefValue) const;

 private:
  bool FTolerant = false;
};

// Root "qxs_inet_id_security_settings".
class TInetIdSecuritySettings : public TInetIdSettingsBase {
 public:
  TInetIdSecuritySettings();
  bool AllowNamedPipeSettings = true;
  // Kept enciphered with the default cipher in the document.
  std::string Password;
  std::int32_t TCPSettingsPort = 5670;
  bool NamedPipeSettingsForAdminsOnly = false;
  bool AllowTCPSettings = false;
  std::string Language;
  bool AutostartAdminModule = true;

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
  // Leaves Password, NamedPipeSettingsForAdminsOnly and Language alone: a document without them
  // keeps the values held.
  void ResetDefault() override;
};

// Root "qxs_inet_id_config_settings".
class TInetIdConfigSettings : public TInetIdSettingsBase {
 public:
  static constexpr std::int32_t kFilterWhiteList = 1;
  static constexpr std::int32_t kFilterBlackList = 2;

  TInetIdConfigSettings();
  bool Inited = false;  // console only: filled from the server; not stored
  std::string PortList = "5655";
  bool UseIPv6 = false;
  // Entries: one dotted IPv4 address, or first and last address of a range joined by ";".
  std::vector<std::string> FilterWhiteList;
  std::vector<std::string> FilterBlackList;
  std::int32_t FilterKind = kFilterBlackList;
  bool AddressBookSync = false;
  bool AddressBookProtect = false;
  std::string AddressBookPwd;  // MD5 text of the MD5 text of the password
  std::string AddressBookSettings;
  bool LogEventAndError = true;
  bool LogConnection = true;
  std::string ServerPrivateKey;  // comma text: private modulus, private exponent
  std::string ServerPublicKey;   // comma text: public modulus, public exponent
  std::string AutoImportABId;
  std::string AutoImportABGroupId;
  std::string AutoImportDefaultConnection;  // Base64 of a serialised connection entry
  bool UsePin = false;
  std::string Pin;  // Base64 of the text in the document
  bool PinForViewer = false;
  bool UseTransportACL = false;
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

}  // namespace tarvox
