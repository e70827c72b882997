#pragma once
// The process snapshot of the system: a scan of /proc by executable name, and the ending of what
// was found (SIGTERM first, SIGKILL for what is still there after a grace time).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tarvox {

// The name of the administrator console program beside the server.
inline constexpr std::string_view kConsoleProgramName = "TarvoxAdmin";

struct TProcessEntry {
  pid_t Pid = 0;
  std::uint64_t StartTime = 0;  // clock ticks after boot; tells a reused pid apart
  std::filesystem::path Executable;
};

class TProcessList {
 public:
  TProcessList() = delete;
  // Every process whose executable's file name equals AName, letter case ignored. ASkip (the
  // caller's own pid, say) is left out. Processes whose executable cannot be read are skipped.
  static std::vector<TProcessEntry> FindByName(std::string_view AName, pid_t ASkip = 0);
  // True while the process of AEntry still runs (not ended, not a zombie, pid not reused).
  static bool IsAlive(const TProcessEntry& AEntry);
  // SIGTERM to each, then waits up to AGrace for them to end; SIGKILL to those still alive.
  // Returns the number of processes that were signalled.
  static int Terminate(const std::vector<TProcessEntry>& AEntries,
                       std::chrono::milliseconds AGrace);
};

// Ends every other process that runs the server program (by the file name of AProgramPath).
int TerminateOtherServerProcesses(const std::filesystem::path& AProgramPath,
                                  std::chrono::milliseconds AGrace);
// Ends every running console (all users' sessions).
int TerminateConsoleProcesses(std::string_view AConsoleName, std::chrono::milliseconds AGrace);

}  // namespace tarvox
