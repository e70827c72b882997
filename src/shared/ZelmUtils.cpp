#include "ZelmUtils.h"

#include <dirent.h>
#include <netdb.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string_view>

#include "uTextTrim.h"

namespace tarvox {
namespace {

std::string FirstLine(const char* APath) {
  std::ifstream file(APath);
  std::string line;
  if (!file || !std::getline(file, line)) return {};
  return std::string(Trim(line));
}

std::string Hex8(unsigned long AValue) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%08lX", AValue & 0xFFFFFFFFUL);
  return buffer;
}

// The first 8 hex digits of the UUID of the block device ADevice, found among the links of
// /dev/disk/by-uuid; empty when there is none.
std::string UuidSerial(dev_t ADevice) {
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir("/dev/disk/by-uuid"), ::closedir);
  if (!folder) return {};
  while (dirent* entry = ::readdir(folder.get())) {
    std::string name = entry->d_name;
    struct stat target {};
    if (name.front() == '.' || ::stat(("/dev/disk/by-uuid/" + name).c_str(), &target) != 0 ||
        !S_ISBLK(target.st_mode) || target.st_rdev != ADevice) {
      continue;
    }
    std::string digits;
    for (char c : name) {
      if (std::isxdigit(static_cast<unsigned char>(c))) {
        digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
    }
    if (digits.size() >= 8) return digits.substr(0, 8);
  }
  return {};
}

}  // namespace

// The canonical name of the host name as the resolver knows it, else the plain host name.
std::string TMyUtils::GetFullComputerName() {
  char host[256] = {};
  if (::gethostname(host, sizeof(host) - 1) != 0) return {};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* result = nullptr;
  std::string name = host;
  if (::getaddrinfo(host, nullptr, &hints, &result) == 0) {
    if (result && result->ai_canonname && *result->ai_canonname) name = result->ai_canonname;
    ::freeaddrinfo(result);
  }
  return std::string(Trim(name));
}

std::string TMyUtils::GetComputerSID() {
  std::string id = FirstLine("/etc/machine-id");
  if (id.empty()) id = FirstLine("/var/lib/dbus/machine-id");
  return id;
}

// The volume of APath: the first 8 hex digits of its file system UUID when its block device has
// one; otherwise the low 32 bits of the file system identifier of statvfs (also 8 digits, leading
// zeros kept). Empty when APath cannot be examined.
std::string TMyUtils::GetVolumeSerial(const std::string& APath) {
  struct stat info {};
  if (APath.empty() || ::stat(APath.c_str(), &info) != 0) return {};
  std::string serial = UuidSerial(info.st_dev);
  if (!serial.empty()) return serial;
  struct statvfs volume {};
  if (::statvfs(APath.c_str(), &volume) != 0) return {};
  return Hex8(volume.f_fsid);
}

std::int32_t TMyUtils::GetCurrentGeoId(bool /*ADefault*/) { return 0; }

std::string TMyUtils::GetFriendlyNameByGeoId(std::int32_t AGeoId) {
  return AGeoId == 0 ? std::string() : std::to_string(AGeoId);
}

bool TImpersonateUtils::IsAdmin() { return ::geteuid() == 0; }

}  // namespace tarvox
