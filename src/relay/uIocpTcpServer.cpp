#include "uIocpTcpServer.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <csignal>

#include "uIocpPools.h"
#include "uLogCore.h"
#include "uTickSource.h"

namespace tarvox {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// How often a listener out of descriptors looks again.
constexpr unsigned kAcceptRetryMs = 200;
// Listeners of one port, on as many I/O threads: enough to accept (or refuse) a storm.
constexpr std::size_t kListenersPerPort = 4;

bool OutOfDescriptors(const boost::system::error_code& AError) {
  return AError == asio::error::no_descriptors || AError.value() == ENFILE ||
         AError == asio::error::no_buffer_space || AError == asio::error::no_memory;
}

}  // namespace

struct TSimpleIocpTcpServer::TListener {
  explicit TListener(asio::io_context& AIo) : Acceptor(AIo), Retry(AIo) {}
  tcp::acceptor Acceptor;
  asio::steady_timer Retry;
};

TSimpleIocpTcpServer::TSimpleIocpTcpServer(int AThreadCount)
    : FPool(std::make_shared<TIocpConnectionPool>()) {
  int count = AThreadCount;
  if (count <= 0) count = 2 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // A context per thread: a context shared by several threads wakes them all in turn for each
  // event, which costs latency and hand-offs; here each thread waits on its own descriptors.
  for (int i = 0; i < count; ++i) {
    FContexts.push_back(std::make_unique<asio::io_context>(1));
    FWork.push_back(asio::make_work_guard(*FContexts.back()));
  }
  for (auto& context : FContexts) {
    FThreads.emplace_back([io = context.get()] {
      // A splice into a socket whose peer has gone raises SIGPIPE (unlike send, it cannot be
      // told not to); blocked here, the call fails with EPIPE and the connection is closed.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      io->run();
    });
  }
}

TSimpleIocpTcpServer::~TSimpleIocpTcpServer() { Stop(); }

void TSimpleIocpTcpServer::SetConnectionClass(TConnectionFactory AFactory) {
  FPool->SetFactory(std::move(AFactory));
}

namespace {

using TReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// An acceptor on AEndpoint that shares the port with the others of its port (SO_REUSEPORT), open,
// bound and listening; false with nothing left open on failure.
bool OpenAcceptor(tcp::acceptor& AAcceptor, const tcp::endpoint& AEndpoint) {
  boost::system::error_code ec;
  AAcceptor.open(AEndpoint.protocol(), ec);
  if (!ec) AAcceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  // An IPv6 listener takes IPv6 alone, so one on 0.0.0.0 may share its port.
  if (!ec && AEndpoint.address().is_v6()) AAcceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) AAcceptor.set_option(TReusePort(true), ec);
  if (!ec) AAcceptor.bind(AEndpoint, ec);
  if (!ec) AAcceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) return true;
  boost::system::error_code ignored;
  AAcceptor.close(ignored);
  return false;
}

// True when no other socket holds AEndpoint: a listener without SO_REUSEPORT can take it. The
// trial socket is a plain one, never registered with an I/O context: a socket registered with a
// running epoll may be held there for a moment after it is closed, and then the port is still
// taken when the real listeners bind it just after.
bool PortFree(const tcp::endpoint& AEndpoint) {
  const int fd =
      ::socket(AEndpoint.address().is_v6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  bool free = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == 0;
  if (free && AEndpoint.address().is_v6())
    free = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one)) == 0;
  // Listening too: a port held by listeners is only seen as taken by another listen.
  free = free && ::bind(fd, AEndpoint.data(), static_cast<socklen_t>(AEndpoint.size())) == 0 &&
         ::listen(fd, 1) == 0;
  ::close(fd);
  return free;
}

}  // namespace

