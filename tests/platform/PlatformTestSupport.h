#pragma once
// Helpers of the platform tests: temporary folders, environment overrides, recording fake tools
// (small shell scripts put first on PATH) and throw-away processes with a chosen program name.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace tarvox::testing {

namespace fs = std::filesystem;

// Sets (or with nullopt removes) an environment variable for the life of the object.
class TEnvOverride {
 public:
  TEnvOverride(std::string AName, std::optional<std::string> AValue) : FName(std::move(AName)) {
    if (const char* old = std::getenv(FName.c_str())) FOld = old;
    if (AValue) {
      setenv(FName.c_str(), AValue->c_str(), 1);
    } else {
      unsetenv(FName.c_str());
    }
  }
  ~TEnvOverride() {
    if (FOld) {
      setenv(FName.c_str(), FOld->c_str(), 1);
    } else {
      unsetenv(FName.c_str());
    }
  }

 private:
  std::string FName;
  std::optional<std::string> FOld;
};

inline void WriteText(const fs::path& APath, const std::string& AText) {
  std::ofstream(APath, std::ios::binary | std::ios::trunc) << AText;
}

inline std::vector<std::string> ReadLines(const fs::path& APath) {
  std::vector<std::string> lines;
  std::ifstream in(APath);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

inline void WriteScript(const fs::path& APath, const std::string& ABody) {
  WriteText(APath, "#!/bin/sh\n" + ABody);
  fs::permissions(APath, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

// A fake of a system tool: appends "<name> <args...>" to ALog, then runs ABody (shell code that
// may look at "$1", "$2", ... and print what the test wants).
inline void WriteFakeTool(const fs::path& ADir, const std::string& AName, const fs::path& ALog,
                          const std::string& ABody = "") {
  WriteScript(ADir / AName, "line=\"" + AName +
                                "\"\nfor a in \"$@\"; do line=\"$line $a\"; done\n" +
                                "printf '%s\\n' \"$line\" >> '" + ALog.string() + "'\n" + ABody);
}

// PATH with AFirst in front of the system's folders (or AFirst alone).
inline std::string PathWith(const fs::path& AFirst, bool AAlone = false) {
  return AAlone ? AFirst.string()
                : AFirst.string() + ":/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
}

// A sleeping process whose executable has the file name AName (a copy of sleep). With
// AIgnoreTerm it ignores SIGTERM, as a hung server would. Killed and reaped at destruction.
class TNamedProcess {
 public:
  TNamedProcess(const fs::path& ADir, const std::string& AName, bool AIgnoreTerm = false) {
    FExe = ADir / AName;
    if (!fs::exists(FExe)) fs::copy_file("/bin/sleep", FExe);
    fs::permissions(FExe, fs::perms::owner_all);
    const pid_t parent = getpid();
    FPid = fork();
    if (FPid == 0) {
      DieWithParent(parent);
      if (AIgnoreTerm) signal(SIGTERM, SIG_IGN);
      execl(FExe.c_str(), FExe.c_str(), "120", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Until exec has happened /proc shows the test program, not the copy.
    WaitUntil([&] {
      std::error_code error;
      return fs::read_symlink("/proc/" + std::to_string(FPid) + "/exe", error) == FExe;
    });
  }
  ~TNamedProcess() {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
  pid_t Pid() const { return FPid; }
  const fs::path& Exe() const { return FExe; }
  // True while it runs (a zombie does not count).
  bool Running() const {
    std::string stat = FileText("/proc/" + std::to_string(FPid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  }

 private:
  fs::path FExe;
  pid_t FPid = -1;
};

// A name no other process on the machine has, so a scan by name touches only the test's own.
inline std::string UniqueName(const std::string& ABase) {
  static int counter = 0;
  return ABase + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

}  // namespace tarvox::testing
