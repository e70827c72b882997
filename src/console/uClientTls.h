#pragma once
// The console's side of the administration port's TLS: the handshake on a connected socket, the
// server's key checked before anything of the login is sent, then the plain bytes bridged to a
// socket pair (uTlsBridge) by a thread of the connection's own, so that the login and the message
// transport read and write a descriptor as over the local socket.
//
// The server's certificate is self-signed: it is trusted by the fingerprint of its public key,
// as SSH trusts a host key, not by a certificate authority.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <functional>
#include <string>
#include <thread>

namespace tarvox {

class TClientTls {
 public:
  // Decides on the server's key fingerprint ("SHA256:..."): 0 to go on, else the error code the
  // session ends with.
  using TKeyCheck = std::function<std::int64_t(const std::string& AFingerprint)>;
  static constexpr std::int64_t kHandshakeFailed = -1;

  TClientTls();
  ~TClientTls();  // closes the connection and joins the thread
  TClientTls(const TClientTls&) = delete;
  TClientTls& operator=(const TClientTls&) = delete;

  // Handshakes on a copy of AFd (the caller keeps AFd) within ATimeoutMs, looking at ATerminated,
  // and asks ACheck. 0 with PlainFd() set, kHandshakeFailed, or ACheck's code.
  std::int64_t Open(int AFd, unsigned ATimeoutMs, const std::atomic<bool>& ATerminated,
                    const TKeyCheck& ACheck);
  // The plain end of the bridge (owned by this object), -1 before a successful Open.
  int PlainFd() const { return FPlainFd; }
  // The fingerprint the server showed in the handshake; empty before it.
  const std::string& Fingerprint() const { return FFingerprint; }

 private:
  boost::asio::io_context FIo;
  boost::asio::ssl::context FContext;
  std::string FFingerprint;
  int FPlainFd = -1;
  std::thread FThread;
};

}  // namespace tarvox
