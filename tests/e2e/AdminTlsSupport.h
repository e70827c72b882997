#pragma once
// What the administration TLS tests need beside the real server: a console's TLS end that a plain
// simulated console reaches on a local port (it handshakes with the server and checks nothing:
// the console's key check has tests of its own), and a recorder between a console and the server
// that keeps what the console sent, as a listener on the network would.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace tarvox::e2e {

// Plain connections to Port() leave as TLS to 127.0.0.1:ATarget, one at a time.
class TTlsConsoleEnd {
 public:
  explicit TTlsConsoleEnd(std::uint16_t ATarget);
  ~TTlsConsoleEnd();
  std::uint16_t Port() const { return FPort; }

 private:
  void Accept();
  std::uint16_t FTarget;
  boost::asio::io_context FIo;
  boost::asio::ssl::context FContext{boost::asio::ssl::context::tls_client};
  boost::asio::ip::tcp::acceptor FAcceptor{FIo};
  std::uint16_t FPort = 0;
  std::thread FThread;
};

// Connections to Port() are relayed to 127.0.0.1:ATarget both ways; the bytes from the
// connecting side are kept, in order, as each read brought them.
class TRecordingRelay {
 public:
  explicit TRecordingRelay(std::uint16_t ATarget);
  ~TRecordingRelay();
  std::uint16_t Port() const { return FPort; }
  // What the connecting side sent, one entry per read.
  std::vector<std::string> Sent();

 private:
  void Accept();
  std::uint16_t FTarget;
  boost::asio::io_context FIo;
  boost::asio::ip::tcp::acceptor FAcceptor{FIo};
  std::uint16_t FPort = 0;
  std::mutex FLock;
  std::vector<std::string> FSent;
  std::thread FThread;
};

}  // namespace tarvox::e2e
