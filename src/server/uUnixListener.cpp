#include "uUnixListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvox {

namespace {

// bind creates the socket's file with mode 0777 less the umask. The umask belongs to the whole
// process, so setting it here would also narrow or widen the files that other threads create
// meanwhile, and a chmod after bind leaves a moment in which the socket has the wrong mode. A
// child process has a umask of its own: it binds the socket (its descriptor is the same socket)
// under the umask that leaves exactly AMode, and exits. Between fork and _exit the child calls only
// async-signal-safe functions, as it must in a process with threads. Returns 0 or the errno.
int BindWithMode(int AFd, const sockaddr_un& AAddr, mode_t AMode) {
  const pid_t Child = ::fork();
  if (Child < 0) return errno;
  if (Child == 0) {
    ::umask(~AMode & 0777);
    const bool bound = ::bind(AFd, reinterpret_cast<const sockaddr*>(&AAddr), sizeof(AAddr)) == 0;
    ::_exit(bound ? 0 : errno);
  }
  int status = 0;
  while (::waitpid(Child, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  if (!WIFEXITED(status)) return EIO;
  return WEXITSTATUS(status);
}

}  // namespace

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
  sockaddr_un addr;
  if (!MakeAddress(FPath, addr)) {
    if (AError) *AError = "path too long: " + FPath.string();
    return false;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::unlink(FPath.c_str());  // a socket left by an earlier run
  const int bindError = BindWithMode(fd, addr, AMode);
  if (bindError != 0 || ::listen(fd, ABacklog) != 0) {
    if (AError) *AError = FPath.string() + ": " + std::strerror(bindError != 0 ? bindError : errno);
    ::close(fd);
    return false;
  }
  FOnAccept = std::move(AOnAccept);
  FListenFd = fd;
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
    pollfd pfd{FListenFd, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    FOnAccept(fd, AStop);
  }
}

}  // namespace tarvox
