#pragma once
// Starting a program in a user's logon session from the service (which runs as root outside any
// session): the session comes from systemd-logind, the program runs as the session's user, in
// the user's home, with the session's display variables and a fresh environment (the service's
// own is not passed on).
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "uProcessRunner.h"
#include "uUserSessions.h"

namespace tarvox {

enum class TMyStartProcessType {
  stSystemUserSession,           // the session's screen, but with the service's rights
  stUser,                        // as the session's user (the only one the server uses)
  stCurProcessRightsAndSession,  // as the caller, in the caller's environment
  stCurrentSessionSystemAccont   // the same as the previous one on Linux
};

// The environment that a program started in ASession gets (also used by tests).
std::vector<std::string> SessionEnvironment(const TLoginSession& ASession, const std::string& AHome,
                                            const std::string& AShell);

class TStartProcessThread {
 public:
  // Waits ATimeout, then starts ACommand (program path first) in session ASessionId (empty: the
  // active console session). With AWait the thread waits until the program ends. Destroying the
  // object cancels a start that is still waiting.
  TStartProcessThread(std::vector<std::string> ACommand, TMyStartProcessType AStartType,
                      std::chrono::milliseconds ATimeout, std::string ASessionId, bool AWait,
                      ICommandRunner* ARunner = nullptr);
  TStartProcessThread(const TStartProcessThread&) = delete;
  TStartProcessThread& operator=(const TStartProcessThread&) = delete;
  bool Finished() const { return FFinished.load(); }

  // Starts ACommand at once. False (quietly) when nobody is logged on in the session; other
  // failures write "Error #16 @<errno>" (no such user), "#17" (groups), "#19" (start) as
  // diagnostic output.
  static bool StartProcess(const std::vector<std::string>& ACommand, TMyStartProcessType AStartType,
                           const std::string& ASessionId, bool AWait, ICommandRunner& ARunner);

 private:
  std::atomic<bool> FFinished{false};
  std::jthread FThread;
};

}  // namespace tarvox
