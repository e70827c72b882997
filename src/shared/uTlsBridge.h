#pragma once
// Carries a TLS connection's plain bytes to one end of a local socket pair, both ways, on the
// stream's io_context: the other end is a plain stream socket for code that reads and writes a
// descriptor (the message transport, the administration login). No thread of its own: the pumps
// wait asynchronously. When either side closes or fails, both are closed.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <memory>

namespace tarvox {

using TTlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// Takes AStream (its handshake done) and returns the plain end of the pair (close-on-exec,
// blocking), owned by the caller; -1 when no pair could be made (AStream is then closed).
int BridgeTlsToSocketPair(std::unique_ptr<TTlsStream> AStream);

}  // namespace tarvox
