#pragma once
// The listeners of one local channel on an io_context of their own, run by one thread, as the
// relay runs its sockets: the administration port's two and each local socket. Each listener
// waits for readiness with async_wait and then accepts with accept4, so accepted descriptors are
// close-on-exec from the start and come with the peer's address. Accepted connections leave as
// plain descriptors for their sessions, which own them from then on.
//
// Stop asks the stop token first (a handler that reads from a peer ends its wait), then stops the
// context and joins the thread; the listeners close with the object.
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <functional>
#include <list>
#include <stop_token>
#include <thread>

namespace tarvox {

class TListenerThread {
 public:
  // Runs on the listener thread for each accepted connection (close-on-exec), which it owns.
  using TOnAccept =
      std::function<void(int AFd, const sockaddr_storage& APeer, const std::stop_token& AStop)>;

  explicit TListenerThread(TOnAccept AOnAccept) : FOnAccept(std::move(AOnAccept)) {}
  ~TListenerThread() { Stop(); }
  TListenerThread(const TListenerThread&) = delete;
  TListenerThread& operator=(const TListenerThread&) = delete;

  // The context that listeners added here must be made on.
  boost::asio::io_context& Context() { return FContext; }
  // Takes a listening acceptor (made on Context()); call before Start.
  void Add(boost::asio::ip::tcp::acceptor AAcceptor);
  void Add(boost::asio::local::stream_protocol::acceptor AAcceptor);
  // Starts waiting on every listener added.
  void Start();
  void Stop();

 private:
  template <class TAcceptor>
  void WaitForPeer(TAcceptor& AAcceptor);

  const TOnAccept FOnAccept;
  std::stop_source FStop;
  boost::asio::io_context FContext;
  std::list<boost::asio::ip::tcp::acceptor> FTcpAcceptors;
  std::list<boost::asio::local::stream_protocol::acceptor> FLocalAcceptors;
  std::thread FThread;
};

}  // namespace tarvox
