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
#include <utility>
// utility first: this Boost.Asio uses std::exchange without including it
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "ExceptionLogFilter.h"
#include "uByteOrder.h"
#include "uDefEncryption.h"
#include "uQXSProtocol.h"
#include "uTickSource.h"

namespace tarvox {

namespace {

// Turns off Nagle's algorithm, so that the 4-byte login answers are not held back to be joined
// with later data.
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
  // Lets the port be bound again while old connections on it are still in TIME_WAIT. A failed
  // option does not stop the listener; open, bind and listen decide that.
  acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  acceptor.set_option(tcp::no_delay(true), error);
  // Its own socket beside the IPv4 one, as two bindings on the same port.
  if (AProtocol == tcp::v6()) acceptor.set_option(boost::asio::ip::v6_only(true), error);
  error.clear();
  acceptor.bind(tcp::endpoint(AProtocol, APort), error);
  if (!error) acceptor.listen(16, error);
  if (error) return false;
  // Read back from the socket because with APort 0 the system picks the port.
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
  // An ordinary memcmp may stop at the first difference; this one takes the same time wherever the
  // digests differ.
  return CRYPTO_memcmp(offered, expected, sizeof offered) == 0;
}

// Takes a source out of the count of connections without login when the login phase ends.
class TUnauthenticatedSlot {
 public:
  // Takes over a place that TryAdd has already counted; it adds none itself.
  TUnauthenticatedSlot(TAdminTcpServer::TUnauthenticatedCounts& ACounts, std::string ASource)
      : FCounts(ACounts), FSource(std::move(ASource)) {}
  ~TUnauthenticatedSlot() { Release(); }
  TUnauthenticatedSlot(const TUnauthenticatedSlot&) = delete;
  TUnauthenticatedSlot& operator=(const TUnauthenticatedSlot&) = delete;
  // May be called more than once: after the early release on login the destructor finds FHeld
  // false and does not subtract again.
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
  // Looked up and raised under one lock, so two connections cannot both take the last place. After
  // a false result nothing was added, and Remove must not be called.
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
  // Uses find rather than [], so that asking about a source does not add it to the map.
  return it == FCounts.end() ? 0 : it->second;
}

// Builds the text under which connections and login attempts of one source are counted together.
std::string TAdminTcpServer::SourceKey(const sockaddr_storage& AAddress) {
  char text[INET6_ADDRSTRLEN] = {};
  if (AAddress.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(AAddress);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return text;
  }
  if (AAddress.ss_family != AF_INET6) return "?";
  in6_addr address = reinterpret_cast<const sockaddr_in6&>(AAddress).sin6_addr;
  // An IPv4 peer seen through an IPv6 socket has its address in the last 4 of the 16 bytes. It
  // gets the plain IPv4 key, so that both ways in share one count.
  if (IN6_IS_ADDR_V4MAPPED(&address)) {
    ::inet_ntop(AF_INET, &address.s6_addr[12], text, sizeof text);
    return text;
  }
  // Zeroes bytes 8 to 15, leaving the 64-bit network prefix. One host can usually pick any address
  // within its /64, and with a key for each address it would have a fresh count every time.
  std::fill(std::begin(address.s6_addr) + 8, std::end(address.s6_addr), 0);
  ::inet_ntop(AF_INET6, &address, text, sizeof text);
  return std::string(text) + "/64";
}

TAdminTcpServer::TAdminTcpServer(TPasswordSource APasswordSource,
                                 TMySettingsProcessorEvent AProcessor,
                                 std::shared_ptr<TAdminTcpLogins> ALogins,
                                 std::shared_ptr<TAdminTcpTls> ATls,
                                 std::shared_ptr<TLoginThrottle> AThrottle,
                                 unsigned ALoginTimeoutMs)
    : FConfig(std::make_shared<const TSessionConfig>(
          TSessionConfig{std::move(APasswordSource), std::move(AProcessor), ALoginTimeoutMs,
                         AThrottle ? std::move(AThrottle) : std::make_shared<TLoginThrottle>(),
                         std::make_shared<TUnauthenticatedCounts>()})),
      FLogins(std::move(ALogins)),
      FTls(std::move(ATls)) {}

// The accept callback holds this, so the listeners must be gone before the members are.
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
  // One address family is enough, which lets the server run on a host without the other.
  if (!v4 && !v6) return false;
  FBoundPort = v4 ? port4 : port6;
  FListeners = std::move(listeners);
  FListeners->Start();
  return true;
}

