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

std::string EncodeLE32(std::uint32_t AValue) {
  std::string Out(4, '\0');
  for (int I = 0; I < 4; ++I) Out[I] = static_cast<char>((AValue >> (8 * I)) & 0xFF);
  return Out;
}

std::string EncodeBE32(std::uint32_t AValue) {
  std::string Out(4, '\0');
  for (int I = 0; I < 4; ++I) Out[3 - I] = static_cast<char>((AValue >> (8 * I)) & 0xFF);
  return Out;
}

std::uint32_t DecodeBE32(std::string_view ABytes) {
  std::uint32_t Value = 0;
  for (int I = 0; I < 4; ++I) Value = (Value << 8) | static_cast<unsigned char>(ABytes[I]);
  return Value;
}

std::uint64_t DecodeLE(std::string_view ABytes, int ACount) {
  std::uint64_t Value = 0;
  for (int I = ACount - 1; I >= 0; --I)
    Value = (Value << 8) | static_cast<unsigned char>(ABytes[I]);
  return Value;
}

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
  if (const char* RunDir = std::getenv("TARVOX_RUN_DIR"); RunDir != nullptr && *RunDir != '\0')
    return (std::filesystem::path(RunDir) / kLocalSettingsSocketName).string();
  const auto SystemSocket = std::filesystem::path("/run/tarvox-id") / kLocalSettingsSocketName;
  std::error_code Error;
  if (std::filesystem::exists(SystemSocket, Error)) return SystemSocket.string();
  return (TProgramPaths::RunDir() / kLocalSettingsSocketName).string();
}

bool TakeReceivedEntry(std::string_view& ABytes, std::uint32_t& ACode, std::string& APayload) {
  if (ABytes.size() < kRecordHeaderSize) return false;
  const std::uint64_t Length = DecodeLE(ABytes.substr(4), 8);
  if (Length > ABytes.size() - kRecordHeaderSize) return false;
  ACode = static_cast<std::uint32_t>(DecodeLE(ABytes, 4));
  APayload.assign(ABytes.substr(kRecordHeaderSize, Length));
  ABytes.remove_prefix(kRecordHeaderSize + Length);
  return true;
}

TClientTimings TMySettingsClientThread::DefaultTimings() {
  std::lock_guard Guard(GTimingsLock);
  return GDefaultTimings;
}

void TMySettingsClientThread::SetDefaultTimings(const TClientTimings& ATimings) {
  std::lock_guard Guard(GTimingsLock);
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
  std::lock_guard Guard(FLock);
  if (FMsgTransport) FMsgTransport->Send(ACode, AData);
}

bool TMySettingsClientThread::SleepUnlessTerminated(unsigned AMs) {
  const auto Deadline = Clock::now() + std::chrono::milliseconds(AMs);
  while (!Terminated()) {
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    if (Left <= 0) return true;
    QThread::msleep(static_cast<unsigned long>(std::min<long long>(Left, kPollSliceMs)));
  }
  return false;
}

