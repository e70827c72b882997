#include "uAtomicFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "uFileContent.h"

namespace tarvox {
namespace {

void SyncFolder(const std::filesystem::path& AFolder) {
  int fd = ::open(AFolder.empty() ? "." : AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& ATarget, std::string_view AContent,
                         mode_t AMode) {
  // A temporary name of its own: two writers of one target (the server and the configuration
  // window both save the settings) must never write into the same temporary file.
  std::string temp = ATarget.string() + ".tmp.XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::fchmod(fd, AMode);
  bool ok = WriteAllToFd(fd, AContent) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temp.c_str(), ATarget.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncFolder(ATarget.parent_path());
  return true;
}

bool PreparePrivateFolder(const std::filesystem::path& AFolder) {
  std::error_code error;
  std::filesystem::create_directories(AFolder, error);
  if (!std::filesystem::is_directory(AFolder, error)) return false;
  ::chmod(AFolder.c_str(), kPrivateFolderMode);
  return true;
}

void TightenPrivateFolder(const std::filesystem::path& AFolder) {
  std::error_code error;
  if (!std::filesystem::is_directory(AFolder, error)) return;
  ::chmod(AFolder.c_str(), kPrivateFolderMode);
  for (std::filesystem::directory_iterator it(AFolder, error), end; !error && it != end;
       it.increment(error)) {
    // Links are left alone: chmod would follow them out of the folder.
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    ::chmod(it->path().c_str(), info.st_mode & kPrivateFileMode);
  }
}

}  // namespace tarvox
