#include "uUnixListener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <cerrno>
#include <cstring>

#include "uAdminSessions.h"

namespace tarvox {

struct TUnixListener::TState {
  explicit TState(TOnAccept AOnAccept) : Acceptor(AdminContext()), OnAccept(std::move(AOnAccept)) {}
  boost::asio::local::stream_protocol::acceptor Acceptor;
  const TOnAccept OnAccept;
  const std::shared_ptr<bool> Listening = std::make_shared<bool>(true);
};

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
  auto state = std::make_shared<TState>(std::move(AOnAccept));
  boost::system::error_code error;
  RunInAdminContext([&] {
    state->Acceptor.assign(boost::asio::local::stream_protocol(), fd, error);
    if (error) {
      ::close(fd);
      return;
    }
    state->Acceptor.non_blocking(true, error);
    if (!error) {
      WaitForPeer(state);
      return;
    }
    boost::system::error_code ignored;
    state->Acceptor.close(ignored);
  });
  if (error) {
    if (AError) *AError = FPath.string() + ": " + error.message();
    ::unlink(FPath.c_str());
    return false;
  }
  FState = std::move(state);
  return true;
}

void TUnixListener::WaitForPeer(const std::shared_ptr<TState>& AState) {
  AState->Acceptor.async_wait(
      boost::asio::local::stream_protocol::acceptor::wait_read,
      [AState](boost::system::error_code AError) {
        if (AError == boost::asio::error::operation_aborted || !AState->Acceptor.is_open()) return;
        // Every connection waiting now is taken; out of descriptors and the like, the listener
        // stays and waits again.
        while (!AError && AState->Acceptor.is_open()) {
          const int fd =
              ::accept4(AState->Acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
          if (fd < 0) break;
          AState->OnAccept(fd, AState->Listening);
        }
        if (AState->Acceptor.is_open()) WaitForPeer(AState);
      });
}

void TUnixListener::Stop() {
  if (!FState) return;
  RunInAdminContext([state = FState] {
    *state->Listening = false;
    boost::system::error_code ignored;
    state->Acceptor.close(ignored);
  });
  FState.reset();
  ::unlink(FPath.c_str());
}

}  // namespace tarvox
