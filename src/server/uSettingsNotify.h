#pragma once
// The settings-change notification socket "<run>/QXS-Tarvox-Id-Settings-Notify" (mode 0600: the
// server's own account and root). A process that changed the administration settings connects and
// writes one 32-bit little-endian integer; the value 1 makes the server re-apply them. Other values
// are ignored.
#include <filesystem>
#include <functional>
#include <stop_token>
#include <thread>

namespace tarvox {

class TMySecuritySettingsNotifyThread {
 public:
  static constexpr const char* kSocketName = "QXS-Tarvox-Id-Settings-Notify";
  static constexpr unsigned kReadTimeoutMs = 2000;

  TMySecuritySettingsNotifyThread(std::filesystem::path ASocketPath,
                                  std::function<void()> AOnReload);
  ~TMySecuritySettingsNotifyThread();  // Stop
  TMySecuritySettingsNotifyThread(const TMySecuritySettingsNotifyThread&) = delete;
  TMySecuritySettingsNotifyThread& operator=(const TMySecuritySettingsNotifyThread&) = delete;

  // Creates the socket (replacing a stale one) and starts listening; false when it cannot be made
  // (no notification is then possible until the next start).
  bool Start();
  void Stop();

  // Sends the value to a notification socket (for the configuration window and tests).
  static bool Notify(const std::filesystem::path& ASocketPath, std::uint32_t AValue = 1);

 private:
  void Loop(std::stop_token AStop);

  const std::filesystem::path FSocketPath;
  const std::function<void()> FOnReload;
  int FListenFd = -1;
  std::jthread FThread;
};

}  // namespace tarvox
