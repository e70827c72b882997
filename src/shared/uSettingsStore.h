#pragma once
// Where the server's settings documents live: named values ("security", "config") that are read
// and written whole. The default store keeps each value as one file in <home>/settings/, written
// atomically (a crash leaves the old or the new document), folder mode 0700, files 0600.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarvox {

class ISettingsStore {
 public:
  virtual ~ISettingsStore() = default;
  // The stored bytes, or nothing when the value does not exist or cannot be read.
  virtual std::optional<std::string> ReadValue(std::string_view AName) = 0;
  // False when nothing could be written; the previous value is then left as it was.
  virtual bool WriteValue(std::string_view AName, std::string_view AData) = 0;
};

// One file per value in a folder. Value names are plain words (letters, digits, "_").
class TFolderSettingsStore : public ISettingsStore {
 public:
  // Values larger than this are treated as unreadable (a settings document is a few KiB).
  static constexpr std::uintmax_t kMaxValueSize = 64u << 20;

  // An empty folder means DefaultFolder(), resolved at each access.
  explicit TFolderSettingsStore(std::filesystem::path AFolder = {});
  // <home>/settings.
  static std::filesystem::path DefaultFolder();
  std::filesystem::path Folder() const;

  std::optional<std::string> ReadValue(std::string_view AName) override;
  bool WriteValue(std::string_view AName, std::string_view AData) override;

 private:
  std::filesystem::path FFolder;
};

// The one process-wide lock that serialises every access to the settings store.
std::recursive_mutex& SettingsStoreLock();

// The store that settings objects use when they are given none: a TFolderSettingsStore on the
// default folder unless replaced (the configuration window and tests point it elsewhere).
std::shared_ptr<ISettingsStore> DefaultSettingsStore();
void SetDefaultSettingsStore(std::shared_ptr<ISettingsStore> AStore);

}  // namespace tarvox
