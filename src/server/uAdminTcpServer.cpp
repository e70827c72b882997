#include "uAdminTcpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "uByteOrder.h"
#include "uDefEncryption.h"
#include "uQXSProtocol.h"
#include "uTickSource.h"

namespace tarvox {

namespace {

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
  int rc = -1;
  if (AFamily == AF_INET) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(APort);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    rc = ::bind(Fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  } else {
    // Its own socket beside the IPv4 one, as two bindings on the same port.
    ::setsockopt(Fd, IPPROTO_IPV6, IPV6_V6ONLY, &One, sizeof(One));
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(APort);
    addr.sin6_addr = in6addr_any;
    rc = ::bind(Fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  }
  if (rc != 0 || ::listen(Fd, 16) != 0) {
    ::close(Fd);
    return -1;
  }
  return Fd;
}

// Compares the digests, so that neither the content nor the length of the password shows in the
// time the comparison takes.
bool PasswordsMatch(std::string_view AOffered, std::string_view AExpected) {
  unsigned char Offered[SHA512_DIGEST_LENGTH];
  unsigned char Expected[SHA512_DIGEST_LENGTH];
  ::SHA512(reinterpret_cast<const unsigned char*>(AOffered.data()), AOffered.size(), Offered);
  ::SHA512(reinterpret_cast<const unsigned char*>(AExpected.data()), AExpected.size(), Expected);
  return CRYPTO_memcmp(Offered, Expected, sizeof Offered) == 0;
}

// Takes a source out of the count of connections without login when the login phase ends.
class TUnauthenticatedSlot {
 public:
  TUnauthenticatedSlot(TAdminTcpServer::TUnauthenticatedCounts& ACounts, std::string ASource)
      : FCounts(ACounts), FSource(std::move(ASource)) {}
  ~TUnauthenticatedSlot() { Release(); }
  TUnauthenticatedSlot(const TUnauthenticatedSlot&) = delete;
  TUnauthenticatedSlot& operator=(const TUnauthenticatedSlot&) = delete;
  void Release() {
    if (FHeld) FCounts.Remove(FSource);
    FHeld = false;
  }

 private:
  TAdminTcpServer::TUnauthenticatedCounts& FCounts;
  const std::string FSource;
  bool FHeld = true;
};

std::uint16_t LocalPort(int AFd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  if (::getsockname(AFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
}

}  // namespace

bool TAdminTcpServer::TUnauthenticatedCounts::TryAdd(const std::string& ASource, std::size_t AMax) {
  std::lock_guard lock(FLocker);
  std::size_t& Count = FCounts[ASource];
  if (Count >= AMax) return false;
  ++Count;
  return true;
}

void TAdminTcpServer::TUnauthenticatedCounts::Remove(const std::string& ASource) {
  std::lock_guard lock(FLocker);
  auto It = FCounts.find(ASource);
  if (It == FCounts.end()) return;
  if (--It->second == 0) FCounts.erase(It);  // the map holds only sources with sessions
}

std::size_t TAdminTcpServer::TUnauthenticatedCounts::Count(const std::string& ASource) {
  std::lock_guard lock(FLocker);
  auto It = FCounts.find(ASource);
  return It == FCounts.end() ? 0 : It->second;
}

std::string TAdminTcpServer::SourceKey(const sockaddr_storage& AAddress) {
  char Text[INET6_ADDRSTRLEN] = {};
  if (AAddress.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(AAddress);
    ::inet_ntop(AF_INET, &v4.sin_addr, Text, sizeof Text);
    return Text;
  }
  if (AAddress.ss_family != AF_INET6) return "?";
  in6_addr address = reinterpret_cast<const sockaddr_in6&>(AAddress).sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&address)) {
    ::inet_ntop(AF_INET, &address.s6_addr[12], Text, sizeof Text);
    return Text;
  }
  std::fill(std::begin(address.s6_addr) + 8, std::end(address.s6_addr), 0);
  ::inet_ntop(AF_INET6, &address, Text, sizeof Text);
  return std::string(Text) + "/64";
}

TAdminTcpServer::TAdminTcpServer(TPasswordSource APasswordSource,
                                 TMySettingsProcessorEvent AProcessor, TAdminSessions& ASessions,
                                 std::shared_ptr<TLoginThrottle> AThrottle,
                                 unsigned ALoginTimeoutMs)
    : FConfig(std::make_shared<const TSessionConfig>(
          TSessionConfig{std::move(APasswordSource), std::move(AProcessor), ALoginTimeoutMs,
                         AThrottle ? std::move(AThrottle) : std::make_shared<TLoginThrottle>(),
                         std::make_shared<TUnauthenticatedCounts>()})),
      FSessions(ASessions) {}

TAdminTcpServer::~TAdminTcpServer() { Deactivate(); }

bool TAdminTcpServer::Activate(std::uint16_t APort) {
  Deactivate();
  int fd4 = OpenListener(AF_INET, APort);
  if (fd4 >= 0) {
    FListenFds.push_back(fd4);
    FBoundPort = LocalPort(fd4);
  }
  // With an ephemeral port the IPv6 listener follows the IPv4 one.
  std::uint16_t port6 = APort != 0 ? APort : FBoundPort;
  int fd6 = port6 != 0 ? OpenListener(AF_INET6, port6) : -1;
  if (fd6 >= 0) FListenFds.push_back(fd6);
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
  std::vector<pollfd> pfds;
  for (int Fd : FListenFds) pfds.push_back(pollfd{Fd, POLLIN, 0});
  while (!AStop.stop_requested()) {
    if (::poll(pfds.data(), pfds.size(), 100) <= 0) continue;
    for (auto& pfd : pfds) {
      if (!(pfd.revents & POLLIN)) continue;
      sockaddr_storage Peer{};
      socklen_t peerLen = sizeof(Peer);
      int Fd = ::accept4(pfd.fd, reinterpret_cast<sockaddr*>(&Peer), &peerLen, SOCK_CLOEXEC);
      if (Fd < 0) continue;
      // A source at its limit is closed before it costs a thread.
      std::string Source = SourceKey(Peer);
      if (!FConfig->Unauthenticated->TryAdd(Source, kMaxUnauthenticatedPerAddress)) {
        ::close(Fd);
        continue;
      }
      SetNoDelay(Fd);
      const bool started =
          FSessions.Start(Fd, [Config = FConfig, Source](int AFd, std::stop_token ASessionStop) {
            ServeConnection(*Config, Source, AFd, ASessionStop);
          });
      if (!started) FConfig->Unauthenticated->Remove(Source);
    }
  }
}

void TAdminTcpServer::ServeConnection(const TSessionConfig& AConfig, const std::string& ASource,
                                      int AFd, const std::stop_token& AStop) {
  TUnauthenticatedSlot slot(*AConfig.Unauthenticated, ASource);
  std::optional<std::string> Password =
      AConfig.PasswordSource ? AConfig.PasswordSource() : std::nullopt;
  if (!Password || Password->empty()) return;
  if (Login(AConfig, ASource, AFd, *Password, AStop) != TLoginResult::Accepted) return;
  slot.Release();
  ServeAdminTransport(TMsgTransportThread::TChannelKind::Tcp, AFd, AConfig.Processor, AStop);
}

bool TAdminTcpServer::WaitForTurn(TLoginThrottle& AThrottle, const std::string& ASource, int AFd,
                                  const std::stop_token& AStop) {
  constexpr std::uint64_t kLookEveryMs = 100;
  while (true) {
    // An admitted attempt counts as failed until Succeeded says otherwise.
    const std::uint64_t wait = AThrottle.Attempt(ASource, TTickSource::Now());
    if (wait == 0) return true;
    if (AStop.stop_requested()) return false;
    // Sleeps, and notices a peer that gives up meanwhile (bytes it sends do not wake us).
    pollfd pfd{AFd, POLLRDHUP, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min(wait, kLookEveryMs)));
    if (ready > 0) return false;
  }
}

