#include "uStoredSettingsAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvox {

namespace {

std::string Reason(const std::filesystem::path& APath, int AError) {
  return APath.string() + ": " + std::strerror(AError);
}

}  // namespace

std::optional<std::string> StoredSettingsUnreadable(const std::filesystem::path& AFolder,
                                                    std::initializer_list<const char*> AValues) {
  DIR* folder = opendir(AFolder.c_str());
  if (folder == nullptr) {
    if (errno == ENOENT) return std::nullopt;
    return Reason(AFolder, errno);
  }
  closedir(folder);
  for (const char* name : AValues) {
    const std::filesystem::path path = AFolder / name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
    } else if (errno != ENOENT) {
      return Reason(path, errno);
    }
  }
  return std::nullopt;
}

}  // namespace tarvox
