#pragma once
// Where the programs keep their files. Every folder can be overridden by the environment so that
// tests and several servers can run side by side.
#include <cstdint>
#include <filesystem>

namespace tarvox {

class TProgramPaths {
 public:
  TProgramPaths() = delete;
  // The program's folder (data/, Logs/, stat/, settings/, black_ip_address.txt, *.ls):
  // $TARVOX_HOME, else the folder of the running executable (a package build may compile in a
  // fixed folder instead, TARVOX_DEFAULT_HOME).
  static std::filesystem::path Home();
  // Local sockets and instance locks: $TARVOX_RUN_DIR, else /run/tarvox-id as root, else
  // <home>/run. Created (mode 0755) on first use.
  static std::filesystem::path RunDir();
  // The running executable's own path and folder.
  static std::filesystem::path ExecutablePath();
  static std::filesystem::path ExecutableDir();
  // The fixed relay port: $TARVOX_RELAY_PORT, else 5656.
  static std::uint16_t FixedRelayPort();
  // $TARVOX_DEBUG=1 sends the diagnostic output to standard error.
  static bool DebugOutputEnabled();
};

}  // namespace tarvox
