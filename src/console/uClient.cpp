#include "uClient.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <utility>
// utility first: this Boost.Asio uses std::exchange without including it
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "MessageTransport.h"
#include "uAdminTlsIdentity.h"
#include "uByteOrder.h"
#include "uDefEncryption.h"
#include "uProgramPaths.h"
#include "uQXSProtocol.h"

// GCC 12 takes the coroutine frames of this Boost.Asio for a mismatched new and delete, which
// they are not (the frame's own operator new and delete pair up).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tarvox {

namespace asio = boost::asio;
using TSocket = TMessageSession::TSocket;

namespace {

// Guards GDefaultTimings, which is read and replaced as a whole, so a caller gets one consistent
// set of values.
std::mutex GTimingsLock;
TClientTimings GDefaultTimings;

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

QByteArray Bytes(const std::string& AText) {
  return QByteArray(AText.data(), static_cast<qsizetype>(AText.size()));
}

}  // namespace

std::string LocalSettingsSocketPath() {
  if (const char* runDir = std::getenv("TARVOX_RUN_DIR"); runDir != nullptr && *runDir != '\0')
    return (std::filesystem::path(runDir) / kLocalSettingsSocketName).string();
  const auto systemSocket = std::filesystem::path("/run/tarvox-id") / kLocalSettingsSocketName;
  // With the error code, exists reports a folder that cannot be looked into as absent instead of
  // throwing, and the search goes on to the run folder.
  std::error_code error;
  if (std::filesystem::exists(systemSocket, error)) return systemSocket.string();
  return (TProgramPaths::RunDir() / kLocalSettingsSocketName).string();
}

TClientTimings TAdminClient::DefaultTimings() {
  std::lock_guard guard(GTimingsLock);
  return GDefaultTimings;
}

void TAdminClient::SetDefaultTimings(const TClientTimings& ATimings) {
  std::lock_guard guard(GTimingsLock);
  GDefaultTimings = ATimings;
}

// The connection's steps as one coroutine on the client's context. Each step that waits for the
// server has a deadline that closes the socket, which ends the step with an error.
struct TAdminClient::TSteps {
  TAdminClient& Client;
  TSessionStream Stream;  // TLS once OpenTls has wrapped it
  asio::steady_timer Deadline;

  explicit TSteps(TAdminClient& AClient)
      : Client(AClient), Stream(AClient.FContext), Deadline(AClient.FContext) {}

  TSocket& Socket() { return Stream.Lowest(); }

  void Arm(unsigned AMs) {
    Deadline.expires_after(std::chrono::milliseconds(AMs));
    Deadline.async_wait([this](boost::system::error_code AError) {
      boost::system::error_code ignored;
      if (!AError) Socket().close(ignored);
    });
  }

  // Writes AOut, then reads exactly ACount bytes within the read time-out.
  asio::awaitable<std::optional<std::string>> Exchange(std::string AOut, std::size_t ACount) {
    boost::system::error_code error;
    Arm(Client.FTimings.ReadTimeoutMs);
    co_await asio::async_write(Stream, asio::buffer(AOut),
                               asio::redirect_error(asio::use_awaitable, error));
    std::string in(ACount, '\0');
    if (!error)
      co_await asio::async_read(Stream, asio::buffer(in),
                                asio::redirect_error(asio::use_awaitable, error));
    Deadline.cancel();
    if (error) co_return std::nullopt;
    co_return in;
  }

