#pragma once
// TLS of the administration TCP port. A connection is told apart by its first byte: a TLS
// handshake record starts with 0x16, the plain login with the protocol number's high byte (0).
// A TLS connection is handshaken, and its stream then carries the login and the commands; the
// plain login is served only when the operations settings allow it (admin_tcp_plain_login, for
// older consoles).
//
// Everything waits asynchronously on the administration's io_context, so a slow handshake costs
// a socket and no thread. The object outlives listener replacements, and each connection still
// opening holds it.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "MessageTransport.h"
#include "uAdminTlsIdentity.h"

namespace tarvox {

class TAdminTcpTls : public std::enable_shared_from_this<TAdminTcpTls> {
 public:
  // Loads the key and certificate of AFiles; without them (AError says why) TLS connections are
  // closed, and only the plain login may be served. Made with std::make_shared.
  TAdminTcpTls(const TAdminTlsFiles& AFiles, std::string& AError);
  TAdminTcpTls(const TAdminTcpTls&) = delete;
  TAdminTcpTls& operator=(const TAdminTcpTls&) = delete;

  // "SHA256:..." of the key in use; empty without one.
  const std::string& Fingerprint() const { return FFingerprint; }
  void SetPlainLoginAllowed(bool AAllowed) { FPlainLogin.store(AAllowed); }
  bool PlainLoginAllowed() const { return FPlainLogin.load(); }

  // Takes AFd: waits for its first byte, then hands AOnReady (on the administration's context)
  // the stream that carries the login (TLS after its handshake, or the plain socket for an
  // allowed plain login). AOnDropped instead when the peer is refused, goes, or has not come so
  // far by ADeadline (on TTickSource, looked at every kLookEvery).
  void Open(int AFd, std::uint64_t ADeadline, std::function<void(TSessionStream AStream)> AOnReady,
            std::function<void()> AOnDropped);

  static constexpr std::chrono::milliseconds kLookEvery{100};
  // Connections before their login may wait here at once (beyond: closed at accept); each address
  // holds at most its share of them (TAdminTcpServer).
  static constexpr std::size_t kMaxOpenings = 256;

 private:
  std::optional<boost::asio::ssl::context> FContext;
  std::string FFingerprint;
  std::atomic<bool> FPlainLogin{false};
  std::shared_ptr<std::atomic<std::size_t>> FOpenings =
      std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace tarvox
