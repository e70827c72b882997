#include "uSettingsNotify.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ExceptionLogFilter.h"
#include "uAdminSessions.h"

namespace tarvox {

namespace {

bool MakeAddress(const std::filesystem::path& APath, sockaddr_un& AAddr) {
  AAddr = {};
  AAddr.sun_family = AF_UNIX;
  const std::string Path = APath.string();
  if (Path.size() >= sizeof(AAddr.sun_path)) return false;
  std::memcpy(AAddr.sun_path, Path.c_str(), Path.size() + 1);
  return true;
}

}  // namespace

TMySecuritySettingsNotifyThread::TMySecuritySettingsNotifyThread(std::filesystem::path ASocketPath,
                                                                 std::function<void()> AOnReload)
    : FSocketPath(std::move(ASocketPath)), FOnReload(std::move(AOnReload)) {}

TMySecuritySettingsNotifyThread::~TMySecuritySettingsNotifyThread() { Stop(); }

bool TMySecuritySettingsNotifyThread::Start() {
  Stop();
  sockaddr_un Addr;
  if (!MakeAddress(FSocketPath, Addr)) return false;
  int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return false;
  ::unlink(FSocketPath.c_str());
  mode_t Old = ::umask(0177);  // born 0600
  int Rc = ::bind(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr));
  ::umask(Old);
  if (Rc != 0 || ::listen(Fd, 10) != 0) {
    ::close(Fd);
    return false;
  }
  FListenFd = Fd;
  FThread = std::jthread([this](std::stop_token AStop) { Loop(AStop); });
  return true;
}

void TMySecuritySettingsNotifyThread::Stop() {
  if (FThread.joinable()) {
    FThread.request_stop();
    FThread.join();
  }
  if (FListenFd >= 0) {
    ::close(FListenFd);
    FListenFd = -1;
    ::unlink(FSocketPath.c_str());
  }
}

void TMySecuritySettingsNotifyThread::Loop(std::stop_token AStop) {
  while (!AStop.stop_requested()) {
    pollfd Pfd{FListenFd, POLLIN, 0};
    if (::poll(&Pfd, 1, 100) <= 0) continue;
    int Fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (Fd < 0) continue;
    // Notifiers are few and write at once; one at a time, each bounded by the read time-out.
    std::string Value;
    bool Reload = ReadExactFd(Fd, Value, 4, kReadTimeoutMs, AStop) && Value[0] == 1 &&
                  Value[1] == 0 && Value[2] == 0 && Value[3] == 0;
    ::close(Fd);
    if (Reload && FOnReload) RunGuarded("settings notification", FOnReload);
  }
}

bool TMySecuritySettingsNotifyThread::Notify(const std::filesystem::path& ASocketPath,
                                             std::uint32_t AValue) {
  sockaddr_un Addr;
  if (!MakeAddress(ASocketPath, Addr)) return false;
  int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return false;
  bool Ok = ::connect(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) == 0;
  if (Ok) {
    char Bytes[4];
    for (int I = 0; I < 4; ++I) Bytes[I] = static_cast<char>((AValue >> (8 * I)) & 0xFF);
    Ok = WriteAllFd(Fd, std::string_view(Bytes, 4));
  }
  ::close(Fd);
  return Ok;
}

}  // namespace tarvox
