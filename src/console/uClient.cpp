#include "uClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "MessageTransport.h"
#include "uByteOrder.h"
#include "uDefEncryption.h"
#include "uProgramPaths.h"
#include "uQXSProtocol.h"

namespace tarvox {

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kPollSliceMs = 100;  // how often blocking steps look at termination

std::mutex GTimingsLock;
TClientTimings GDefaultTimings;

// A socket that closes itself.
class TFd {
 public:
  explicit TFd(int AFd = -1) : FFd(AFd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};

// Socket errors as the console reports them: a missing server socket is 2, a refused one 5.
std::int64_t PipeErrorCode(int AErrno) {
  switch (AErrno) {
    case ENOENT:
    case ECONNREFUSED:
    case ENOTDIR:
      return kClientNotFound;
    case EACCES:
    case EPERM:
      return kClientAccessDenied;
    default:
      return AErrno;
  }
}

}  // namespace

std::string LocalSettingsSocketPath() {
  if (const char* runDir = std::getenv("TARVOX_RUN_DIR"); runDir != nullptr && *runDir != '\0')
    return (std::filesystem::path(runDir) / kLocalSettingsSocketName).string();
  const auto systemSocket = std::filesystem::path("/run/tarvox-id") / kLocalSettingsSocketName;
  std::error_code error;
  if (std::filesystem::exists(systemSocket, error)) return systemSocket.string();
  return (TProgramPaths::RunDir() / kLocalSettingsSocketName).string();
}

bool TakeReceivedEntry(std::string_view& ABytes, std::uint32_t& ACode, std::string& APayload) {
  if (ABytes.size() < kRecordHeaderSize) return false;
  const std::uint64_t length = LoadLittleEndian<std::uint64_t>(ABytes.substr(4));
  if (length > ABytes.size() - kRecordHeaderSize) return false;
  ACode = LoadLittleEndian<std::uint32_t>(ABytes);
  APayload.assign(ABytes.substr(kRecordHeaderSize, length));
  ABytes.remove_prefix(kRecordHeaderSize + length);
  return true;
}

TClientTimings TMySettingsClientThread::DefaultTimings() {
  std::lock_guard guard(GTimingsLock);
  return GDefaultTimings;
}

void TMySettingsClientThread::SetDefaultTimings(const TClientTimings& ATimings) {
  std::lock_guard guard(GTimingsLock);
  GDefaultTimings = ATimings;
}

TMySettingsClientThread::TMySettingsClientThread(bool AUseNamedPipe, bool AUseIPv6,
                                                 std::string AHost, std::int32_t APort,
                                                 std::string APassword, TClientTimings ATimings)
    : FUseNamedPipe(AUseNamedPipe),
      FUseIPv6(AUseIPv6),
      FHost(std::move(AHost)),
      FPort(APort),
      FPassword(std::move(APassword)),
      FTimings(ATimings) {
  setObjectName(QStringLiteral("TMySettingsClientThread.Execute"));
}

TMySettingsClientThread::~TMySettingsClientThread() {
  Terminate();
  wait();
}

void TMySettingsClientThread::Send(std::uint32_t ACode, std::string_view AData) {
  std::lock_guard guard(FLock);
  if (FMsgTransport) FMsgTransport->Send(ACode, AData);
}

bool TMySettingsClientThread::SleepUnlessTerminated(unsigned AMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(AMs);
  while (!Terminated()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return true;
    QThread::msleep(static_cast<unsigned long>(std::min<long long>(left, kPollSliceMs)));
  }
  return false;
}

namespace {

// Waits until AFd is ready for AEvents, in slices that look at ATerminated. False on time-out,
// termination or error.
bool WaitReady(int AFd, short AEvents, unsigned ATimeoutMs, const std::atomic<bool>& ATerminated) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (!ATerminated.load()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd pfd{AFd, AEvents, 0};
    const int rc = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, kPollSliceMs)));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
  return false;
}

