#include "uAdminTcpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>

#include "uByteOrder.h"
#include "uDefEncryption.h"
#include "uQXSProtocol.h"
#include "uTickSource.h"

namespace tarvox {

namespace {

void SetNoDelay(int AFd) {
  int one = 1;
  ::setsockopt(AFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// A listener of the administration port on the listener thread's context; false when it cannot
// be opened.
bool OpenListener(TListenerThread& AListeners, const boost::asio::ip::tcp& AProtocol,
                  std::uint16_t APort, std::uint16_t& ABoundPort) {
  using boost::asio::ip::tcp;
  tcp::acceptor acceptor(AListeners.Context());
  boost::system::error_code error;
  acceptor.open(AProtocol, error);
  if (error) return false;
  acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  acceptor.set_option(tcp::no_delay(true), error);
  // Its own socket beside the IPv4 one, as two bindings on the same port.
  if (AProtocol == tcp::v6()) acceptor.set_option(boost::asio::ip::v6_only(true), error);
  error.clear();
  acceptor.bind(tcp::endpoint(AProtocol, APort), error);
  if (!error) acceptor.listen(16, error);
  if (error) return false;
  ABoundPort = acceptor.local_endpoint(error).port();
  AListeners.Add(std::move(acceptor));
  return true;
}

// Compares the digests, so that neither the content nor the length of the password shows in the
// time the comparison takes.
bool PasswordsMatch(std::string_view AOffered, std::string_view AExpected) {
  unsigned char offered[SHA512_DIGEST_LENGTH];
  unsigned char expected[SHA512_DIGEST_LENGTH];
  ::SHA512(reinterpret_cast<const unsigned char*>(AOffered.data()), AOffered.size(), offered);
  ::SHA512(reinterpret_cast<const unsigned char*>(AExpected.data()), AExpected.size(), expected);
  return CRYPTO_memcmp(offered, expected, sizeof offered) == 0;
}

// The login's bytes are read and written on the session's pool thread with the stream's own
// synchronous calls: reads never block (the descriptor is polled in between, so that the deadline
// and a stop request are looked at), writes of the few answer bytes may.
bool ReadExactUntil(TSessionStream& AStream, std::string& AOut, std::size_t ACount,
                    std::uint64_t ADeadline, const std::stop_token& AStop) {
  constexpr std::uint64_t kLookEveryMs = 100;
  AOut.clear();
  AOut.reserve(ACount);
  char buffer[16384];
  boost::system::error_code error;
  AStream.Lowest().non_blocking(true, error);
  if (error) return false;
  while (AOut.size() < ACount) {
    if (AStop.stop_requested()) return false;
    const std::uint64_t now = TTickSource::Now();
    if (now >= ADeadline) return false;
    // Inside TLS, bytes already taken from the socket are deciphered before the socket is polled.
    const std::size_t want = std::min(sizeof(buffer), ACount - AOut.size());
    const std::size_t count = AStream.read_some(boost::asio::buffer(buffer, want), error);
    if (!error) {
      AOut.append(buffer, count);
      continue;
    }
    if (error != boost::asio::error::would_block && error != boost::asio::error::interrupted)
      return false;
    pollfd pfd{AStream.Lowest().native_handle(), POLLIN, 0};
    const int rc = ::poll(&pfd, 1, static_cast<int>(std::min(ADeadline - now, kLookEveryMs)));
    if (rc < 0 && errno != EINTR) return false;
  }
  return true;
}

bool WriteAll(TSessionStream& AStream, std::string_view AData) {
  boost::system::error_code error;
  AStream.Lowest().non_blocking(false, error);
  std::size_t done = 0;
  while (!error && done < AData.size())
    done += AStream.write_some(boost::asio::buffer(AData.substr(done)), error);
  return !error;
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

}  // namespace

bool TAdminTcpServer::TUnauthenticatedCounts::TryAdd(const std::string& ASource, std::size_t AMax) {
  std::lock_guard lock(FLocker);
  std::size_t& count = FCounts[ASource];
  if (count >= AMax) return false;
  ++count;
  return true;
}

void TAdminTcpServer::TUnauthenticatedCounts::Remove(const std::string& ASource) {
  std::lock_guard lock(FLocker);
  auto it = FCounts.find(ASource);
  if (it == FCounts.end()) return;
  if (--it->second == 0) FCounts.erase(it);  // the map holds only sources with sessions
}

std::size_t TAdminTcpServer::TUnauthenticatedCounts::Count(const std::string& ASource) {
  std::lock_guard lock(FLocker);
  auto it = FCounts.find(ASource);
  return it == FCounts.end() ? 0 : it->second;
}

std::string TAdminTcpServer::SourceKey(const sockaddr_storage& AAddress) {
  char text[INET6_ADDRSTRLEN] = {};
  if (AAddress.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(AAddress);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return text;
  }
  if (AAddress.ss_family != AF_INET6) return "?";
  in6_addr address = reinterpret_cast<const sockaddr_in6&>(AAddress).sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&address)) {
    ::inet_ntop(AF_INET, &address.s6_addr[12], text, sizeof text);
    return text;
  }
  std::fill(std::begin(address.s6_addr) + 8, std::end(address.s6_addr), 0);
  ::inet_ntop(AF_INET6, &address, text, sizeof text);
  return std::string(text) + "/64";
}

TAdminTcpServer::TAdminTcpServer(TPasswordSource APasswordSource,
                                 TMySettingsProcessorEvent AProcessor, TAdminSessions& ASessions,
                                 std::shared_ptr<TAdminTcpTls> ATls,
                                 std::shared_ptr<TLoginThrottle> AThrottle,
                                 unsigned ALoginTimeoutMs)
    : FConfig(std::make_shared<const TSessionConfig>(
          TSessionConfig{std::move(APasswordSource), std::move(AProcessor), ALoginTimeoutMs,
                         AThrottle ? std::move(AThrottle) : std::make_shared<TLoginThrottle>(),
                         std::make_shared<TUnauthenticatedCounts>()})),
      FSessions(ASessions),
      FTls(std::move(ATls)) {}

TAdminTcpServer::~TAdminTcpServer() { Deactivate(); }

bool TAdminTcpServer::Activate(std::uint16_t APort) {
  Deactivate();
  auto listeners =
      std::make_unique<TListenerThread>([this](int AFd, const sockaddr_storage& APeer,
                                               const std::stop_token&) { Accepted(AFd, APeer); });
  std::uint16_t port4 = 0;
  const bool v4 = OpenListener(*listeners, boost::asio::ip::tcp::v4(), APort, port4);
  // With an ephemeral port the IPv6 listener follows the IPv4 one.
  const std::uint16_t wanted6 = APort != 0 ? APort : port4;
  std::uint16_t port6 = 0;
  const bool v6 =
      wanted6 != 0 && OpenListener(*listeners, boost::asio::ip::tcp::v6(), wanted6, port6);
  if (!v4 && !v6) return false;
  FBoundPort = v4 ? port4 : port6;
  FListeners = std::move(listeners);
  FListeners->Start();
  return true;
}

void TAdminTcpServer::Deactivate() {
  FListeners.reset();
  FBoundPort = 0;
}

void TAdminTcpServer::Accepted(int AFd, const sockaddr_storage& APeer) {
  // A source at its limit is closed before it costs a thread.
  std::string source = SourceKey(APeer);
  if (!FConfig->Unauthenticated->TryAdd(source, kMaxUnauthenticatedPerAddress)) {
    ::close(AFd);
    return;
  }
  SetNoDelay(AFd);
  const std::uint64_t acceptedAt = TTickSource::Now();
  auto release = [config = FConfig, source] { config->Unauthenticated->Remove(source); };
  // The session starts once the connection carries the login in the clear (inside TLS, or a
  // plain login where allowed).
  // The pool's thread owns a duplicate of the descriptor, through which a stop wakes the login.
  FTls->Open(
      AFd, acceptedAt + FConfig->LoginTimeoutMs,
      [config = FConfig, &sessions = FSessions, source, acceptedAt,
       release](TSessionStream ALoginStream) {
        auto stream = std::make_shared<TSessionStream>(std::move(ALoginStream));
        const int poolFd = ::fcntl(stream->Lowest().native_handle(), F_DUPFD_CLOEXEC, 0);
        const bool started =
            poolFd >= 0 && sessions.Start(poolFd, [config, source, acceptedAt, stream](
                                                      int, std::stop_token AStop) {
              ServeConnection(*config, source, *stream, acceptedAt, AStop);
            });
        if (!started) release();
      },
      release);
}

void TAdminTcpServer::ServeConnection(const TSessionConfig& AConfig, const std::string& ASource,
                                      TSessionStream& AStream, std::uint64_t AAcceptedAt,
                                      const std::stop_token& AStop) {
  TUnauthenticatedSlot slot(*AConfig.Unauthenticated, ASource);
  std::optional<std::string> password =
      AConfig.PasswordSource ? AConfig.PasswordSource() : std::nullopt;
  if (!password || password->empty()) return;
  // One deadline for the whole login, however the peer spreads its bytes.
  const std::uint64_t deadline = AAcceptedAt + AConfig.LoginTimeoutMs;
  if (Login(AConfig, ASource, AStream, *password, deadline, AStop) != TLoginResult::Accepted)
    return;
  slot.Release();
  // The stream moves to the administration's context, where its session runs.
  RunInAdminContext(
      [&] { StartAdminSession(std::move(AStream), TFraming::Tcp, AConfig.Processor); });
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

TAdminTcpServer::TLoginResult TAdminTcpServer::Login(
    const TSessionConfig& AConfig, const std::string& ASource, TSessionStream& AStream,
    const std::string& APassword, std::uint64_t ADeadline, const std::stop_token& AStop) {
  std::string field;
  if (!ReadExactUntil(AStream, field, 4, ADeadline, AStop)) return TLoginResult::Dropped;
  if (LoadBigEndian<std::uint32_t>(field) != AdminProtocolId) return TLoginResult::Dropped;
  if (!WriteAll(AStream, BigEndianBytes<std::uint32_t>(AdminProtocolId)))
    return TLoginResult::Dropped;

  if (!ReadExactUntil(AStream, field, 4, ADeadline, AStop)) return TLoginResult::Dropped;
  const auto size = static_cast<std::int32_t>(LoadBigEndian<std::uint32_t>(field));
  // The length is checked before anything is allocated or read for it.
  if (size < 1 || size > kMaxLoginSize) return TLoginResult::Dropped;
  std::string body;
  if (!ReadExactUntil(AStream, body, static_cast<std::size_t>(size), ADeadline, AStop))
    return TLoginResult::Dropped;

  TQvexMessage message;
  if (TMyDefEncryption::DefDecrtyptData(body)) {
    try {
      message.UnSerialize(body);
    } catch (const std::exception&) {
      message.ResetDefault();  // a document that does not convert offers no password
    }
  }
  TLoginThrottle& throttle = *AConfig.Throttle;
  if (!WaitForTurn(throttle, ASource, AStream.Lowest().native_handle(), AStop))
    return TLoginResult::Dropped;
  const bool accepted =
      !message.StringParam.empty() && PasswordsMatch(message.StringParam, APassword);
  if (accepted) throttle.Succeeded(ASource);
  if (!WriteAll(AStream, BigEndianBytes<std::uint32_t>(accepted ? 1 : 0)) || !accepted)
    return TLoginResult::Refused;
  return TLoginResult::Accepted;
}

}  // namespace tarvox
