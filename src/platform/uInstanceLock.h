#pragma once
// Instance marks: the named events "Global\..." become lock files <run>/<name>.lock, one per
// machine; "Local\..." ones are one per user session, in the user's runtime folder
// (XDG_RUNTIME_DIR, else the run folder) under a name that holds the user and the session. They
// are held with flock: the lock lives as long as the file descriptor, so it disappears with the
// process however that ends.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvox {

// A server instance (service mode or plain hidden mode) runs.
inline constexpr std::string_view kServerInstanceEvent = "Global\\VarnholtTarvoxIdService";
// A configuration window is open.
inline constexpr std::string_view kConfigInstanceEvent = "Global\\VarnholtTarvoxIdServiceConfig";
// When the configuration window was started through TarvoxService -config, this variable holds the
// number of the inherited descriptor that already holds kConfigInstanceEvent's lock.
inline constexpr const char* kConfigLockFdVariable = "TARVOX_CONFIG_LOCK_FD";

class TInstanceLock {
 public:
  TInstanceLock() = default;
  ~TInstanceLock();
  TInstanceLock(TInstanceLock&& AOther) noexcept;
  TInstanceLock& operator=(TInstanceLock&& AOther) noexcept;
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

  // The lock file of an event name: "Global\X" (and a name without prefix) gives <run>/X.lock,
  // "Local\X" gives <session folder>/X-<SessionTag()>.lock. Names that would leave the folder
  // are refused (empty path).
  static std::filesystem::path LockFilePath(std::string_view AName);
  // "u<effective uid>-s<session>": the session is XDG_SESSION_ID, else the display.
  static std::string SessionTag();
  // How long TryAcquire waits for a holder that lets go at once (a probe) before it gives up.
  static constexpr std::chrono::milliseconds kProbeHoldLimit{100};

  // Takes the lock, waiting only out a probe's moment. False only when another holder keeps it.
  // When the lock file cannot be opened at all there is nothing to test against: the result is true
  // and Held() stays false (the instance runs unmarked rather than not at all).
  bool TryAcquire(std::string_view AName);
  // Keeps the descriptor open across exec so that the program run next holds the lock.
  void KeepAcrossExec();
  bool Held() const { return FFd >= 0; }
  int Descriptor() const { return FFd; }
  void Release();

 private:
  int FFd = -1;
};

// The named-event check of the server and the configuration window: false when an instance
// already holds AName. With AClose the lock is let go at once (a probe: true means nobody holds
// it); otherwise it is kept for the life of the process.
bool CheckInstanceEvent(std::string_view AName, bool AClose);

}  // namespace tarvox