std::uint16_t TSimpleIocpTcpServer::Listen(const std::string& AAddress, std::uint16_t APort,
                                           int AAcceptCount) {
  if (FStopped.load()) return 0;
  boost::system::error_code ec;
  auto address = asio::ip::make_address(AAddress, ec);
  if (ec) return 0;
  tcp::endpoint endpoint(address, APort);
  if (!SharePorts && APort != 0) {
    // The listeners below share the port among themselves; a port another program holds must
    // still be refused, as a single listener would be.
    if (!PortFree(endpoint)) return 0;
  }
  // Listeners on several I/O threads: the kernel spreads new connections over them, so a storm
  // of connections is accepted (and refused) by several threads rather than one.
  const std::size_t count = std::min(FContexts.size(), kListenersPerPort);
  std::vector<std::shared_ptr<TListener>> listeners;
  for (std::size_t i = 0; i < count; ++i) {
    auto listener = std::make_shared<TListener>(*FContexts[i * FContexts.size() / count]);
    if (!OpenAcceptor(listener->Acceptor, endpoint)) break;
    if (endpoint.port() == 0) endpoint.port(listener->Acceptor.local_endpoint(ec).port());
    if (ec) break;
    listeners.push_back(std::move(listener));
  }
  if (listeners.size() != count) {
    for (auto& listener : listeners) listener->Acceptor.close(ec);
    return 0;
  }
  {
    std::lock_guard lock(FLock);
    FListeners.insert(FListeners.end(), listeners.begin(), listeners.end());
  }
  for (auto& listener : listeners) {
    for (int i = 0; i < std::max(1, AAcceptCount); ++i) Accept(listener);
  }
  return endpoint.port();
}

void TSimpleIocpTcpServer::Accept(const std::shared_ptr<TListener>& AListener) {
  // The new socket belongs to the listener's context, so an accept still pending holds no socket
  // of another context (the contexts may then go in any order); OnAccepted hands it on.
  AListener->Acceptor.async_accept(
      [this, AListener](const boost::system::error_code& e, tcp::socket ASocket) {
        OnAccept(AListener, e, std::move(ASocket));
      });
}

void TSimpleIocpTcpServer::OnAccept(const std::shared_ptr<TListener>& AListener,
                                    const boost::system::error_code& AError, tcp::socket ASocket) {
  if (AError == asio::error::operation_aborted || AError == asio::error::bad_descriptor ||
      FStopped.load()) {
    return;
  }
  if (OutOfDescriptors(AError)) {
    PauseAccepting(AListener, AError.message());
    return;
  }
  if (AError) {  // the peer gave up while queued, and the like
    Accept(AListener);
    return;
  }
  const auto zone = FBudget.ZoneFor(FOpenSockets.load());
  boost::system::error_code ec;
  if (zone == TDescriptorBudget::TZone::Full) {
    ASocket.close(ec);
    PauseAccepting(AListener, "the descriptors' last reserve is reached");
    return;
  }
  const auto remote = ASocket.remote_endpoint(ec);
  if (ec) {
    // The peer reset the connection while it waited in the backlog: there is no one to serve, and
    // without an address it would be charged to a shared empty one (a storm that closes at once
    // meets a busy server with many of these).
    ASocket.close(ec);
    Accept(AListener);
    return;
  }
  std::string peerIP = AddressText(remote.address());
  if (OnAccepting && !OnAccepting(peerIP)) {
    ASocket.close(ec);
  } else {
    OnAccepted(std::move(ASocket), std::move(peerIP), zone == TDescriptorBudget::TZone::Reserve);
  }
  Accept(AListener);
}

void TSimpleIocpTcpServer::PauseAccepting(const std::shared_ptr<TListener>& AListener,
                                          const std::string& AWhy) {
  if (!FAcceptPaused.exchange(true)) {
    TMyLogCore::Log("Relay ports stop accepting for now (" + AWhy +
                    "): " + std::to_string(FOpenSockets.load()) +
                    " connections open; accepting resumes when descriptors free up.");
  }
  AListener->Retry.expires_after(std::chrono::milliseconds(kAcceptRetryMs));
  AListener->Retry.async_wait([this, AListener](const boost::system::error_code& e) {
    if (e || FStopped.load()) return;
    ResumeAccepting(AListener);
  });
}

void TSimpleIocpTcpServer::ResumeAccepting(const std::shared_ptr<TListener>& AListener) {
  if (FBudget.ZoneFor(FOpenSockets.load()) == TDescriptorBudget::TZone::Full) {
    PauseAccepting(AListener, {});
    return;
  }
  if (FAcceptPaused.exchange(false)) {
    TMyLogCore::Log("Relay ports accept again: " + std::to_string(FOpenSockets.load()) +
                    " connections open.");
  }
  Accept(AListener);
}

asio::io_context& TSimpleIocpTcpServer::NextContext() {
  return *FContexts[FNextContext.fetch_add(1) % FContexts.size()];
}

