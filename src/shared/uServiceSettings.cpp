#include "uServiceSettings.h"

#include <mutex>

#include "uTickSource.h"

namespace tarvox {

TMyServiceSettings::TMyServiceSettings(bool AAutoLoad, std::shared_ptr<ISettingsStore> AStore)
    : FStore(AStore ? std::move(AStore) : DefaultSettingsStore()) {
  if (AAutoLoad) Load();
}

ISettingsStore& TMyServiceSettings::Store() { return *FStore; }

void TMyServiceSettings::LoadValue(const char* AName, TInetIdSettingsBase& ARecord) {
  std::optional<std::string> data = Store().ReadValue(AName);
  if (!data) return;
  // An empty or broken document counts as unreadable: a reload keeps the values in memory
  // rather than falling back to defaults (which would, for one, switch the PIN off).
  pugi::xml_document document;
  if (!LoadXmlDocument(document, *data) || !document.document_element()) return;
  ARecord.UnSerializeTolerant(*data);
}

void TMyServiceSettings::Load() {
  LoadValue(kSecurityValue, SecuritySettings);
  LoadValue(kConfigValue, ConfigSettings);
  FLoadedTime.store(static_cast<std::int64_t>(TTickSource::Now()));
  FLoaded.store(true);
}

void TMyServiceSettings::SmartLoad() {
  std::int64_t now = static_cast<std::int64_t>(TTickSource::Now());
  if (!FLoaded.load() || now - FLoadedTime.load() > kReloadAfterMs) Load();
}

bool TMyServiceSettings::Save() {
  bool security = SaveSecurity();
  bool config = SaveConfig();
  return security && config;
}

bool TMyServiceSettings::SaveSecurity() {
  return Store().WriteValue(kSecurityValue, SecuritySettings.Serialize());
}

bool TMyServiceSettings::SaveConfig() {
  return Store().WriteValue(kConfigValue, ConfigSettings.Serialize());
}

}  // namespace tarvox
