#pragma once
// TLS of the administration TCP port. A connection is told apart by its first byte: a TLS
// handshake record starts with 0x16, the plain login with the protocol number's high byte (0).
// A TLS connection is handshaken and bridged to a socket pair (uTlsBridge), whose plain end then
// carries the login and the commands as before; the plain login is served only when the
// operations settings allow it (admin_tcp_plain_login, for older consoles).
//
// Everything waits asynchronously on one io_context of its own, run by one thread, so a slow
// handshake costs a socket and no thread. The object outlives listener replacements: logged-in
// consoles keep their bridges while the listener is replaced.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "uAdminTlsIdentity.h"

namespace tarvox {

class TAdminTcpTls {
 public:
  // Loads the key and certificate of AFiles; without them (AError says why) TLS connections are
  // closed, and only the plain login may be served.
  TAdminTcpTls(const TAdminTlsFiles& AFiles, std::string& AError);
  ~TAdminTcpTls();  // closes every handshake and bridge, joins the thread
  TAdminTcpTls(const TAdminTcpTls&) = delete;
  TAdminTcpTls& operator=(const TAdminTcpTls&) = delete;

  // "SHA256:..." of the key in use; empty without one.
  const std::string& Fingerprint() const { return FFingerprint; }
  void SetPlainLoginAllowed(bool AAllowed) { FPlainLogin.store(AAllowed); }
  bool PlainLoginAllowed() const { return FPlainLogin.load(); }

  // Takes AFd: waits for its first byte, then hands AOnReady (on this object's thread) the
  // descriptor that carries the login in the clear (the socket pair's end for TLS, AFd itself for
  // an allowed plain login). AOnDropped instead when the peer is refused, goes, or has not come
  // so far by ADeadline (on TTickSource, looked at every kLookEvery).
  void Open(int AFd, std::uint64_t ADeadline, std::function<void(int AFd)> AOnReady,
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
  boost::asio::io_context FIo;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> FWork;
  std::thread FThread;
};

}  // namespace tarvox