void TAdminTcpServer::Deactivate() {
  // Ends the listeners alone; sessions already started belong to FSessions and go on.
  FListeners.reset();
  FBoundPort = 0;
}

void TAdminTcpServer::Accepted(int AFd, const sockaddr_storage& APeer) {
  // A source at its limit is closed before it costs anything more.
  std::string source = SourceKey(APeer);
  if (!FConfig->Unauthenticated->TryAdd(source, kMaxUnauthenticatedPerAddress)) {
    ::close(AFd);
    return;
  }
  SetNoDelay(AFd);
  const std::uint64_t acceptedAt = TTickSource::Now();
  auto release = [config = FConfig, source] { config->Unauthenticated->Remove(source); };
  // The login starts once the connection carries it in the clear (inside TLS, or a plain login
  // where allowed).
  FTls->Open(
      AFd, acceptedAt + FConfig->LoginTimeoutMs,
      [config = FConfig, logins = FLogins, source, acceptedAt](TSessionStream AStream) {
        logins->Start(config, source, std::move(AStream), acceptedAt);
      },
      release);
}

// One login: the protocol number and its echo, the enciphered login message, the throttle's turn
// and the answer. Each read waits asynchronously; a timer that looks at the tick source every
// kLookEvery closes the stream once the login's deadline has passed, which ends the read.
struct TAdminTcpLogins::TLogin : std::enable_shared_from_this<TLogin> {
  static constexpr std::chrono::milliseconds kLookEvery{100};

  TLogin(std::shared_ptr<TAdminTcpLogins> ALogins,
         std::shared_ptr<const TAdminTcpServer::TSessionConfig> AConfig, std::string ASource,
         TSessionStream AStream, std::uint64_t ADeadline)
      : Logins(std::move(ALogins)),
        Config(std::move(AConfig)),
        Slot(*Config->Unauthenticated, ASource),
        Source(std::move(ASource)),
        Stream(std::move(AStream)),
        Deadline(ADeadline),
        Watch(Stream.get_executor()),
        Pause(Stream.get_executor()) {
    Logins->FLogins.insert(this);
    ++Logins->FCount;
  }
  ~TLogin() {
    Logins->FLogins.erase(this);
    --Logins->FCount;
  }

  void Close() {
    Closed = true;
    Watch.cancel();
    Pause.cancel();
    Stream.Close();
  }

  void WatchDeadline() {
    Watch.expires_after(kLookEvery);
    Watch.async_wait([self = shared_from_this()](boost::system::error_code AError) {
      if (AError || !self->Reading) return;
      if (TTickSource::Now() >= self->Deadline) return self->Stream.Close();
      self->WatchDeadline();
    });
  }

  boost::asio::awaitable<bool> ReadExact(std::string& AOut, std::size_t ACount) {
    AOut.assign(ACount, '\0');
    boost::system::error_code error;
    co_await boost::asio::async_read(
        Stream, boost::asio::buffer(AOut),
        boost::asio::redirect_error(boost::asio::use_awaitable, error));
    co_return !error && !Closed;
  }

  boost::asio::awaitable<bool> WriteAll(std::string AData) {
    boost::system::error_code error;
    co_await boost::asio::async_write(
        Stream, boost::asio::buffer(AData),
        boost::asio::redirect_error(boost::asio::use_awaitable, error));
    co_return !error && !Closed;
  }

