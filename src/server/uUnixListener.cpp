#include "uUnixListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvox {

bool TUnixListener::MakeAddress(const std::filesystem::path& APath, sockaddr_un& AAddr) {
  AAddr = {};
  AAddr.sun_family = AF_UNIX;
  const std::string Path = APath.string();
  if (Path.size() >= sizeof(AAddr.sun_path)) return false;
  std::memcpy(AAddr.sun_path, Path.c_str(), Path.size() + 1);
  return true;
}

bool TUnixListener::Start(mode_t AMode, int ABacklog, TOnAccept AOnAccept, std::string* AError) {
  Stop();
  sockaddr_un Addr;
  if (!MakeAddress(FPath, Addr)) {
    if (AError) *AError = "path too long: " + FPath.string();
    return false;
  }
  int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return false;
  ::unlink(FPath.c_str());  // a socket left by an earlier run
  mode_t Old = ::umask(0177);
  int Rc = ::bind(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr));
  ::umask(Old);
  if (Rc != 0 || ::chmod(FPath.c_str(), AMode) != 0 || ::listen(Fd, ABacklog) != 0) {
    if (AError) *AError = FPath.string() + ": " + std::strerror(errno);
    ::close(Fd);
    return false;
  }
  FOnAccept = std::move(AOnAccept);
  FListenFd = Fd;
  FThread = std::jthread([this](std::stop_token AStop) { AcceptLoop(AStop); });
  return true;
}

void TUnixListener::Stop() {
  if (FThread.joinable()) {
    FThread.request_stop();
    FThread.join();
  }
  if (FListenFd >= 0) {
    ::close(FListenFd);
    FListenFd = -1;
    ::unlink(FPath.c_str());
  }
}

void TUnixListener::AcceptLoop(std::stop_token AStop) {
  while (!AStop.stop_requested()) {
    pollfd Pfd{FListenFd, POLLIN, 0};
    if (::poll(&Pfd, 1, 100) <= 0) continue;
    int Fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (Fd < 0) continue;
    FOnAccept(Fd, AStop);
  }
}

}  // namespace tarvox
