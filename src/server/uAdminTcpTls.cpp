#include "uAdminTcpTls.h"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "uAdminSessions.h"
#include "uTickSource.h"

namespace tarvox {

namespace {

using TErrorCode = boost::system::error_code;

constexpr unsigned char kTlsHandshakeRecord = 0x16;

// One connection from its accept until its login may start.
class TOpening : public std::enable_shared_from_this<TOpening> {
 public:
  TOpening(std::shared_ptr<const TAdminTcpTls> ATls, boost::asio::ssl::context* AContext,
           TStreamSocket ASocket, std::function<void(TSessionStream)> AOnReady,
           std::function<void()> AOnDropped)
      : FStream(std::move(ASocket)),
        FTimer(AdminContext()),
        FTls(std::move(ATls)),
        FContext(AContext),
        FOnReady(std::move(AOnReady)),
        FOnDropped(std::move(AOnDropped)) {}
  ~TOpening() {
    if (!FDone) FOnDropped();
  }

  void Start(std::uint64_t ADeadline) {
    FDeadline = ADeadline;
    WatchDeadline();
    FStream.Lowest().async_wait(TStreamSocket::wait_read,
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
    const ssize_t n = ::recv(FStream.Lowest().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n != 1) return Close();
    if (byte != kTlsHandshakeRecord) {
      if (!FTls->PlainLoginAllowed()) return Close();
      return Ready();
    }
    if (!FContext) return Close();
    FStream.UpgradeToTls(*FContext);
    FStream.Tls()->async_handshake(boost::asio::ssl::stream_base::server,
                                   [self = shared_from_this()](const TErrorCode& AError) {
                                     if (AError) return self->Close();
                                     self->Ready();
                                   });
  }

  void Ready() {
    FTimer.cancel();
    FDone = true;
    FOnReady(std::move(FStream));
  }

  void Close() {
    FTimer.cancel();
    FStream.Close();
  }

  TSessionStream FStream;
  boost::asio::steady_timer FTimer;
  const std::shared_ptr<const TAdminTcpTls> FTls;  // holds the TLS context below
  boost::asio::ssl::context* const FContext;
  std::function<void(TSessionStream)> FOnReady;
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
}

void TAdminTcpTls::Open(int AFd, std::uint64_t ADeadline,
                        std::function<void(TSessionStream AStream)> AOnReady,
                        std::function<void()> AOnDropped) {
  if (FOpenings->fetch_add(1) >= kMaxOpenings) {
    FOpenings->fetch_sub(1);
    ::close(AFd);
    AOnDropped();
    return;
  }
  // The count is given back when the opening ends, whichever way.
  auto release = [openings = FOpenings](auto& ACallback) {
    return [openings, callback = std::move(ACallback)](auto&&... AArguments) {
      openings->fetch_sub(1);
      callback(std::forward<decltype(AArguments)>(AArguments)...);
    };
  };
  boost::asio::post(
      AdminContext(), [self = shared_from_this(), AFd, ADeadline, ready = release(AOnReady),
                       dropped = release(AOnDropped)]() mutable {
        boost::asio::ssl::context* context = self->FContext ? &*self->FContext : nullptr;
        std::optional<TStreamSocket> socket;
        try {
          socket.emplace(TMessageSession::Adopt(AdminContext(), TFraming::Tcp, AFd));
        } catch (const boost::system::system_error&) {  // the descriptor could not be watched
          ::close(AFd);
          dropped();
          return;
        }
        std::make_shared<TOpening>(std::move(self), context, std::move(*socket), std::move(ready),
                                   std::move(dropped))
            ->Start(ADeadline);
      });
}

}  // namespace tarvox
