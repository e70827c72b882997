#pragma once
// Runs the system's tools (systemctl, nft, loginctl) and our own programs without a shell: the
// arguments go to the program one by one, so nothing in them can change what is run. Tools are
// found through PATH, so tests can put recording fakes first.
#include <filesystem>
#include <string>
#include <vector>

#include "uUniversalLog.h"

namespace tarvox {

struct TCommandResult {
  bool Started = false;  // false: the program was not found or could not be executed
  int ExitCode = -1;     // exit status; 128 + signal number when it was killed
  std::string Output;    // standard output
  std::string Errors;    // standard error
  bool Succeeded() const { return Started && ExitCode == 0; }
};

class ICommandRunner {
 public:
  virtual ~ICommandRunner() = default;
  // Runs AArgv (AArgv[0] is looked up in PATH) and waits for it to end.
  virtual TCommandResult Run(const std::vector<std::string>& AArgv) = 0;
  // Starts AArgv in a new session without waiting; the process outlives the caller.
  virtual bool Spawn(const std::vector<std::string>& AArgv) = 0;
};

// The real runner: posix_spawnp with standard output and error captured.
class TProcessRunner : public ICommandRunner {
 public:
  TCommandResult Run(const std::vector<std::string>& AArgv) override;
  bool Spawn(const std::vector<std::string>& AArgv) override;
  // The runner that the program uses unless a caller hands in another one.
  static TProcessRunner& Default();
};

// The full path of AName as execvp would find it on PATH; empty when there is none.
std::filesystem::path FindOnPath(const std::string& AName);

}  // namespace tarvox
