#include "AdminTlsSupport.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <memory>

namespace tarvox::e2e {

namespace {

using boost::asio::ip::tcp;
using TErrorCode = boost::system::error_code;
using TTls = boost::asio::ssl::stream<tcp::socket>;

tcp::endpoint Loopback(std::uint16_t APort) {
  return {boost::asio::ip::make_address_v4("127.0.0.1"), APort};
}

std::uint16_t Listen(tcp::acceptor& AAcceptor) {
  AAcceptor.open(tcp::v4());
  AAcceptor.bind(Loopback(0));
  AAcceptor.listen();
  return AAcceptor.local_endpoint().port();
}

// The end of what one side sends, passed on to the other.
void EndSending(tcp::socket& ASocket) {
  TErrorCode ignored;
  ASocket.shutdown(tcp::socket::shutdown_send, ignored);
}
void EndSending(TTls& AStream) { EndSending(AStream.next_layer()); }

// Copies AFrom to ATo until either side ends; ARecord sees every piece.
template <typename TFrom, typename TTo, typename TRecord>
void Copy(std::shared_ptr<TFrom> AFrom, std::shared_ptr<TTo> ATo, TRecord ARecord) {
  auto buffer = std::make_shared<std::array<char, 16384>>();
  AFrom->async_read_some(
      boost::asio::buffer(*buffer), [=](const TErrorCode& AError, std::size_t ASize) {
        if (AError) {
          EndSending(*ATo);
          return;
        }
        ARecord(std::string(buffer->data(), ASize));
        boost::asio::async_write(*ATo, boost::asio::buffer(buffer->data(), ASize),
                                 [=](const TErrorCode& AWriteError, std::size_t) {
                                   if (!AWriteError) Copy(AFrom, ATo, ARecord);
                                 });
      });
}

}  // namespace

TTlsConsoleEnd::TTlsConsoleEnd(std::uint16_t ATarget) : FTarget(ATarget) {
  FContext.set_verify_mode(boost::asio::ssl::verify_none);
  FPort = Listen(FAcceptor);
  Accept();
  FThread = std::thread([this] { FIo.run(); });
}

TTlsConsoleEnd::~TTlsConsoleEnd() {
  FIo.stop();
  FThread.join();
}

void TTlsConsoleEnd::Accept() {
  FAcceptor.async_accept([this](const TErrorCode& AError, tcp::socket APlain) {
    if (AError) return;
    auto plain = std::make_shared<tcp::socket>(std::move(APlain));
    auto tls = std::make_shared<TTls>(FIo, FContext);
    TErrorCode error;
    tls->lowest_layer().connect(Loopback(FTarget), error);
    if (!error) tls->handshake(boost::asio::ssl::stream_base::client, error);
    if (!error) {
      // The TLS stream's plain bytes are relayed to the simulated console's connection.
      Copy(plain, tls, [](const std::string&) {});
      Copy(tls, plain, [](const std::string&) {});
    }
    Accept();
  });
}

TRecordingRelay::TRecordingRelay(std::uint16_t ATarget) : FTarget(ATarget) {
  FPort = Listen(FAcceptor);
  Accept();
  FThread = std::thread([this] { FIo.run(); });
}

TRecordingRelay::~TRecordingRelay() {
  FIo.stop();
  FThread.join();
}

std::vector<std::string> TRecordingRelay::Sent() {
  std::lock_guard lock(FLock);
  return FSent;
}

void TRecordingRelay::Accept() {
  FAcceptor.async_accept([this](const TErrorCode& AError, tcp::socket AClient) {
    if (AError) return;
    auto client = std::make_shared<tcp::socket>(std::move(AClient));
    auto server = std::make_shared<tcp::socket>(FIo);
    TErrorCode error;
    server->connect(Loopback(FTarget), error);
    if (!error) {
      Copy(client, server, [this](const std::string& APiece) {
        std::lock_guard lock(FLock);
        FSent.push_back(APiece);
      });
      Copy(server, client, [](const std::string&) {});
    }
    Accept();
  });
}

}  // namespace tarvox::e2e
