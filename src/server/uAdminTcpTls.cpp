#include "uAdminTcpTls.h"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>

#include "uTickSource.h"
#include "uTlsBridge.h"

namespace tarvox {

namespace {

using boost::asio::ip::tcp;
using TErrorCode = boost::system::error_code;

constexpr unsigned char kTlsHandshakeRecord = 0x16;

// One connection from its accept until its login may start.
class TOpening : public std::enable_shared_from_this<TOpening> {
 public:
  TOpening(boost::asio::io_context& AIo, boost::asio::ssl::context* AContext,
           const std::atomic<bool>& APlainLogin, std::function<void(int)> AOnReady,
           std::function<void()> AOnDropped)
      : FSocket(AIo),
        FTimer(AIo),
        FContext(AContext),
        FPlainLogin(APlainLogin),
        FOnReady(std::move(AOnReady)),
        FOnDropped(std::move(AOnDropped)) {}
  ~TOpening() {
    if (!FDone) FOnDropped();
  }

  void Start(int AFd, std::uint64_t ADeadline) {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    ::getsockname(AFd, reinterpret_cast<sockaddr*>(&local), &size);
    TErrorCode error;
    FSocket.assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), AFd, error);
    if (error) {
      ::close(AFd);
      return;
    }
    FDeadline = ADeadline;
    WatchDeadline();
    FSocket.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this()](const TErrorCode& AError) {
                         if (!AError) self->FirstByte();
                       });
  }

 private:
  void WatchDeadline() {
    FTimer.expires_after(TAdminTcpTls::kLookEvery);
    FTimer.async_wait([self = shared_from_this()](const TErrorCode& AError) {
      if (AError) return;
      if (TTickSource::Now() >= self->FDeadline) return self->Close();
      self->WatchDeadline();
    });
  }

  void FirstByte() {
    unsigned char byte = 0;
    const ssize_t n = ::recv(FSocket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n != 1) return Close();
    if (byte != kTlsHandshakeRecord) {
      if (!FPlainLogin.load()) return Close();
      return Ready(FSocket.release());
    }
    if (!FContext) return Close();
    FTls = std::make_unique<TTlsStream>(std::move(FSocket), *FContext);
    FTls->async_handshake(boost::asio::ssl::stream_base::server,
                          [self = shared_from_this()](const TErrorCode& AError) {
                            if (AError) return self->Close();
                            self->Ready(BridgeTlsToSocketPair(std::move(self->FTls)));
                          });
  }

  void Ready(int AFd) {
    FTimer.cancel();
    if (AFd < 0) return;
    FDone = true;
    FOnReady(AFd);
  }

  void Close() {
    TErrorCode ignored;
    FTimer.cancel();
    if (FTls) {
      FTls->lowest_layer().close(ignored);
    } else {
      FSocket.close(ignored);
    }
  }

  tcp::socket FSocket;
  std::unique_ptr<TTlsStream> FTls;
  boost::asio::steady_timer FTimer;
  boost::asio::ssl::context* const FContext;
  const std::atomic<bool>& FPlainLogin;
  std::function<void(int)> FOnReady;
  std::function<void()> FOnDropped;
  bool FDone = false;
  std::uint64_t FDeadline = 0;
};

}  // namespace

TAdminTcpTls::TAdminTcpTls(const TAdminTlsFiles& AFiles, std::string& AError) {
  try {
    boost::asio::ssl::context context(boost::asio::ssl::context::tls_server);
    context.set_options(boost::asio::ssl::context::default_workarounds |
                        boost::asio::ssl::context::no_sslv2 | boost::asio::ssl::context::no_sslv3 |
                        boost::asio::ssl::context::no_tlsv1 |
                        boost::asio::ssl::context::no_tlsv1_1);
    context.use_certificate_chain_file(AFiles.Certificate.string());
    context.use_private_key_file(AFiles.Key.string(), boost::asio::ssl::context::pem);
    if (SSL_CTX_check_private_key(context.native_handle()) != 1)
      throw std::runtime_error("the key does not belong to the certificate");
    FFingerprint = PublicKeyFingerprint(SSL_CTX_get0_certificate(context.native_handle()));
    FContext.emplace(std::move(context));
  } catch (const std::exception& error) {
    AError = "TLS of the administration port unavailable (" + AFiles.Certificate.string() + ", " +
             AFiles.Key.string() + "): " + error.what();
  }
  FWork.emplace(FIo.get_executor());
  FThread = std::thread([this] { FIo.run(); });
}

TAdminTcpTls::~TAdminTcpTls() {
  FIo.stop();
  FThread.join();
}

void TAdminTcpTls::Open(int AFd, std::uint64_t ADeadline, std::function<void(int AFd)> AOnReady,
                        std::function<void()> AOnDropped) {
  if (FOpenings->fetch_add(1) >= kMaxOpenings) {
    FOpenings->fetch_sub(1);
    ::close(AFd);
    AOnDropped();
    return;
  }
  // The count is given back when the opening ends, whichever way.
  auto release = [openings = FOpenings](auto& ACallback) {
    return [openings, callback = std::move(ACallback)](auto... AArguments) {
      openings->fetch_sub(1);
      callback(AArguments...);
    };
  };
  boost::asio::post(FIo, [this, AFd, ADeadline, ready = release(AOnReady),
                          dropped = release(AOnDropped)]() mutable {
    std::make_shared<TOpening>(FIo, FContext ? &*FContext : nullptr, FPlainLogin, std::move(ready),
                               std::move(dropped))
        ->Start(AFd, ADeadline);
  });
}

}  // namespace tarvox
