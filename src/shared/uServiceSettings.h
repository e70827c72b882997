#pragma once
// One security record and one config record, loaded from and saved to the settings store.
// Most users create one per use (it loads on creation); the main module keeps one for the life of
// the server and refreshes it with SmartLoad, so changes written by any process take effect
// within about 20 s.
#include <atomic>
#include <cstdint>
#include <memory>

#include "InternetIdSettings.h"
#include "uSettingsStore.h"

namespace tarvox {

class TMyServiceSettings {
 public:
  static constexpr const char* kSecurityValue = "security";
  static constexpr const char* kConfigValue = "config";
  // SmartLoad reloads when the last Load is older than this.
  static constexpr std::int64_t kReloadAfterMs = 20000;

  // A null store means DefaultSettingsStore().
  explicit TMyServiceSettings(bool AAutoLoad = true, std::shared_ptr<ISettingsStore> AStore = {});
  TMyServiceSettings(const TMyServiceSettings&) = delete;
  TMyServiceSettings& operator=(const TMyServiceSettings&) = delete;

  TInetIdSecuritySettings SecuritySettings;
  TInetIdConfigSettings ConfigSettings;

  // Reads "security", then "config". A missing or unreadable value leaves its record as it was;
  // a value that does not convert keeps that field's default.
  void Load();
  // Load when there was none yet or the last one is more than 20 s old (by the tick source).
  void SmartLoad();
  // SaveSecurity, then SaveConfig; false when either could not be written.
  bool Save();
  bool SaveSecurity();
  bool SaveConfig();
  std::int64_t LoadedTime() const { return FLoadedTime.load(); }

 private:
  void LoadValue(const char* AName, TInetIdSettingsBase& ARecord);
  ISettingsStore& Store();

  std::shared_ptr<ISettingsStore> FStore;
  std::atomic<std::int64_t> FLoadedTime{0};
  std::atomic<bool> FLoaded{false};
};

}  // namespace tarvox
