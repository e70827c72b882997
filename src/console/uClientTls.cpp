#include "uClientTls.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "uAdminTlsIdentity.h"
#include "uTlsBridge.h"

namespace tarvox {

namespace {

constexpr std::chrono::milliseconds kTurn{100};  // how often the handshake looks at termination

}  // namespace

TClientTls::TClientTls() : FContext(boost::asio::ssl::context::tls_client) {
  FContext.set_options(boost::asio::ssl::context::default_workarounds |
                       boost::asio::ssl::context::no_sslv2 | boost::asio::ssl::context::no_sslv3 |
                       boost::asio::ssl::context::no_tlsv1 | boost::asio::ssl::context::no_tlsv1_1);
  // No authority vouches for the server: its key is checked by fingerprint after the handshake,
  // before the login is sent.
  FContext.set_verify_mode(boost::asio::ssl::verify_none);
}

TClientTls::~TClientTls() {
  FIo.stop();
  if (FThread.joinable()) FThread.join();
  if (FPlainFd >= 0) ::close(FPlainFd);
}

std::int64_t TClientTls::Open(int AFd, unsigned ATimeoutMs, const std::atomic<bool>& ATerminated,
                              const TKeyCheck& ACheck) {
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  ::getsockname(AFd, reinterpret_cast<sockaddr*>(&local), &size);
  const int copy = ::fcntl(AFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return kHandshakeFailed;
  auto stream = std::make_unique<TTlsStream>(FIo, FContext);
  boost::system::error_code error;
  stream->lowest_layer().assign(
      local.ss_family == AF_INET6 ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4(), copy,
      error);
  if (error) {
    ::close(copy);
    return kHandshakeFailed;
  }
  bool done = false;
  stream->async_handshake(boost::asio::ssl::stream_base::client,
                          [&](const boost::system::error_code& AError) {
                            error = AError;
                            done = true;
                          });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (!done && !ATerminated.load() && std::chrono::steady_clock::now() < deadline) {
    FIo.run_for(kTurn);
    if (FIo.stopped()) FIo.restart();
  }
  if (!done) {
    stream->lowest_layer().close(error);
    FIo.run_for(kTurn);  // lets the handshake's handler run before the stream goes
    return kHandshakeFailed;
  }
  if (error) return kHandshakeFailed;
  X509* certificate = SSL_get1_peer_certificate(stream->native_handle());
  FFingerprint = PublicKeyFingerprint(certificate);
  X509_free(certificate);
  if (FFingerprint.empty()) return kHandshakeFailed;
  if (const std::int64_t refused = ACheck(FFingerprint); refused != 0) return refused;
  FPlainFd = BridgeTlsToSocketPair(std::move(stream));
  if (FPlainFd < 0) return kHandshakeFailed;
  FIo.restart();
  FThread = std::thread([this] { FIo.run(); });
  return 0;
}

}  // namespace tarvox