  // The local socket and its opening; the error code when it fails.
  asio::awaitable<std::int64_t> OpenUnixSocket() {
    const TAdminEndpoint& target = Client.FTarget;
    const std::string path =
        target.SocketPath.empty() ? LocalSettingsSocketPath() : target.SocketPath;
    if (path.size() >= sizeof(sockaddr_un::sun_path)) co_return kClientNotFound;
    boost::system::error_code error;
    Socket().open(asio::generic::stream_protocol(AF_UNIX, 0), error);
    if (error) co_return kClientNotFound;
    co_await Socket().async_connect(
        asio::generic::stream_protocol::endpoint(asio::local::stream_protocol::endpoint(path)),
        asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return PipeErrorCode(error.value());
    const std::string opening = LittleEndianBytes<std::uint32_t>(AdminProtocolId);
    const auto echo = co_await Exchange(opening, 4);
    co_return echo == opening ? kClientNoError : -3;
  }

  // The TCP connection, its opening and the login; the error code when it fails.
  asio::awaitable<std::int64_t> OpenTcp() {
    const TAdminEndpoint& target = Client.FTarget;
    boost::system::error_code error;
    asio::ip::tcp::resolver resolver(Client.FContext);
    const auto found = co_await resolver.async_resolve(
        target.UseIPv6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), target.Host,
        std::to_string(target.Port & 0xFFFF), asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return -3;
    bool connected = false;
    for (const auto& entry : found) {
      const asio::ip::tcp::endpoint endpoint = entry.endpoint();
      boost::system::error_code ignored;
      Socket().close(ignored);
      Socket().open(asio::generic::stream_protocol(endpoint.protocol().family(), IPPROTO_TCP),
                    error);
      if (error) continue;
      Arm(Client.FTimings.ConnectTimeoutMs);
      co_await Socket().async_connect(asio::generic::stream_protocol::endpoint(endpoint),
                                      asio::redirect_error(asio::use_awaitable, error));
      Deadline.cancel();
      if (!error && Socket().is_open()) {
        connected = true;
        break;
      }
    }
    if (!connected) co_return -3;
    Socket().set_option(asio::ip::tcp::no_delay(true), error);
    if (const std::int64_t tls = co_await OpenTls(); tls != kClientNoError) co_return tls;
    const std::string opening = BigEndianBytes<std::uint32_t>(AdminProtocolId);
    if (co_await Exchange(opening, 4) != opening) co_return -3;
    TQvexMessage login(AdminLogin);
    login.StringParam = target.Password;
    std::string packet = login.Serialize();
    TMyDefEncryption::DefEncrtyptData(packet);
    const auto answer = co_await Exchange(
        BigEndianBytes<std::uint32_t>(static_cast<std::uint32_t>(packet.size())) + packet, 4);
    if (!answer) co_return -3;
    co_return LoadBigEndian<std::uint32_t>(*answer) == 1 ? kClientNoError : kClientAccessDenied;
  }

  // TLS on the connected socket and the check of the server's key; then the login and the
  // session run inside TLS. The error code when it fails.
  asio::awaitable<std::int64_t> OpenTls() {
    boost::system::error_code error;
    Stream.UpgradeToTls(Client.FTlsContext);
    Arm(Client.FTimings.ReadTimeoutMs);
    co_await Stream.Tls()->async_handshake(asio::ssl::stream_base::client,
                                           asio::redirect_error(asio::use_awaitable, error));
    Deadline.cancel();
    if (error || Client.FClosed) co_return kClientTlsFailed;
    X509* certificate = SSL_get1_peer_certificate(Stream.Tls()->native_handle());
    const std::string fingerprint = PublicKeyFingerprint(certificate);
    X509_free(certificate);
    if (fingerprint.empty()) co_return kClientTlsFailed;
    {
      std::lock_guard lock(Client.FFingerprintLock);
      Client.FServerFingerprint = fingerprint;
    }
    const std::int64_t trust =
        Client.ServerKeyCheck ? Client.ServerKeyCheck(fingerprint) : kClientKeyNotTrusted;
    co_return trust;
  }

  asio::awaitable<void> Run() {
    const bool local = Client.FTarget.UseUnixSocket;
    std::int64_t error = local ? co_await OpenUnixSocket() : co_await OpenTcp();
    if (Client.FClosed) error = kClientNoError;
    if (error != kClientNoError) {
      // A refused opening or a failed connection counts as 0, as the console has always shown;
      // what TLS and the server's key decided is told as such.
      const bool told =
          error == kClientTlsFailed || error == kClientKeyChanged || error == kClientKeyNotTrusted;
      Client.Ended(error < 0 && !told ? kClientNoError : error);
      co_return;
    }
    if (Client.FClosed) {
      Client.Ended(kClientNoError);
      co_return;
    }
    auto session = std::make_shared<TMessageSession>(std::move(Stream),
                                                     local ? TFraming::UnixSocket : TFraming::Tcp);
    TAdminClient& client = Client;
    session->OnRecord = [&client](std::uint32_t ACode, std::string& AData) {
      if (client.OnRecord) client.OnRecord(ACode, AData);
    };
    session->OnEnd = [&client](int) { client.Ended(kClientNoError); };
    Client.FSession = session;
    session->Start();
    if (Client.OnConnected) Client.OnConnected();
  }
};

TAdminClient::TAdminClient(TAdminEndpoint ATarget, TClientTimings ATimings)
    : FTarget(std::move(ATarget)), FTimings(ATimings), FTlsContext(asio::ssl::context::tls_client) {
  FTlsContext.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                          asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                          asio::ssl::context::no_tlsv1_1);
  // No authority vouches for the server's self-signed certificate: its key is checked by
  // fingerprint after the handshake, before the login is sent.
  FTlsContext.set_verify_mode(asio::ssl::verify_none);
}

