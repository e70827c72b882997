/*
 * Gathers the candidates of one folder by extension, adds the console program by name, and passes
 * each to Protect, counting those that succeed.
 */
#include "uProgramFileProtection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "uProgramPaths.h"

namespace tarvox {

namespace {

constexpr const char* kConsoleProgram = "TarvoxAdmin";

bool Protect(const std::filesystem::path& AFile) {
  struct stat info {};
  // Never follow a link: a link planted in the folder must not redirect the change.
  if (::lstat(AFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (::geteuid() == 0 && (info.st_uid != 0 || info.st_gid != 0))
    if (::lchown(AFile.c_str(), 0, 0) != 0) return false;
  // The other permission bits stay as they are: 0775 becomes 0755 and 0666 becomes 0644.
  mode_t mode = info.st_mode & 07777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
  return ::chmod(AFile.c_str(), mode) == 0;
}

}  // namespace

int ProtectProgramFiles(const std::filesystem::path& AFolder) {
  const std::filesystem::path folder = AFolder.empty() ? TProgramPaths::ExecutableDir() : AFolder;
  std::vector<std::filesystem::path> files;
  std::error_code error;
  // With the error code given, a folder that cannot be opened yields no entries instead of an
  // exception; the console program is still tried.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".ls" || ext == ".so") files.push_back(entry.path());
  }
  files.push_back(folder / kConsoleProgram);
  int count = 0;
  for (const auto& file : files)
    if (Protect(file)) ++count;
  return count;
}

}  // namespace tarvox
