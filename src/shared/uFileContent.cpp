#include "uFileContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarvox {

std::optional<std::string> ReadWholeFile(const std::filesystem::path& APath,
                                         std::uintmax_t AMaxSize) {
  int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uintmax_t>(info.st_size) > AMaxSize) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  char buffer[16384];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || data.size() + static_cast<std::size_t>(got) > AMaxSize) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return data;
}

bool WriteAllToFd(int AFd, std::string_view AData) {
  while (!AData.empty()) {
    ssize_t written = ::write(AFd, AData.data(), AData.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    AData.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace tarvox
