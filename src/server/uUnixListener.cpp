#include "uUnixListener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

// Binds AFd at APath with exactly AMode, and listens. bind creates the socket's file with mode
// 0777 less the umask, and the umask belongs to the whole process (changing it would change the
// files other threads create meanwhile). So the socket is bound inside a new folder that only
// this user may enter, given its mode there, and renamed into place: no peer ever finds it at
// APath with another mode, and no child process is made (a child would hold every descriptor of
// the server, its relay listeners among them, for as long as it lived). Returns 0 or the errno.
int BindListening(int AFd, const std::filesystem::path& APath, mode_t AMode, int ABacklog) {
  std::string folder = (APath.parent_path() / ".sXXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return errno;
  const std::filesystem::path inside = std::filesystem::path(folder) / "s";
  sockaddr_un addr;
  int error = 0;
  if (!TUnixListener::MakeAddress(inside, addr)) {
    error = ENAMETOOLONG;
  } else if (::bind(AFd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
             ::chmod(inside.c_str(), AMode) != 0 || ::listen(AFd, ABacklog) != 0 ||
             ::rename(inside.c_str(), APath.c_str()) != 0) {
    error = errno;
  }
  ::unlink(inside.c_str());  // left only when a step failed
  ::rmdir(folder.c_str());
  return error;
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
  // The rename replaces a socket left by an earlier run.
  if (const int bindError = BindListening(fd, FPath, AMode, ABacklog); bindError != 0) {
    if (AError) *AError = FPath.string() + ": " + std::strerror(bindError);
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