TAdminClient::~TAdminClient() { Stop(); }

void TAdminClient::Stop() {
  Close();
  if (FThread.joinable()) FThread.join();
}

void TAdminClient::Start() {
  if (FThread.joinable()) return;
  auto steps = std::make_shared<TSteps>(*this);
  FSteps = steps;
  asio::co_spawn(
      FContext, [steps]() -> asio::awaitable<void> { co_await steps->Run(); }, asio::detached);
  FThread = std::thread([this] {
    try {
      FContext.run();
    } catch (const std::exception&) {
      // A failure of the session ends it like a broken connection.
    }
    Ended(kClientNoError);
  });
}

void TAdminClient::Send(std::uint32_t ACode, std::string_view AData) {
  asio::post(FContext, [this, ACode, data = std::string(AData)] {
    if (FSession) FSession->Send(ACode, data);
  });
}

void TAdminClient::Close() {
  FClosing.store(true);
  asio::post(FContext, [this] {
    FClosed = true;
    if (FSession) {
      FSession->Close();
      return;
    }
    // Still connecting: the step under way ends with an error.
    if (auto steps = FSteps.lock()) {
      boost::system::error_code ignored;
      steps->Socket().close(ignored);
      steps->Deadline.cancel();
    }
  });
}

void TAdminClient::Ended(std::int64_t AErrorCode) {
  if (FEnded) return;
  FEnded = true;
  std::int64_t expected = kClientNoError;
  FErrorCode.compare_exchange_strong(expected, AErrorCode);
  FSession.reset();
  if (OnEnded) OnEnded(FErrorCode.load());
}

TAdminConnection::TAdminConnection(TAdminEndpoint ATarget, QObject* AParent)
    : QObject(AParent), FClient(std::move(ATarget), TAdminClient::DefaultTimings()) {
  qRegisterMetaType<TChannelListPtr>();
  FClient.OnConnected = [this] { RunOnOwnerThread([this] { emit ConnectSuccess(); }); };
  FClient.OnRecord = [this](std::uint32_t ACode, std::string& AData) { Deliver(ACode, AData); };
  FClient.OnEnded = [this](std::int64_t) { RunOnOwnerThread([this] { emit Ended(); }); };
}

// The client's thread is gone before the object is: no signal leaves it half destroyed, and what
// the inbox has not yet signalled goes with it.
TAdminConnection::~TAdminConnection() { FClient.Stop(); }

void TAdminConnection::Deliver(std::uint32_t ACode, const std::string& APayload) {
  // A document the server should never send is dropped; the windows keep what they show.
  try {
    switch (ACode) {
      case AdminGetIdleList:
      case AdminGetActiveList:
        if (TChannelListPtr list = admin::ReadChannelList(APayload)) {
          if (ACode == AdminGetIdleList)
            RunOnOwnerThread([this, list] { emit IdleListArrived(list); });
          else
            RunOnOwnerThread([this, list] { emit ActiveListArrived(list); });
        }
        break;
      case AdminGetConfig:
        if (admin::Decode<admin::TDocument>(APayload))
          RunOnOwnerThread(
              [this, document = Bytes(APayload)] { emit ServerSettingsArrived(document); });
        break;
      case AdminGetNodeName:
        if (auto answer = admin::Decode<admin::TNodeName>(APayload))
          RunOnOwnerThread(
              [this, name = QString::fromStdString(answer->Name)] { emit NodeNameArrived(name); });
        break;
      case AdminGetAddressBooks:
        RunOnOwnerThread(
            [this, document = Bytes(APayload)] { emit AddressBooksArrived(document); });
        break;
      case AdminAddressBooksChanged:
        RunOnOwnerThread([this] { emit AddressBooksChanged(); });
        break;
      default:
        break;
    }
  } catch (const std::exception&) {
  }
}

}  // namespace tarvox
