#include "LoadNet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <random>

namespace tarvox::peers {

namespace {

bool ToLoopback(std::string_view AAddress, std::uint16_t APort, sockaddr_in& AOut) {
  if (!IsLoopbackAddress(AAddress)) return false;
  AOut = {};
  AOut.sin_family = AF_INET;
  AOut.sin_port = htons(APort);
  // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
  return inet_pton(AF_INET, std::string(AAddress).c_str(), &AOut.sin_addr) == 1;
}

// Clamped at 0 because poll takes a negative time-out as "wait forever".
int RemainingMs(std::int64_t ADeadline) {
  const std::int64_t left = ADeadline - LoadNowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

// True means only that poll reported something, which may be an error or hang-up; the send or recv
// that follows finds out which. An interrupted poll restarts with the time that is left, and a
// passed deadline still gets one immediate check.
bool WaitFor(int AFd, short AEvents, std::int64_t ADeadline) {
  pollfd entry{AFd, AEvents, 0};
  for (;;) {
    const int rc = ::poll(&entry, 1, RemainingMs(ADeadline));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

// The clock's starting point is arbitrary, so only differences have meaning; changes to the wall
// clock do not disturb deadlines.
std::int64_t LoadNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t LoadNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool IsLoopbackAddress(std::string_view AAddress) {
  in_addr address{};
  if (inet_pton(AF_INET, std::string(AAddress).c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

// The last octet runs from 2 to 254, giving 253 addresses per third octet. Index 1000 gives 1000 /
// 253 = 3 and 1000 % 253 = 241, so 127.0.3.243. Index 64768 (253 * 256) wraps round to 127.0.0.2.
// AIndex must not be negative.
std::string LoadSourceAddress(int AIndex) {
  const int third = (AIndex / 253) % 256;
  const int fourth = 2 + AIndex % 253;
  return "127.0." + std::to_string(third) + "." + std::to_string(fourth);
}

// The current flags are read first so that only O_NONBLOCK changes.
void LoadSetNonBlocking(int AFd, bool AOn) {
  const int flags = ::fcntl(AFd, F_GETFL, 0);
  ::fcntl(AFd, F_SETFL, AOn ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

// Linux caps the request at its system limits, doubles the value for its own bookkeeping and stops
// sizing the buffer automatically.
void LoadSetBuffers(int AFd, int ABytes) {
  ::setsockopt(AFd, SOL_SOCKET, SO_SNDBUF, &ABytes, sizeof(ABytes));
  ::setsockopt(AFd, SOL_SOCKET, SO_RCVBUF, &ABytes, sizeof(ABytes));
}

int LoadConnect(std::string_view ASource, std::string_view ADest, std::uint16_t APort,
                bool ANonBlocking) {
  sockaddr_in source{};
  sockaddr_in dest{};
  if (!ToLoopback(ASource, 0, source) || !ToLoopback(ADest, APort, dest)) {
    errno = EADDRNOTAVAIL;
    return -1;
  }
  const int fd =
      ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (ANonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  // Without TCP_NODELAY a small frame could be held back until earlier data is acknowledged, which
  // would show up in the latency figures.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  // The port is chosen at connect time, per destination, so one source address serves more
  // connections than its ephemeral range would allow for bind-then-connect.
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof(one));
  // For a non-blocking socket EINPROGRESS counts as success; the caller learns the outcome once
  // the socket becomes writable.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&dest), sizeof(dest)) != 0 &&
       !(ANonBlocking && errno == EINPROGRESS))) {
    // close may overwrite errno, and callers are promised the cause of the failure.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int LoadListen(std::uint16_t& APort, int ABacklog) {
  sockaddr_in address{};
  ToLoopback("127.0.0.1", APort, address);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // SO_REUSEADDR allows the bind while old connections on the same port are still in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  socklen_t size = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, ABacklog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return -1;
  }
  // getsockname has replaced the requested port with the bound one, so a request for 0 returns the
  // kernel's choice. On failure APort keeps its value.
  APort = ntohs(address.sin_port);
  return fd;
}

namespace {

// The lowest port the kernel hands out to outgoing connections.
std::uint16_t EphemeralPortsStart() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 0;
  // An unreadable file or an implausible value falls back to 32768. Accepting only values above
  // 2048 also keeps the range in LoadFreePort from being empty.
  return (range >> low) && low > 2048 && low <= 65535 ? static_cast<std::uint16_t>(low) : 32768;
}

// True when a listener could bind APort on every address of AFamily now.
bool PortBindable(int AFamily, std::uint16_t APort) {
  const int fd = ::socket(AFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return AFamily == AF_INET6;  // no IPv6 here: nothing to collide with
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  int result = -1;
  if (AFamily == AF_INET) {
    // The zeroed address is the wildcard, so a listener on any single IPv4 address also makes this
    // bind fail.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(APort);
    result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    // With IPV6_V6ONLY set, the wildcard bind covers IPv6 alone and does not collide with IPv4
    // users of the port.
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(APort);
    result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  ::close(fd);
  // The test socket is already closed, so the answer holds only for this moment and reserves
  // nothing.
  return result == 0;
}

// Holds a lock named after APort for the rest of this process's life (the system lets go of it
// when the process ends, however it ends) and then checks that the port is free; false when
// another process, or this one, holds the lock or the port is taken. The lock comes first: a
// check binds the port for a moment, and a server just told to listen there would fail if
// another test checked the port at that moment.
bool ReserveFreePort(std::uint16_t APort) {
  const char* folder = "/tmp/tarvox-test-ports";
  ::mkdir(folder, 0777);
  ::chmod(folder, 01777);
  const std::string path = std::string(folder) + "/" + std::to_string(APort);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  const bool locked = fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0;  // no folder: no sharing
  if (locked && PortBindable(AF_INET, APort) && PortBindable(AF_INET6, APort))
    return true;  // the lock is kept open on purpose
  if (fd >= 0) ::close(fd);
  return false;
}

}  // namespace

// Below the ephemeral range: a port the kernel picked for a listener there may meanwhile become
// the local port of some other test's outgoing connection, and a server told to listen on it
// would then fail to bind.
std::uint16_t LoadFreePort() {
  const std::uint16_t end = EphemeralPortsStart();
  const std::uint16_t begin = end > 12000 ? 10000 : 1025;
  static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  std::uniform_int_distribution<unsigned> pick(begin, end - 1u);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto port = static_cast<std::uint16_t>(pick(random));
    if (ReserveFreePort(port)) return port;
  }
  return 0;
}

// The probe is a real connection that closes at once, and the listener will see it as such.
bool LoadPortOpen(std::uint16_t APort) {
  const int fd = LoadConnect("127.0.0.1", "127.0.0.1", APort, false);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool LoadSendAll(int AFd, std::string_view AData, int ATimeoutMs) {
  const std::int64_t deadline = LoadNowMs() + ATimeoutMs;
  while (!AData.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
    // process. MSG_DONTWAIT keeps this call from blocking whatever the socket's mode, so the
    // deadline holds.
    const ssize_t sent = ::send(AFd, AData.data(), AData.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      AData.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Part of the data may already be sent when this fails, so the caller cannot simply send it
      // all again.
      if (!WaitFor(AFd, POLLOUT, deadline)) return false;
      continue;
    }
    return false;
  }
  return true;
}

long LoadRecvSome(int AFd, std::string& AOut, int ATimeoutMs) {
  const std::int64_t deadline = LoadNowMs() + ATimeoutMs;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(AFd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got > 0) {
      AOut.append(buffer, static_cast<std::size_t>(got));
      return got;
    }
    if (got == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!WaitFor(AFd, POLLIN, deadline)) return -1;
  }
}

// Never asks for more than is missing, so bytes behind the wanted ones stay in the socket for the
// next reader. On failure, what did arrive stays in AOut.
bool LoadRecvExact(int AFd, std::string& AOut, std::size_t ACount, int ATimeoutMs) {
  const std::int64_t deadline = LoadNowMs() + ATimeoutMs;
  const std::size_t target = AOut.size() + ACount;
  while (AOut.size() < target) {
    const std::size_t want = target - AOut.size();
    const std::size_t start = AOut.size();
    // The string grows to receive in place and is then cut to what came: with 10 bytes held, 4
    // wanted and 1 received, it goes 10, 14, 11, and the next pass asks for 3.
    AOut.resize(target);
    const ssize_t got = ::recv(AFd, AOut.data() + start, want, MSG_DONTWAIT);
    AOut.resize(start + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got > 0) continue;
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!WaitFor(AFd, POLLIN, deadline)) return false;
  }
  return true;
}

}  // namespace tarvox::peers
