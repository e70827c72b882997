#pragma once
// The console's own settings (last connection, language, window geometry, list columns and
// sorting), kept per user in QSettings (organisation "Tarvox", application "TarvoxAdmin") as the
// serialised document in the value "admin"; and the proxy record of address-book connections.
#include <cstdint>
#include <string>
#include <string_view>

#include "InternetIdSettings.h"

namespace tarvox {

// Root "qxs_inet_id_client_settings". A value that does not convert keeps its default. Fields
// and defaults: the table in uClientSettings.cpp.
class TInetIdClientSettings : public TInetIdSettingsBase {
 public:
  static constexpr std::int32_t kDefaultPort = 5670;
  enum TFormState : std::int32_t { kFormNormal = 0, kFormMinimized = 1, kFormMaximized = 2 };

  TInetIdClientSettings();

  bool UseNamedPipe;
  std::string LastHost;
  std::int32_t LastPort;
  bool LastUseIPv6;
  std::string LastPassword;  // plain in memory, enciphered with the default cipher in the document
  std::string Language;
  std::int32_t MainFormWidth;
  std::int32_t MainFormHeight;
  std::int32_t MainFormTop;
  std::int32_t MainFormLeft;
  std::int32_t MainFormState;
  std::string MainFormIdleColumnWidth;  // decimal widths in column order, joined by ";"
  std::string MainFormActiveColumnWidth;
  bool MainFormVisible;
  std::int32_t SortActiveColumn;
  std::int32_t SortIdleColumn;
  std::int32_t SortActiveOrder;  // 0 none, 1 ascending, 2 descending
  std::int32_t SortIdleOrder;

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
  void ResetDefault() override;
};

// Loads the console settings on creation; Save writes them back. One process-wide lock
// serialises the reads and writes.
class TMyClientSettings {
 public:
  static constexpr const char* kOrganization = "Tarvox";
  static constexpr const char* kApplication = "TarvoxAdmin";
  static constexpr const char* kValueName = "admin";
  // The passphrase of the default cipher, when the server uses another than the built-in one.
  static constexpr const char* kCipherValueName = "default_cipher";

  TMyClientSettings();
  TMyClientSettings(const TMyClientSettings&) = delete;
  TMyClientSettings& operator=(const TMyClientSettings&) = delete;

  // A missing value, or one that does not parse, leaves the defaults.
  void Load();
  bool Save();
  TInetIdClientSettings& Settings() { return FSettings; }

  // Sets the default cipher's passphrase of this process from the stored value (empty or absent:
  // the built-in one).
  static void ApplyCipherPassphrase();

 private:
  TInetIdClientSettings FSettings;
};

// Root "proxy_settings"; an address-book connection entry keeps it as Base64 of its document.
// Reading takes each element that is present and leaves the other fields as they are.
class TMyProxySettings : public TInetIdSettingsBase {
 public:
  enum TProxyType : std::int32_t {
    kProxyHttp = 0,
    kProxySocks4 = 1,
    kProxySocks4A = 2,
    kProxySocks5 = 3
  };

  TMyProxySettings();

  bool UseProxy;
  std::int32_t ProxyType;
  std::string Host;
  std::int32_t Port;
  bool NeedAuth;
  bool NTLMAuth;
  std::string Username;
  std::string Password;  // plain in memory, enciphered with the default cipher in the document
  std::string Domain;

  // A serialised document held in a string.
  void UnSerializeFromString(std::string_view ADocument);

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
};

}  // namespace tarvox