  // Waits for the source's turn to have its attempt evaluated; false when the peer went or the
  // login was closed meanwhile (bytes the peer sends do not end the wait).
  boost::asio::awaitable<bool> WaitForTurn() {
    TLoginThrottle& throttle = *Config->Throttle;
    while (true) {
      // An admitted attempt counts as failed until Succeeded says otherwise.
      const std::uint64_t wait = throttle.Attempt(Source, TTickSource::Now());
      if (wait == 0) co_return true;
      Pause.expires_after(std::min(std::chrono::milliseconds(wait), kLookEvery));
      boost::system::error_code error;
      co_await Pause.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, error));
      if (Closed) co_return false;
      pollfd pfd{Stream.Lowest().native_handle(), POLLRDHUP, 0};
      if (::poll(&pfd, 1, 0) != 0) co_return false;
    }
  }

  enum class TResult { Dropped, Refused, Accepted };

  boost::asio::awaitable<TResult> Login(const std::string& APassword) {
    WatchDeadline();
    std::string field;
    if (!co_await ReadExact(field, 4)) co_return TResult::Dropped;
    if (LoadBigEndian<std::uint32_t>(field) != AdminProtocolId) co_return TResult::Dropped;
    if (!co_await WriteAll(BigEndianBytes<std::uint32_t>(AdminProtocolId)))
      co_return TResult::Dropped;

    if (!co_await ReadExact(field, 4)) co_return TResult::Dropped;
    const auto size = static_cast<std::int32_t>(LoadBigEndian<std::uint32_t>(field));
    // The length is checked before anything is allocated or read for it.
    if (size < 1 || size > TAdminTcpServer::kMaxLoginSize) co_return TResult::Dropped;
    std::string body;
    if (!co_await ReadExact(body, static_cast<std::size_t>(size))) co_return TResult::Dropped;
    // The deadline bounds the login's bytes, not the throttle's wait.
    Reading = false;
    Watch.cancel();

    TQvexMessage message;
    if (TMyDefEncryption::DefDecrtyptData(body)) {
      try {
        message.UnSerialize(body);
      } catch (const std::exception&) {
        message.ResetDefault();  // a document that does not convert offers no password
      }
    }
    if (!co_await WaitForTurn()) co_return TResult::Dropped;
    const bool accepted =
        !message.StringParam.empty() && PasswordsMatch(message.StringParam, APassword);
    if (accepted) Config->Throttle->Succeeded(Source);
    const bool answered = co_await WriteAll(BigEndianBytes<std::uint32_t>(accepted ? 1 : 0));
    co_return answered&& accepted ? TResult::Accepted : TResult::Refused;
  }

  boost::asio::awaitable<void> Run() {
    std::optional<std::string> password;
    if (!Closed && Config->PasswordSource) password = Config->PasswordSource();
    // No co_await inside the condition: this GCC runs a co_await on the right of && even when
    // the left is false.
    bool accepted = false;
    if (password && !password->empty() && !Closed) {
      const TResult result = co_await Login(*password);
      accepted = result == TResult::Accepted && !Closed;
    }
    Reading = false;
    Watch.cancel();
    if (!accepted) {
      Stream.Close();
      co_return;
    }
    Slot.Release();
    StartAdminSession(std::move(Stream), TFraming::Tcp, Config->Processor);
  }

  const std::shared_ptr<TAdminTcpLogins> Logins;
  const std::shared_ptr<const TAdminTcpServer::TSessionConfig> Config;
  TUnauthenticatedSlot Slot;
  const std::string Source;
  TSessionStream Stream;
  const std::uint64_t Deadline;
  boost::asio::steady_timer Watch;  // the deadline
  boost::asio::steady_timer Pause;  // the throttle's wait
  bool Reading = true;
  bool Closed = false;
};

void TAdminTcpLogins::Start(std::shared_ptr<const TAdminTcpServer::TSessionConfig> AConfig,
                            std::string ASource, TSessionStream AStream,
                            std::uint64_t AAcceptedAt) {
  const std::uint64_t deadline = AAcceptedAt + AConfig->LoginTimeoutMs;
  auto login = std::make_shared<TLogin>(shared_from_this(), std::move(AConfig), std::move(ASource),
                                        std::move(AStream), deadline);
  login->Closed = FClosed;
  boost::asio::co_spawn(
      login->Stream.get_executor(),
      [login]() -> boost::asio::awaitable<void> { co_await login->Run(); },
      [](const std::exception_ptr& AError) {
        if (AError) ExceptionLogFilter(AError, "administration login");
      });
}

void TAdminTcpLogins::CloseAll() {
  RunInAdminContext([this] {
    FClosed = true;
    for (TLogin* login : FLogins) login->Close();
  });
}

}  // namespace tarvox
