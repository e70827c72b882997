#include "uUnixListener.h"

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
  const pid_t child = ::fork();
  if (child < 0) return errno;
  if (child == 0) {
    ::umask(~AMode & 0777);
    const bool bound = ::bind(AFd, reinterpret_cast<const sockaddr*>(&AAddr), sizeof(AAddr)) == 0;
    ::_exit(bound ? 0 : errno);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  if (!WIFEXITED(status)) return EIO;
  return WEXITSTATUS(status);
}

}  // namespace

bool TUnixListener::MakeAddress(const std::filesystem::path& APath, sockaddr_un& AAddr) {
  AAddr = {};
  AAddr.sun_family = AF_UNIX;
  const std::string path = APath.string();
  if (path.size() >= sizeof(AAddr.sun_path)) return false;
  std::memcpy(AAddr.sun_path, path.c_str(), path.size() + 1);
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
  auto listener = std::make_unique<TListenerThread>(
      [onAccept = std::move(AOnAccept)](int AFd, const sockaddr_storage&,
                                        const std::stop_token& AStop) { onAccept(AFd, AStop); });
  boost::system::error_code error;
  boost::asio::local::stream_protocol::acceptor acceptor(listener->Context());
  acceptor.assign(boost::asio::local::stream_protocol(), fd, error);
  if (error) {
    if (AError) *AError = FPath.string() + ": " + error.message();
    ::close(fd);
    ::unlink(FPath.c_str());
    return false;
  }
  listener->Add(std::move(acceptor));
  FListener = std::move(listener);
  FListener->Start();
  return true;
}

void TUnixListener::Stop() {
  if (!FListener) return;
  FListener.reset();
  ::unlink(FPath.c_str());
}

}  // namespace tarvox
