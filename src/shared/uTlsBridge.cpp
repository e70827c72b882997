#include "uTlsBridge.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>

namespace tarvox {

namespace {

using TErrorCode = boost::system::error_code;
using TLocalSocket = boost::asio::local::stream_protocol::socket;

class TBridge : public std::enable_shared_from_this<TBridge> {
 public:
  TBridge(std::unique_ptr<TTlsStream> AStream, TLocalSocket ALocal)
      : FTls(std::move(AStream)), FLocal(std::move(ALocal)) {}

  void Start() {
    Pump(*FTls, FLocal, FFromTls);
    Pump(FLocal, *FTls, FToTls);
  }

 private:
  using TBuffer = std::array<char, 16384>;

  // Reads what AFrom has and writes it whole to ATo, again and again.
  template <typename TFrom, typename TTo>
  void Pump(TFrom& AFrom, TTo& ATo, TBuffer& ABuffer) {
    AFrom.async_read_some(
        boost::asio::buffer(ABuffer), [self = shared_from_this(), &AFrom, &ATo, &ABuffer](
                                          const TErrorCode& AError, std::size_t ASize) {
          if (AError) return self->Close();
          boost::asio::async_write(
              ATo, boost::asio::buffer(ABuffer.data(), ASize),
              [self, &AFrom, &ATo, &ABuffer](const TErrorCode& AWriteError, std::size_t) {
                if (AWriteError) return self->Close();
                self->Pump(AFrom, ATo, ABuffer);
              });
        });
  }

  void Close() {
    TErrorCode ignored;
    FTls->lowest_layer().close(ignored);
    FLocal.close(ignored);
  }

  std::unique_ptr<TTlsStream> FTls;
  TLocalSocket FLocal;
  TBuffer FFromTls{};
  TBuffer FToTls{};
};

}  // namespace

int BridgeTlsToSocketPair(std::unique_ptr<TTlsStream> AStream) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    TErrorCode ignored;
    AStream->lowest_layer().close(ignored);
    return -1;
  }
  TLocalSocket local(AStream->get_executor());
  TErrorCode error;
  local.assign(boost::asio::local::stream_protocol(), pair[0], error);
  if (error) {
    ::close(pair[0]);
    ::close(pair[1]);
    AStream->lowest_layer().close(error);
    return -1;
  }
  std::make_shared<TBridge>(std::move(AStream), std::move(local))->Start();
  return pair[1];
}

}  // namespace tarvox
