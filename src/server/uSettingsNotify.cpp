#include "uSettingsNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "ExceptionLogFilter.h"
#include "uAdminSessions.h"
#include "uByteOrder.h"

namespace tarvox {

TMySecuritySettingsNotifyThread::TMySecuritySettingsNotifyThread(std::filesystem::path ASocketPath,
                                                                 std::function<void()> AOnReload)
    : FOnReload(std::move(AOnReload)), FListener(std::move(ASocketPath)) {}

TMySecuritySettingsNotifyThread::~TMySecuritySettingsNotifyThread() { Stop(); }

bool TMySecuritySettingsNotifyThread::Start() {
  return FListener.Start(
      0600, 10, [this](int AFd, const std::stop_token& AStop) { ServeNotifier(AFd, AStop); });
}

void TMySecuritySettingsNotifyThread::Stop() { FListener.Stop(); }

void TMySecuritySettingsNotifyThread::ServeNotifier(int AFd, const std::stop_token& AStop) {
  std::string Value;
  bool Reload = ReadExactFd(AFd, Value, 4, kReadTimeoutMs, AStop) && Value[0] == 1 &&
                Value[1] == 0 && Value[2] == 0 && Value[3] == 0;
  ::close(AFd);
  if (Reload && FOnReload) RunGuarded("settings notification", FOnReload);
}

bool TMySecuritySettingsNotifyThread::Notify(const std::filesystem::path& ASocketPath,
                                             std::uint32_t AValue) {
  sockaddr_un Addr;
  if (!TUnixListener::MakeAddress(ASocketPath, Addr)) return false;
  int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return false;
  bool Ok = ::connect(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) == 0;
  if (Ok) {
    Ok = WriteAllFd(Fd, LittleEndianBytes<std::uint32_t>(AValue));
  }
  ::close(Fd);
  return Ok;
}

}  // namespace tarvox
