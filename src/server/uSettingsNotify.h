#pragma once
// The settings-change notification socket "<run>/QXS-Tarvox-Id-Settings-Notify" (mode 0600: the
// server's own account and root). A process that changed the administration settings connects and
// writes one 32-bit little-endian integer; the value 1 makes the server re-apply them. Other values
// are ignored.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>

#include "uUnixListener.h"

namespace tarvox {

// Not a thread itself despite its name: the socket waits on a TListenerThread, which also reads
// each notification.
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
  // Notifiers are few and write at once; one at a time, each bounded by the read time-out.
  void ServeNotifier(int AFd, const std::stop_token& AStop);

  const std::function<void()> FOnReload;
  TUnixListener FListener;
};

}  // namespace tarvox
