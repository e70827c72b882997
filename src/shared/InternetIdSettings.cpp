#include "InternetIdSettings.h"

#include <charconv>
#include <mutex>

#include "uHashAndBase64.h"
#include "uTextTrim.h"
#include "uUserAccess.h"

namespace tarvox {
namespace {

// The second pass hashes the result of the first. Stored address book passwords have this form, so
// a change here would make them stop matching.
std::string DoubleMD5(std::string_view APassword) {
  return TMyHashUtils::MD5(TMyHashUtils::MD5(APassword));
}

}  // namespace

// ---- shared reading rules ----

void TInetIdSettingsBase::UnSerializeTolerant(std::string_view ASourceXmlData) {
  // Held for the whole reading because FTolerant belongs to the object: a reading on another
  // thread that takes the same lock cannot run while the flag is set.
  std::lock_guard lock(Locker());
  FTolerant = true;
  try {
    UnSerialize(ASourceXmlData);
  } catch (...) {
    // The flag must not outlive this call, or later strict readings would hide bad values.
    // Tolerance covers only the conversion errors caught in ReadInt and ReadBool; other exceptions
    // go on to the caller.
    FTolerant = false;
    throw;
  }
  FTolerant = false;
}

std::string TInetIdSettingsBase::ReadFieldText(pugi::xml_node AParent, const char* AName,
                                               std::string ADefValue) const {
  pugi::xml_node child = AParent.child(AName);
  if (!child) return ADefValue;
  return child.text().get();
}

std::int32_t TInetIdSettingsBase::ReadFieldInt(pugi::xml_node AParent, const char* AName,
                                               std::int32_t ADefValue) const {
  try {
    return ReadIntegerNodeValue(AParent, AName, ADefValue);
  } catch (const EConvertError&) {
    if (!FTolerant) throw;
    return ADefValue;
  }
}

bool TInetIdSettingsBase::ReadFieldBool(pugi::xml_node AParent, const char* AName,
                                        bool ADefValue) const {
  try {
    return ReadBooleanNodeValue(AParent, AName, ADefValue);
  } catch (const EConvertError&) {
    if (!FTolerant) throw;
    return ADefValue;
  }
}

// ---- TInetIdSecuritySettings ----

TInetIdSecuritySettings::TInetIdSecuritySettings()
    : TInetIdSettingsBase("qxs_inet_id_security_settings") {
  ResetFields(*this, kSecuritySettingsFields, true);
}

void TInetIdSecuritySettings::ResetDefault() { ResetFields(*this, kSecuritySettingsFields); }

void TInetIdSecuritySettings::SerializeToNode(pugi::xml_node ANode) {
  WriteRecordFields(ANode, *this, kSecuritySettingsFields);
}

void TInetIdSecuritySettings::UnSerializeFromNode(pugi::xml_node ANode) {
  ReadRecordFields(ANode, *this, kSecuritySettingsFields);
}

// ---- TInetIdConfigSettings ----

TInetIdConfigSettings::TInetIdConfigSettings()
    : TInetIdSettingsBase("qxs_inet_id_config_settings") {
  ResetFields(*this, kConfigSettingsFields, true);
}

void TInetIdConfigSettings::ResetDefault() { ResetFields(*this, kConfigSettingsFields); }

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
  // An empty password changes nothing, so this method cannot remove a password once it is set.
  if (APassword.empty()) return;
  std::lock_guard lock(Locker());
  AddressBookPwd = DoubleMD5(APassword);
}

bool TInetIdConfigSettings::CheckAddressBookAccess(std::string_view APassword) const {
  std::lock_guard lock(Locker());
  // With no hash stored only the empty password passes, as an MD5 text is never empty. With one
  // stored, an empty password is hashed and compared like any other. AddressBookProtect plays no
  // part here.
  if (APassword.empty() && AddressBookPwd.empty()) return true;
  return AddressBookPwd == DoubleMD5(APassword);
}

void TInetIdConfigSettings::SerializeToNode(pugi::xml_node ANode) {
  WriteRecordFields(ANode, *this, kConfigSettingsFields);
}

void TInetIdConfigSettings::UnSerializeFromNode(pugi::xml_node ANode) {
  ReadRecordFields(ANode, *this, kConfigSettingsFields);
}

}  // namespace tarvox
