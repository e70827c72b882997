#pragma once
// The server's two running modes. Service mode holds the server's instance lock (a second server
// leaves silently), reports READY=1/STOPPING=1 to systemd, starts the console in the active
// session when AutostartAdminModule is on, and again at every graphical logon. Plain mode runs
// the same server in the foreground with no service manager and no logon handling.
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "WTSStartProcess.h"
#include "uTarvoxService.h"

namespace tarvox {

// Starts "TarvoxAdmin" from the server's folder in a user's session, after a delay.
class TAdminConsoleStarter {
 public:
  explicit TAdminConsoleStarter(const TServiceHooks& AHooks);
  // ASessionId empty: the active console session. With AHidden the console gets "-hidden".
  void StartAdminConsole(bool AHidden, const std::string& ASessionId = {});
  // Cancels starts that are still waiting.
  void CancelAll();

 private:
  std::filesystem::path FConsolePath;
  std::chrono::milliseconds FDelay;
  ICommandRunner* FRunner;
  std::mutex FLock;
  std::list<std::unique_ptr<TStartProcessThread>> FStarts;
};

// Service mode (-service): 0 at once when another server instance runs.
int RunServiceMode(const TServiceHooks& AHooks);
// Plain mode (no arguments) once the instance lock is held.
int RunPlainMode(const TServiceHooks& AHooks);

}  // namespace tarvox
