#include "uSettingsStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "uAtomicFile.h"
#include "uFileContent.h"
#include "uProgramPaths.h"

namespace tarvox {
namespace {

// The name becomes a file name, so '/' and '.' are refused: "../x" cannot leave the folder, and no
// value can collide with ".lock".
bool IsValueName(std::string_view AName) {
  if (AName.empty() || AName.size() > 64) return false;
  for (char c : AName) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Holds an exclusive lock on "<folder>/.lock" so that two processes (the server and the
// configuration window) never write the same temporary file at once.
class TFolderWriteLock {
 public:
  explicit TFolderWriteLock(const std::filesystem::path& AFolder) {
    // O_CLOEXEC keeps a started child program from inheriting the descriptor and with it the lock.
    FFd = ::open((AFolder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (FFd >= 0) {
      while (::flock(FFd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~TFolderWriteLock() {
    // Closing the descriptor releases the lock; the ".lock" file itself stays for the next writer.
    if (FFd >= 0) ::close(FFd);
  }
  TFolderWriteLock(const TFolderWriteLock&) = delete;
  TFolderWriteLock& operator=(const TFolderWriteLock&) = delete;

 private:
  int FFd = -1;
};

std::mutex& DefaultStoreLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<ISettingsStore>& DefaultStoreSlot() {
  static std::shared_ptr<ISettingsStore> store;
  return store;
}

}  // namespace

// Recursive, so a caller can hold it across a read, a change and a write while ReadValue and
// WriteValue lock it again.
std::recursive_mutex& SettingsStoreLock() {
  static std::recursive_mutex lock;
  return lock;
}

TFolderSettingsStore::TFolderSettingsStore(std::filesystem::path AFolder)
    : FFolder(std::move(AFolder)) {}

std::filesystem::path TFolderSettingsStore::DefaultFolder() {
  return TProgramPaths::Home() / "settings";
}

std::filesystem::path TFolderSettingsStore::Folder() const {
  return FFolder.empty() ? DefaultFolder() : FFolder;
}

std::optional<std::string> TFolderSettingsStore::ReadValue(std::string_view AName) {
  if (!IsValueName(AName)) return std::nullopt;
  std::lock_guard lock(SettingsStoreLock());
  return ReadWholeFile(Folder() / std::string(AName), kMaxValueSize);
}

bool TFolderSettingsStore::WriteValue(std::string_view AName, std::string_view AData) {
  if (!IsValueName(AName)) return false;
  std::lock_guard lock(SettingsStoreLock());
  std::filesystem::path folder = Folder();
  // The folder is the stand-in of a key that only administrators may open.
  if (!PreparePrivateFolder(folder)) return false;
  // Comes after the folder is prepared, since the lock file is created inside it.
  TFolderWriteLock folderLock(folder);
  return WriteFileAtomically(folder / std::string(AName), AData, kPrivateFileMode);
}

std::shared_ptr<ISettingsStore> DefaultSettingsStore() {
  std::lock_guard lock(DefaultStoreLock());
  std::shared_ptr<ISettingsStore>& store = DefaultStoreSlot();
  if (!store) store = std::make_shared<TFolderSettingsStore>();
  return store;
}

void SetDefaultSettingsStore(std::shared_ptr<ISettingsStore> AStore) {
  std::lock_guard lock(DefaultStoreLock());
  // Holders of the earlier store keep it alive through their own pointer; a null store makes the
  // next DefaultSettingsStore call build a new folder store.
  DefaultStoreSlot() = std::move(AStore);
}

}  // namespace tarvox