bool WriteAll(int AFd, std::string_view AData) {
  while (!AData.empty()) {
    const ssize_t n = ::send(AFd, AData.data(), AData.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    AData.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ReadExact(int AFd, std::size_t ACount, std::string& AOut, unsigned ATimeoutMs,
               const std::atomic<bool>& ATerminated) {
  AOut.clear();
  char buffer[256];
  while (AOut.size() < ACount) {
    if (!WaitReady(AFd, POLLIN, ATimeoutMs, ATerminated)) return false;
    const ssize_t n = ::recv(AFd, buffer, std::min(sizeof(buffer), ACount - AOut.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    AOut.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// A connected TCP socket (blocking mode) or -1.
int ConnectTcp(const std::string& AHost, std::int32_t APort, bool AIPv6, unsigned ATimeoutMs,
               const std::atomic<bool>& ATerminated) {
  addrinfo hints{};
  hints.ai_family = AIPv6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(APort & 0xFFFF);
  if (::getaddrinfo(AHost.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
    return -1;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
    const int fd = ::socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    bool connected = ::connect(fd, address->ai_addr, address->ai_addrlen) == 0;
    if (!connected && errno == EINPROGRESS && WaitReady(fd, POLLOUT, ATimeoutMs, ATerminated)) {
      int error = 0;
      socklen_t size = sizeof(error);
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    if (connected) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    ::close(fd);
  }
  return -1;
}

}  // namespace

void TMySettingsClientThread::run() {
  try {
    if (FUseNamedPipe) {
      RunPipeSession();
    } else {
      RunTcpSession();
    }
  } catch (const std::exception&) {
    // A failure of the session ends it like a broken connection.
  }
  Terminate();
}

void TMySettingsClientThread::RunPipeSession() {
  const std::string path = FLocalSocketPath.empty() ? LocalSettingsSocketPath() : FLocalSocketPath;
  TFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket.Get() < 0 || path.size() >= sizeof(address.sun_path)) {
    SetErrorCode(kClientNotFound);
    return;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    SetErrorCode(PipeErrorCode(errno));
    return;
  }
  const std::string opening = LittleEndianBytes(AdminProtocolId);
  std::string echo;
  if (!WriteAll(socket.Get(), opening) ||
      !ReadExact(socket.Get(), 4, echo, FTimings.ReadTimeoutMs, FTerminated) || echo != opening)
    return;
  RunTransport(socket.Get(), false);
}

void TMySettingsClientThread::RunTcpSession() {
  TFd socket(ConnectTcp(FHost, FPort, FUseIPv6, FTimings.ConnectTimeoutMs, FTerminated));
  if (socket.Get() < 0) return;
  int one = 1;
  ::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  const std::string opening = BigEndianBytes(AdminProtocolId);
  std::string answer;
  if (!WriteAll(socket.Get(), opening) ||
      !ReadExact(socket.Get(), 4, answer, FTimings.ReadTimeoutMs, FTerminated) || answer != opening)
    return;

  TQvexMessage login(AdminLogin);
  login.StringParam = FPassword;
  std::string packet = login.Serialize();
  TMyDefEncryption::DefEncrtyptData(packet);
  if (!WriteAll(socket.Get(), BigEndianBytes(static_cast<std::uint32_t>(packet.size())) + packet))
    return;
  if (!ReadExact(socket.Get(), 4, answer, FTimings.ReadTimeoutMs, FTerminated)) return;
  if (LoadBigEndian<std::uint32_t>(answer) != 1) {
    SetErrorCode(kClientAccessDenied);
    return;
  }
  RunTransport(socket.Get(), true);
}

void TMySettingsClientThread::RunTransport(int AFd, bool ATcp) {
  {
    std::lock_guard guard(FLock);
    FMsgTransport = std::make_unique<TMsgTransportThread>(
        ATcp ? TMsgTransportThread::TChannelKind::Tcp : TMsgTransportThread::TChannelKind::Pipe,
        AFd);
    FMsgTransport->Start();
  }
  if (SleepUnlessTerminated(FTimings.SettleMs)) {
    emit ConnectSuccess();
    ReceiveLoop();
  }
  std::unique_ptr<TMsgTransportThread> transport;
  {
    std::lock_guard guard(FLock);
    transport = std::move(FMsgTransport);
  }
  transport->Terminate();
  transport->WaitFor();
}

void TMySettingsClientThread::ReceiveLoop() {
  std::uint32_t code = 0;
  std::string payload;
  while (!Terminated() && !FMsgTransport->Terminated()) {
    while (FMsgTransport->Read(code, payload)) {
      {
        std::lock_guard guard(FLock);
        transport::WriteMessage(code, payload, FReceivedData);
      }
      QThread::msleep(1);
    }
    SleepUnlessTerminated(FTimings.ReceiveTurnMs);
  }
}

}  // namespace tarvox