namespace {

// Waits until AFd is ready for AEvents, in slices that look at ATerminated. False on time-out,
// termination or error.
bool WaitReady(int AFd, short AEvents, unsigned ATimeoutMs, const std::atomic<bool>& ATerminated) {
  const auto Deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (!ATerminated.load()) {
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    if (Left <= 0) return false;
    pollfd Pfd{AFd, AEvents, 0};
    const int Rc = ::poll(&Pfd, 1, static_cast<int>(std::min<long long>(Left, kPollSliceMs)));
    if (Rc > 0) return true;
    if (Rc < 0 && errno != EINTR) return false;
  }
  return false;
}

bool WriteAll(int AFd, std::string_view AData) {
  while (!AData.empty()) {
    const ssize_t N = ::send(AFd, AData.data(), AData.size(), MSG_NOSIGNAL);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    AData.remove_prefix(static_cast<std::size_t>(N));
  }
  return true;
}

bool ReadExact(int AFd, std::size_t ACount, std::string& AOut, unsigned ATimeoutMs,
               const std::atomic<bool>& ATerminated) {
  AOut.clear();
  char Buffer[256];
  while (AOut.size() < ACount) {
    if (!WaitReady(AFd, POLLIN, ATimeoutMs, ATerminated)) return false;
    const ssize_t N = ::recv(AFd, Buffer, std::min(sizeof(Buffer), ACount - AOut.size()), 0);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    AOut.append(Buffer, static_cast<std::size_t>(N));
  }
  return true;
}

// A connected TCP socket (blocking mode) or -1.
int ConnectTcp(const std::string& AHost, std::int32_t APort, bool AIPv6, unsigned ATimeoutMs,
               const std::atomic<bool>& ATerminated) {
  addrinfo Hints{};
  Hints.ai_family = AIPv6 ? AF_INET6 : AF_INET;
  Hints.ai_socktype = SOCK_STREAM;
  addrinfo* Found = nullptr;
  const std::string Port = std::to_string(APort & 0xFFFF);
  if (::getaddrinfo(AHost.c_str(), Port.c_str(), &Hints, &Found) != 0 || Found == nullptr)
    return -1;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> Addresses(Found, &::freeaddrinfo);
  for (addrinfo* Address = Found; Address != nullptr; Address = Address->ai_next) {
    const int Fd = ::socket(Address->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (Fd < 0) continue;
    bool Connected = ::connect(Fd, Address->ai_addr, Address->ai_addrlen) == 0;
    if (!Connected && errno == EINPROGRESS && WaitReady(Fd, POLLOUT, ATimeoutMs, ATerminated)) {
      int Error = 0;
      socklen_t Size = sizeof(Error);
      Connected = ::getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Error, &Size) == 0 && Error == 0;
    }
    if (Connected) {
      ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
      return Fd;
    }
    ::close(Fd);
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
  const std::string Path = FLocalSocketPath.empty() ? LocalSettingsSocketPath() : FLocalSocketPath;
  TFd Socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  if (Socket.Get() < 0 || Path.size() >= sizeof(Address.sun_path)) {
    SetErrorCode(kClientNotFound);
    return;
  }
  std::memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
  if (::connect(Socket.Get(), reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0) {
    SetErrorCode(PipeErrorCode(errno));
    return;
  }
  const std::string Opening = EncodeLE32(AdminProtocolId);
  std::string Echo;
  if (!WriteAll(Socket.Get(), Opening) ||
      !ReadExact(Socket.Get(), 4, Echo, FTimings.ReadTimeoutMs, FTerminated) || Echo != Opening)
    return;
  RunTransport(Socket.Get(), false);
}

void TMySettingsClientThread::RunTcpSession() {
  TFd Socket(ConnectTcp(FHost, FPort, FUseIPv6, FTimings.ConnectTimeoutMs, FTerminated));
  if (Socket.Get() < 0) return;
  int One = 1;
  ::setsockopt(Socket.Get(), IPPROTO_TCP, TCP_NODELAY, &One, sizeof(One));
  const std::string Opening = EncodeBE32(AdminProtocolId);
  std::string Answer;
  if (!WriteAll(Socket.Get(), Opening) ||
      !ReadExact(Socket.Get(), 4, Answer, FTimings.ReadTimeoutMs, FTerminated) || Answer != Opening)
    return;

  TQvexMessage Login(AdminLogin);
  Login.StringParam = FPassword;
  std::string Packet = Login.Serialize();
  TMyDefEncryption::DefEncrtyptData(Packet);
  if (!WriteAll(Socket.Get(), EncodeBE32(static_cast<std::uint32_t>(Packet.size())) + Packet))
    return;
  if (!ReadExact(Socket.Get(), 4, Answer, FTimings.ReadTimeoutMs, FTerminated)) return;
  if (DecodeBE32(Answer) != 1) {
    SetErrorCode(kClientAccessDenied);
    return;
  }
  RunTransport(Socket.Get(), true);
}

void TMySettingsClientThread::RunTransport(int AFd, bool ATcp) {
  {
    std::lock_guard Guard(FLock);
    FMsgTransport = std::make_unique<TMsgTransportThread>(
        ATcp ? TMsgTransportThread::TChannelKind::Tcp : TMsgTransportThread::TChannelKind::Pipe,
        AFd);
    FMsgTransport->Start();
  }
  if (SleepUnlessTerminated(FTimings.SettleMs)) {
    emit ConnectSuccess();
    ReceiveLoop();
  }
  std::unique_ptr<TMsgTransportThread> Transport;
  {
    std::lock_guard Guard(FLock);
    Transport = std::move(FMsgTransport);
  }
  Transport->Terminate();
  Transport->WaitFor();
}

void TMySettingsClientThread::ReceiveLoop() {
  std::uint32_t Code = 0;
  std::string Payload;
  while (!Terminated() && !FMsgTransport->Terminated()) {
    while (FMsgTransport->Read(Code, Payload)) {
      {
        std::lock_guard Guard(FLock);
        transport::WriteMessage(Code, Payload, FReceivedData);
      }
      QThread::msleep(1);
    }
    SleepUnlessTerminated(FTimings.ReceiveTurnMs);
  }
}

}  // namespace tarvox
