#pragma once
// The settings-change notification socket "<run>/QXS-Tarvox-Id-Settings-Notify" (mode 0600: the
// server's own account and root). A process that changed the administration settings connects and
// writes one 32-bit little-endian integer; the value 1 makes the server re-apply them. Other values
// are ignored. Notifiers are read on the administration's context, and the reload runs there.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "uUnixListener.h"

namespace tarvox {

class TSettingsNotifySocket {
 public:
  static constexpr const char* kSocketName = "QXS-Tarvox-Id-Settings-Notify";
  static constexpr unsigned kReadTimeoutMs = 2000;

  TSettingsNotifySocket(std::filesystem::path ASocketPath, std::function<void()> AOnReload);
  ~TSettingsNotifySocket();  // Stop
  TSettingsNotifySocket(const TSettingsNotifySocket&) = delete;
  TSettingsNotifySocket& operator=(const TSettingsNotifySocket&) = delete;

  // Creates the socket (replacing a stale one) and starts listening; false when it cannot be made
  // (no notification is then possible until the next start).
  bool Start();
  void Stop();

  // Sends the value to a notification socket (for the configuration window and tests).
  static bool Notify(const std::filesystem::path& ASocketPath, std::uint32_t AValue = 1);

 private:
  const std::function<void()> FOnReload;
  TUnixListener FListener;
};

}  // namespace tarvox
