#include "uMetricsExporter.h"

#include <prometheus/text_serializer.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace tarvox {

namespace {

using boost::asio::ip::tcp;
using TErrorCode = boost::system::error_code;

// Pause after an accept that failed (out of descriptors, say), so the loop does not spin.
constexpr std::chrono::milliseconds kAcceptRetry{100};

std::string Response(std::string_view AStatus, std::string_view AContentType,
                     std::string_view ABody) {
  std::string text = "HTTP/1.1 ";
  text += AStatus;
  text += "\r\nContent-Type: ";
  text += AContentType;
  text += "\r\nContent-Length: " + std::to_string(ABody.size());
  text += "\r\nConnection: close\r\n\r\n";
  text += ABody;
  return text;
}

std::string Plain(std::string_view AStatus) {
  return Response(AStatus, "text/plain; charset=utf-8", std::string(AStatus) + "\n");
}

}  // namespace

struct TMetricsExporter::TState {
  TOptions Options;
  std::shared_ptr<prometheus::Collectable> Metrics;

  std::mutex Lock;
  std::vector<TAddressRange> Allowed;                       // under Lock
  std::unordered_map<std::string, std::size_t> PerAddress;  // under Lock

  // Declared after what sessions touch: the context's destructor destroys the sessions still
  // waiting in it.
  boost::asio::io_context Context;
  tcp::acceptor Acceptor{Context};
  boost::asio::steady_timer AcceptRetry{Context};
  std::vector<std::thread> Threads;

  bool Admit(const std::string& ASource);
  void Leave(const std::string& ASource);
  void Accept();
  std::string Answer(std::string_view ARequest) const;
};

namespace {

// One connection: the request within the deadline, the answer, then closed.
class TSession : public std::enable_shared_from_this<TSession> {
 public:
  TSession(TMetricsExporter::TState& AState, tcp::socket ASocket, std::string ASource)
      : FState(AState),
        FSocket(std::move(ASocket)),
        FTimer(FSocket.get_executor()),
        FSource(std::move(ASource)) {}
  ~TSession() { FState.Leave(FSource); }

  void Start() {
    auto self = shared_from_this();
    Deadline(FState.Options.RequestTimeout);
    boost::asio::async_read_until(
        FSocket, boost::asio::dynamic_buffer(FRequest, TMetricsExporter::kMaxRequestSize),
        "\r\n\r\n", [self](const TErrorCode& AError, std::size_t ASize) {
          if (AError == boost::asio::error::not_found) {
            self->Reply(Plain("431 Request Header Fields Too Large"));
          } else if (!AError) {
            self->Reply(self->FState.Answer(std::string_view(self->FRequest).substr(0, ASize)));
          } else {
            self->Close();
          }
        });
  }

 private:
  void Deadline(std::chrono::milliseconds ATimeout) {
    FTimer.expires_after(ATimeout);
    FTimer.async_wait([self = shared_from_this()](const TErrorCode& AError) {
      if (!AError) self->Close();
    });
  }

  void Reply(std::string AText) {
    FAnswer = std::move(AText);
    Deadline(TMetricsExporter::kWriteTimeout);
    boost::asio::async_write(FSocket, boost::asio::buffer(FAnswer),
                             [self = shared_from_this()](const TErrorCode&, std::size_t) {
                               TErrorCode ignored;
                               self->FSocket.shutdown(tcp::socket::shutdown_send, ignored);
                               self->Close();
                             });
  }

  void Close() {
    TErrorCode ignored;
    FTimer.cancel();
    FSocket.close(ignored);
  }

  TMetricsExporter::TState& FState;
  tcp::socket FSocket;
  boost::asio::steady_timer FTimer;
  const std::string FSource;
  std::string FRequest;
  std::string FAnswer;
};

}  // namespace

bool TMetricsExporter::TState::Admit(const std::string& ASource) {
  static const TAddressRange loopback = *TAddressRange::Parse("127.0.0.0/8");
  std::lock_guard lock(Lock);
  const bool allowed =
      Allowed.empty()
          ? loopback.Contains(ASource)
          : std::any_of(Allowed.begin(), Allowed.end(),
                        [&](const TAddressRange& ARange) { return ARange.Contains(ASource); });
  if (!allowed) return false;
  std::size_t& count = PerAddress[ASource];
  if (count >= Options.MaxConnectionsPerAddress) {
    if (count == 0) PerAddress.erase(ASource);
    return false;
  }
  ++count;
  return true;
}

