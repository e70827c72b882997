/*
 * Accepts connections for several listeners on one thread. Each wait that fires drains the pending
 * connections into FOnAccept and then arms the next wait, until Stop ends the cycle and joins the
 * thread.
 */
#include "uListenerThread.h"

#include <boost/asio/socket_base.hpp>
#include <cerrno>

namespace tarvox {

void TListenerThread::Add(boost::asio::ip::tcp::acceptor AAcceptor) {
  // WaitForPeer accepts until accept4 fails; on a blocking socket the last call would hang the
  // thread and starve the other listeners.
  AAcceptor.non_blocking(true);
  FTcpAcceptors.push_back(std::move(AAcceptor));
}

void TListenerThread::Add(boost::asio::local::stream_protocol::acceptor AAcceptor) {
  AAcceptor.non_blocking(true);
  FLocalAcceptors.push_back(std::move(AAcceptor));
}

void TListenerThread::Start() {
  // The waits come before run(), which returns at once when the context has no work.
  for (auto& acceptor : FTcpAcceptors) WaitForPeer(acceptor);
  for (auto& acceptor : FLocalAcceptors) WaitForPeer(acceptor);
  FThread = std::thread([this] { FContext.run(); });
}

void TListenerThread::Stop() {
  FStop.request_stop();
  FContext.stop();
  if (FThread.joinable()) FThread.join();
}

template <class TAcceptor>
void TListenerThread::WaitForPeer(TAcceptor& AAcceptor) {
  // The handler keeps a reference to the acceptor, which stays valid because list elements do not
  // move.
  AAcceptor.async_wait(TAcceptor::wait_read, [this, &AAcceptor](boost::system::error_code AError) {
    if (AError == boost::asio::error::operation_aborted || FStop.stop_requested()) return;
    // Every connection waiting now is taken; out of descriptors and the like, the listener
    // stays and waits again.
    while (!AError && !FStop.stop_requested()) {
      sockaddr_storage peer{};
      socklen_t peerLength = sizeof(peer);
      const int fd = ::accept4(AAcceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer),
                               &peerLength, SOCK_CLOEXEC);
      if (fd < 0) break;
      FOnAccept(fd, peer, FStop.get_token());
    }
    WaitForPeer(AAcceptor);
  });
}

}  // namespace tarvox
