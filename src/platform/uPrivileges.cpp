/*
 * Answers privilege requests by reading the process's effective capability mask; it changes
 * nothing in the process.
 */
#include "uPrivileges.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>

#include "uProcessRunner.h"

namespace tarvox {
namespace {

constexpr int kCapKill = 5;

// The effective capability set of the process from /proc/self/status.
std::uint64_t EffectiveCapabilities() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) {
      try {
        // The mask is hexadecimal text, and stoull skips the blank after the colon.
        return std::stoull(line.substr(7), nullptr, 16);
      } catch (...) {
        return 0;
      }
    }
  }
  return 0;
}

}  // namespace

bool EnablePrivilege(std::string_view AName, bool AEnable) {
  if (AName != "SeDebugPrivilege") {
    DebugOutput("Error AdjustTokenPrivileges #" + std::to_string(EINVAL));
    return false;
  }
  if (!AEnable) return true;
  // A mask of 0x20 shifted by 5 gives 1, so true; 0x1f gives 0.
  return (EffectiveCapabilities() >> kCapKill) & 1U;
}

}  // namespace tarvox
