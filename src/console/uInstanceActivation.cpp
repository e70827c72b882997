#include "uInstanceActivation.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/stat.h>

#include <QSocketNotifier>
#include <cstring>

namespace tarvox {

std::filesystem::path TInstanceActivation::SocketPathFor(const std::filesystem::path& ALockFile) {
  std::filesystem::path socket = ALockFile;
  return socket.replace_extension(".show");
}

namespace {

// False when the path does not fit a socket address.
bool AddressOf(const std::filesystem::path& ASocket, sockaddr_un& AAddress) {
  AAddress = {};
  AAddress.sun_family = AF_UNIX;
  const std::string path = ASocket.string();
  if (path.empty() || path.size() >= sizeof(AAddress.sun_path)) return false;
  std::memcpy(AAddress.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

bool TInstanceActivation::KnockAtRunning(const std::filesystem::path& ASocket) {
  sockaddr_un address;
  if (!AddressOf(ASocket, address)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool knocked = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                       send(fd, "1", 1, MSG_NOSIGNAL) == 1;
  close(fd);
  return knocked;
}

TInstanceActivation::TInstanceActivation(QObject* AParent) : QObject(AParent) {}

TInstanceActivation::~TInstanceActivation() {
  if (FListenFd < 0) return;
  close(FListenFd);
  unlink(FSocket.c_str());
}

bool TInstanceActivation::Listen(const std::filesystem::path& ASocket) {
  sockaddr_un address;
  if (FListenFd >= 0 || !AddressOf(ASocket, address)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // The lock is ours, so a socket file left there is a dead console's.
  unlink(ASocket.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      chmod(ASocket.c_str(), 0600) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return false;
  }
  FListenFd = fd;
  FSocket = ASocket;
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    for (int knock; (knock = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      close(knock);
      emit Knocked();
    }
  });
  return true;
}

}  // namespace tarvox