TAdminTcpServer::TLoginResult TAdminTcpServer::Login(const TSessionConfig& AConfig,
                                                     const std::string& ASource, int AFd,
                                                     const std::string& APassword,
                                                     const std::stop_token& AStop) {
  // One deadline for the whole login, however the peer spreads its bytes.
  const std::uint64_t Deadline = TTickSource::Now() + AConfig.LoginTimeoutMs;
  std::string field;
  if (!ReadExactFdUntil(AFd, field, 4, Deadline, AStop)) return TLoginResult::Dropped;
  if (LoadBigEndian<std::uint32_t>(field) != AdminProtocolId) return TLoginResult::Dropped;
  if (!WriteAllFd(AFd, BigEndianBytes<std::uint32_t>(AdminProtocolId)))
    return TLoginResult::Dropped;

  if (!ReadExactFdUntil(AFd, field, 4, Deadline, AStop)) return TLoginResult::Dropped;
  const auto Size = static_cast<std::int32_t>(LoadBigEndian<std::uint32_t>(field));
  // The length is checked before anything is allocated or read for it.
  if (Size < 1 || Size > kMaxLoginSize) return TLoginResult::Dropped;
  std::string body;
  if (!ReadExactFdUntil(AFd, body, static_cast<std::size_t>(Size), Deadline, AStop))
    return TLoginResult::Dropped;

  TQvexMessage message;
  if (TMyDefEncryption::DefDecrtyptData(body)) {
    try {
      message.UnSerialize(body);
    } catch (const std::exception&) {
      message.ResetDefault();  // a document that does not convert offers no password
    }
  }
  TLoginThrottle& Throttle = *AConfig.Throttle;
  if (!WaitForTurn(Throttle, ASource, AFd, AStop)) return TLoginResult::Dropped;
  const bool Accepted =
      !message.StringParam.empty() && PasswordsMatch(message.StringParam, APassword);
  if (Accepted) Throttle.Succeeded(ASource);
  if (!WriteAllFd(AFd, BigEndianBytes<std::uint32_t>(Accepted ? 1 : 0)) || !Accepted)
    return TLoginResult::Refused;
  return TLoginResult::Accepted;
}

}  // namespace tarvox
