#include "uSettingsNotifySocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "ExceptionLogFilter.h"
#include "uAdminSessions.h"
#include "uByteOrder.h"

namespace tarvox {

TSettingsNotifySocket::TSettingsNotifySocket(std::filesystem::path ASocketPath,
                                             std::function<void()> AOnReload)
    : FOnReload(std::move(AOnReload)), FListener(std::move(ASocketPath)) {}

TSettingsNotifySocket::~TSettingsNotifySocket() { Stop(); }

bool TSettingsNotifySocket::Start() {
  return FListener.Start(0600, 10, [onReload = FOnReload](int AFd, const auto& AListening) {
    ReadOpening(
        TMessageSession::Adopt(AdminContext(), TFraming::UnixSocket, AFd), kReadTimeoutMs,
        [onReload, AListening](TMessageSession::TSocket& ASocket,
                               std::optional<std::string> AValue) {
          boost::system::error_code ignored;
          ASocket.close(ignored);
          if (*AListening && AValue && LoadLittleEndian<std::uint32_t>(*AValue) == 1 && onReload)
            RunGuarded("settings notification", onReload);
        });
  });
}

void TSettingsNotifySocket::Stop() { FListener.Stop(); }

bool TSettingsNotifySocket::Notify(const std::filesystem::path& ASocketPath, std::uint32_t AValue) {
  sockaddr_un addr;
  if (!TUnixListener::MakeAddress(ASocketPath, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  if (ok) {
    ok = WriteAllFd(fd, LittleEndianBytes<std::uint32_t>(AValue));
  }
  ::close(fd);
  return ok;
}

}  // namespace tarvox
