#include "uAdminTcpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "uDefEncryption.h"
#include "uQXSProtocol.h"

namespace tarvox {

namespace {

std::string EncodeBE32(std::uint32_t AValue) {
  std::string Out(4, '\0');
  for (int I = 0; I < 4; ++I) Out[3 - I] = static_cast<char>((AValue >> (8 * I)) & 0xFF);
  return Out;
}

std::uint32_t DecodeBE32(std::string_view AData) {
  std::uint32_t Value = 0;
  for (int I = 0; I < 4; ++I) Value = (Value << 8) | static_cast<unsigned char>(AData[I]);
  return Value;
}

void SetNoDelay(int AFd) {
  int One = 1;
  ::setsockopt(AFd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof(One));
}

int OpenListener(int AFamily, std::uint16_t APort) {
  int Fd = ::socket(AFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return -1;
  int One = 1;
  ::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof(One));
  SetNoDelay(Fd);
  int Rc = -1;
  if (AFamily == AF_INET) {
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_port = htons(APort);
    Addr.sin_addr.s_addr = htonl(INADDR_ANY);
    Rc = ::bind(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr));
  } else {
    // Its own socket beside the IPv4 one, as two bindings on the same port.
    ::setsockopt(Fd, IPPROTO_IPV6, IPV6_V6ONLY, &One, sizeof(One));
    sockaddr_in6 Addr{};
    Addr.sin6_family = AF_INET6;
    Addr.sin6_port = htons(APort);
    Addr.sin6_addr = in6addr_any;
    Rc = ::bind(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr));
  }
  if (Rc != 0 || ::listen(Fd, 16) != 0) {
    ::close(Fd);
    return -1;
  }
  return Fd;
}

std::uint16_t LocalPort(int AFd) {
  sockaddr_storage Addr{};
  socklen_t Len = sizeof(Addr);
  if (::getsockname(AFd, reinterpret_cast<sockaddr*>(&Addr), &Len) != 0) return 0;
  if (Addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&Addr)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&Addr)->sin6_port);
}

}  // namespace

TAdminTcpServer::TAdminTcpServer(TPasswordSource APasswordSource,
                                 TMySettingsProcessorEvent AProcessor, TAdminSessions& ASessions,
                                 unsigned AReadTimeoutMs)
    : FConfig(std::make_shared<const TSessionConfig>(
          TSessionConfig{std::move(APasswordSource), std::move(AProcessor), AReadTimeoutMs})),
      FSessions(ASessions) {}

TAdminTcpServer::~TAdminTcpServer() { Deactivate(); }

bool TAdminTcpServer::Activate(std::uint16_t APort) {
  Deactivate();
  int Fd4 = OpenListener(AF_INET, APort);
  if (Fd4 >= 0) {
    FListenFds.push_back(Fd4);
    FBoundPort = LocalPort(Fd4);
  }
  // With an ephemeral port the IPv6 listener follows the IPv4 one.
  std::uint16_t Port6 = APort != 0 ? APort : FBoundPort;
  int Fd6 = Port6 != 0 ? OpenListener(AF_INET6, Port6) : -1;
  if (Fd6 >= 0) FListenFds.push_back(Fd6);
  if (FListenFds.empty()) return false;
  if (FBoundPort == 0) FBoundPort = LocalPort(FListenFds.front());
  FThread = std::jthread([this](std::stop_token AStop) { AcceptLoop(AStop); });
  return true;
}

void TAdminTcpServer::Deactivate() {
  if (FThread.joinable()) {
    FThread.request_stop();
    FThread.join();
  }
  for (int Fd : FListenFds) ::close(Fd);
  FListenFds.clear();
  FBoundPort = 0;
}

void TAdminTcpServer::AcceptLoop(std::stop_token AStop) {
  std::vector<pollfd> Pfds;
  for (int Fd : FListenFds) Pfds.push_back(pollfd{Fd, POLLIN, 0});
  while (!AStop.stop_requested()) {
    if (::poll(Pfds.data(), Pfds.size(), 100) <= 0) continue;
    for (auto& Pfd : Pfds) {
      if (!(Pfd.revents & POLLIN)) continue;
      int Fd = ::accept4(Pfd.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (Fd < 0) continue;
      SetNoDelay(Fd);
      FSessions.Start(Fd, [Config = FConfig](int AFd, std::stop_token ASessionStop) {
        ServeConnection(*Config, AFd, ASessionStop);
      });
    }
  }
}

void TAdminTcpServer::ServeConnection(const TSessionConfig& AConfig, int AFd,
                                      const std::stop_token& AStop) {
  std::optional<std::string> Password =
      AConfig.PasswordSource ? AConfig.PasswordSource() : std::nullopt;
  if (!Password || Password->empty()) return;
  if (Login(AFd, *Password, AConfig.ReadTimeoutMs, AStop) != TLoginResult::Accepted) return;
  ServeAdminTransport(TMsgTransportThread::TChannelKind::Tcp, AFd, AConfig.Processor, AStop);
}

TAdminTcpServer::TLoginResult TAdminTcpServer::Login(int AFd, const std::string& APassword,
                                                     unsigned AReadTimeoutMs,
                                                     const std::stop_token& AStop) {
  std::string Field;
  if (!ReadExactFd(AFd, Field, 4, AReadTimeoutMs, AStop)) return TLoginResult::Dropped;
  if (DecodeBE32(Field) != AdminProtocolId) return TLoginResult::Dropped;
  if (!WriteAllFd(AFd, EncodeBE32(AdminProtocolId))) return TLoginResult::Dropped;

  if (!ReadExactFd(AFd, Field, 4, AReadTimeoutMs, AStop)) return TLoginResult::Dropped;
  const auto Size = static_cast<std::int32_t>(DecodeBE32(Field));
  // The length is checked before anything is allocated or read for it.
  if (Size < 1 || Size > kMaxLoginSize) return TLoginResult::Dropped;
  std::string Body;
  if (!ReadExactFd(AFd, Body, static_cast<std::size_t>(Size), AReadTimeoutMs, AStop))
    return TLoginResult::Dropped;

  TQvexMessage Message;
  if (TMyDefEncryption::DefDecrtyptData(Body)) {
    try {
      Message.UnSerialize(Body);
    } catch (const std::exception&) {
      Message.ResetDefault();  // a document that does not convert offers no password
    }
  }
  const bool Accepted = !Message.StringParam.empty() && Message.StringParam == APassword;
  if (!WriteAllFd(AFd, EncodeBE32(Accepted ? 1 : 0)) || !Accepted) return TLoginResult::Refused;
  return TLoginResult::Accepted;
}

}  // namespace tarvox