void TMetricsExporter::TState::Leave(const std::string& ASource) {
  std::lock_guard lock(Lock);
  auto it = PerAddress.find(ASource);
  if (it != PerAddress.end() && --it->second == 0) PerAddress.erase(it);
}

void TMetricsExporter::TState::Accept() {
  Acceptor.async_accept(
      boost::asio::make_strand(Context), [this](const TErrorCode& AError, tcp::socket ASocket) {
        if (AError == boost::asio::error::operation_aborted) return;
        if (AError) {
          AcceptRetry.expires_after(kAcceptRetry);
          AcceptRetry.async_wait([this](const TErrorCode& AWaitError) {
            if (!AWaitError) Accept();
          });
          return;
        }
        TErrorCode error;
        const auto peer = ASocket.remote_endpoint(error);
        std::string source = error ? std::string() : peer.address().to_string();
        // Refused sources are closed before anything of theirs is read.
        if (!source.empty() && Admit(source)) {
          std::make_shared<TSession>(*this, std::move(ASocket), std::move(source))->Start();
        }
        Accept();
      });
}

std::string TMetricsExporter::TState::Answer(std::string_view ARequest) const {
  const std::string_view line = ARequest.substr(0, ARequest.find("\r\n"));
  const auto methodEnd = line.find(' ');
  const auto targetEnd = line.find(' ', methodEnd + 1);
  if (methodEnd == std::string_view::npos || targetEnd == std::string_view::npos)
    return Plain("400 Bad Request");
  if (line.substr(0, methodEnd) != "GET") return Plain("405 Method Not Allowed");
  std::string_view target = line.substr(methodEnd + 1, targetEnd - methodEnd - 1);
  target = target.substr(0, target.find('?'));
  if (target != "/metrics") return Plain("404 Not Found");
  return Response("200 OK", "text/plain; version=0.0.4; charset=utf-8",
                  prometheus::TextSerializer().Serialize(Metrics->Collect()));
}

std::unique_ptr<TMetricsExporter> TMetricsExporter::Start(
    const TOptions& AOptions, std::shared_ptr<prometheus::Collectable> AMetrics,
    std::string& AError) {
  const std::string endpoint = AOptions.Address + ":" + std::to_string(AOptions.Port);
  auto state = std::make_shared<TState>();
  state->Options = AOptions;
  state->Allowed = AOptions.AllowedSources;
  state->Metrics = std::move(AMetrics);
  TErrorCode error;
  const auto address = boost::asio::ip::make_address_v4(AOptions.Address, error);
  if (!error) state->Acceptor.open(tcp::v4(), error);
  if (!error) state->Acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) state->Acceptor.bind(tcp::endpoint(address, AOptions.Port), error);
  if (!error) state->Acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
  if (error) {
    AError = "Unable to serve metrics on " + endpoint + ": " + error.message();
    return nullptr;
  }
  state->Accept();
  for (int i = 0; i < kThreads; ++i) {
    state->Threads.emplace_back([&context = state->Context] { context.run(); });
  }
  return std::unique_ptr<TMetricsExporter>(new TMetricsExporter(std::move(state)));
}

TMetricsExporter::TMetricsExporter(std::shared_ptr<TState> AState) : FState(std::move(AState)) {}

TMetricsExporter::~TMetricsExporter() {
  FState->Context.stop();
  for (std::thread& thread : FState->Threads) thread.join();
}

std::uint16_t TMetricsExporter::Port() const {
  TErrorCode error;
  return FState->Acceptor.local_endpoint(error).port();
}

const std::string& TMetricsExporter::Address() const { return FState->Options.Address; }

void TMetricsExporter::SetAllowedSources(std::vector<TAddressRange> ASources) {
  std::lock_guard lock(FState->Lock);
  FState->Allowed = std::move(ASources);
}

}  // namespace tarvox