void TSimpleIocpTcpServer::OnAccepted(tcp::socket ASocket, std::string APeerIP, bool AFromReserve) {
  // The connection goes to the next thread in turn: the descriptor leaves the listener's event
  // loop and joins that thread's, in a socket of the kit's own type.
  auto& context = NextContext();
  boost::system::error_code ec;
  const auto protocol = ASocket.local_endpoint(ec).protocol();
  const auto descriptor = ec ? -1 : ASocket.release(ec);
  if (ec) {
    ASocket.close(ec);
    return;
  }
  TKitSocket socket(context.get_executor());
  socket.assign(protocol, descriptor, ec);
  if (ec) {
    ::close(descriptor);
    return;
  }
  ++FOpenSockets;
  auto connection = FPool->Acquire();
  connection->Attach(this, context, std::move(socket), std::move(APeerIP), AFromReserve);
  connection->Initialize();
  {
    std::lock_guard lock(FLock);
    AddActiveLocked(connection);
  }
  // The connected event and the first read run on the connection's thread, before any data.
  asio::post(context, [this, connection] {
    if (OnClientConnected) OnClientConnected(connection);
    if (!connection->FClosed.load()) {
      connection->ReadNowOrWait();
    } else {
      connection->CloseOnOwnThread();
    }
  });
}

void TSimpleIocpTcpServer::Dropped(TIocpSocketConnection* AConnection) {
  auto keep = AConnection->shared_from_this();
  if (OnClientDisconnected) OnClientDisconnected(keep);
  keep->FRemoved = true;
  keep->FFinalized = true;
  std::lock_guard lock(FLock);
  RemoveActiveLocked(*keep);
  if (FActive.empty()) FAllDropped.notify_all();
}

void TSimpleIocpTcpServer::AddActiveLocked(
    const std::shared_ptr<TIocpSocketConnection>& AConnection) {
  if (AConnection->FActiveIndex != TIocpSocketConnection::kNotActive) return;
  AConnection->FActiveIndex = static_cast<std::uint32_t>(FActive.size());
  FActive.push_back(AConnection);
}

void TSimpleIocpTcpServer::RemoveActiveLocked(TIocpSocketConnection& AConnection) {
  const std::uint32_t index = AConnection.FActiveIndex;
  if (index == TIocpSocketConnection::kNotActive) return;  // dropped already
  AConnection.FActiveIndex = TIocpSocketConnection::kNotActive;
  if (index + 1 != FActive.size()) {
    FActive[index] = std::move(FActive.back());
    FActive[index]->FActiveIndex = index;
  }
  FActive.pop_back();
}

void TSimpleIocpTcpServer::DisconnectIdleConnections() {
  ++FDisconnectIdleCalls;
  if (Timeout == 0) return;
  const auto now = TTickSource::Now();
  std::vector<std::shared_ptr<TIocpSocketConnection>> stale;
  {
    std::lock_guard lock(FLock);
    for (const auto& connection : FActive) {
      if (now - connection->LastTick() > Timeout) stale.push_back(connection);
    }
  }
  for (const auto& connection : stale) connection->Disconnect();
}

std::size_t TSimpleIocpTcpServer::ClientCount() const {
  std::lock_guard lock(FLock);
  return FActive.size();
}

void TSimpleIocpTcpServer::Stop() {
  if (FStopped.exchange(true)) return;
  std::vector<std::shared_ptr<TIocpSocketConnection>> active;
  {
    std::lock_guard lock(FLock);
    for (auto& listener : FListeners) {
      boost::system::error_code ec;
      listener->Acceptor.close(ec);
    }
    active.assign(FActive.begin(), FActive.end());
  }
  for (auto& connection : active) connection->CloseSoon();
  active.clear();
  for (auto& work : FWork) work.reset();
  // Give the disconnects a moment to run (until the last connection is dropped), then stop
  // whatever is still queued.
  {
    std::unique_lock lock(FLock);
    FAllDropped.wait_for(lock, std::chrono::seconds(2), [this] { return FActive.empty(); });
  }
  for (auto& context : FContexts) context->stop();
  for (auto& thread : FThreads) {
    if (thread.joinable()) thread.join();
  }
  {
    std::lock_guard lock(FLock);
    for (auto& connection : FActive) connection->FActiveIndex = TIocpSocketConnection::kNotActive;
    FActive.clear();
    FListeners.clear();
  }
  FPool->DropSockets();
}

}  // namespace tarvox
