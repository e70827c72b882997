/*
 * Carries a "settings changed" signal between processes over a local stream socket. On the
 * receiving side the listener passes each connection to ServeNotifier, which runs the reload
 * callback when the right value arrives. Notify is the sending side and needs no object.
 */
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
  std::string value;
  // The value 1 arrives as the bytes 1, 0, 0, 0. The read stands first in the condition, so value
  // is indexed only once it has succeeded.
  bool reload = ReadExactFd(AFd, value, 4, kReadTimeoutMs, AStop) && value[0] == 1 &&
                value[1] == 0 && value[2] == 0 && value[3] == 0;
  ::close(AFd);
  // The connection is closed by now, so a slow reload does not hold up the notifier.
  if (reload && FOnReload) RunGuarded("settings notification", FOnReload);
}

bool TMySecuritySettingsNotifyThread::Notify(const std::filesystem::path& ASocketPath,
                                             std::uint32_t AValue) {
  sockaddr_un addr;
  if (!TUnixListener::MakeAddress(ASocketPath, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  if (ok) {
    ok = WriteAllFd(fd, LittleEndianBytes<std::uint32_t>(AValue));
  }
  ::close(fd);
  // True means that the bytes were written, not that the server has reloaded: no answer is read.
  return ok;
}

}  // namespace tarvox
