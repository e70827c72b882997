#pragma once
// The users' logon sessions as systemd-logind knows them, read through loginctl.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uProcessRunner.h"

namespace tarvox {

struct TLoginSession {
  std::string Id;
  std::string Name;  // the user's name
  uid_t User = 0;
  bool HasUser = false;
  std::string Type;     // "x11", "wayland", "mir", "tty", ...
  std::string Class;    // "user", "greeter", ...
  std::string Seat;     // "seat0" for the machine's own screen; empty for remote logons
  std::string Display;  // the X display (":0") where there is one
  std::string State;    // "online", "active", "closing"
  bool Active = false;
  bool Remote = false;
  // A user's session with a screen: where a console can be shown.
  bool IsGraphical() const;
};

class TLoginSessions {
 public:
  explicit TLoginSessions(ICommandRunner& ARunner) : FRunner(ARunner) {}
  // loginctl is on PATH.
  static bool Available();
  // The ids of all sessions; nullopt when loginctl fails.
  std::optional<std::vector<std::string>> ListSessionIds();
  // One session's properties; nullopt when it does not exist (any more) or the id is not one.
  std::optional<TLoginSession> ShowSession(const std::string& AId);
  // The active graphical session at the machine's own screen (the "console session").
  std::optional<TLoginSession> FindActiveConsoleSession();

  static std::vector<std::string> ParseSessionIds(std::string_view AListing);
  static TLoginSession ParseSession(std::string_view AProperties);
  // Session ids are letters, digits, "_" and "-", and never start with "-".
  static bool IsSessionId(std::string_view AId);

 private:
  ICommandRunner& FRunner;
};

}  // namespace tarvox
