#pragma once
// Questions about the machine, answered from Linux sources: /etc/machine-id, the root file
// system's UUID, /etc/os-release and the host's fully qualified name.
#include <cstdint>
#include <string>

namespace tarvox {

class TMyUtils {
 public:
  TMyUtils() = delete;
  // The fully qualified DNS name (the resolver's canonical name of the host name, else the host
  // name itself), trimmed; empty on failure.
  static std::string GetFullComputerName();
  // The machine's identity text (from /etc/machine-id); empty on failure.
  static std::string GetComputerSID();
  // 8 upper-case hex digits identifying the volume that holds APath: the first 8 hex digits of the
  // file system UUID of its block device (found in /dev/disk/by-uuid), or, where there is none
  // (overlay, tmpfs, btrfs subvolumes), the low 32 bits of statvfs f_fsid. Empty on failure.
  static std::string GetVolumeSerial(const std::string& APath);
  // The geographical identifier; 0 on this platform.
  static std::int32_t GetCurrentGeoId(bool ADefault);
  // Country name for an identifier: the decimal code (names are not available); empty for 0.
  static std::string GetFriendlyNameByGeoId(std::int32_t AGeoId);
};

class TImpersonateUtils {
 public:
  TImpersonateUtils() = delete;
  // Administrator rights: effective uid 0.
  static bool IsAdmin();
};

}  // namespace tarvox
