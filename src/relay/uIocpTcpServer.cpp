#include "uIocpTcpServer.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "uTickSource.h"

namespace tarvox {

namespace asio = boost::asio;
using asio::ip::tcp;

bool RaiseOpenFilesLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur == limit.rlim_max) return true;
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

namespace {

// Bytes read per readiness wake-up; the buffer belongs to the I/O thread, not the connection.
constexpr std::size_t kReadChunk = 128 * 1024;
// Blocks gathered into one write (writev takes at most 1024 pieces).
constexpr std::size_t kMaxGather = 256;
// Reads in a row before the connection yields its thread to others.
constexpr int kReadsPerWake = 4;
// Free write blocks kept for reuse by the whole kit (4 MiB).
constexpr std::size_t kBlockPoolSize = 1024;

char* ThreadReadBuffer() {
  thread_local std::unique_ptr<char[]> buffer(new char[kReadChunk]);
  return buffer.get();
}

}  // namespace

// Write blocks are filled on the thread that sends and freed on the socket's I/O thread, so one
// shared pool serves better than caches per thread, which would fill on one side only.
class TIocpBlockPool {
 public:
  using TBlock = TIocpSocketConnection::TBlock;

  static TBlock* Alloc() {
    auto& pool = Instance();
    {
      std::lock_guard lock(pool.FLock);
      if (!pool.FFree.empty()) {
        TBlock* block = pool.FFree.back();
        pool.FFree.pop_back();
        block->Size = 0;
        block->Next = nullptr;
        return block;
      }
    }
    return new TBlock;
  }

  static void Free(TBlock* ABlock) {
    auto& pool = Instance();
    {
      std::lock_guard lock(pool.FLock);
      if (pool.FFree.size() < kBlockPoolSize) {
        pool.FFree.push_back(ABlock);
        return;
      }
    }
    delete ABlock;
  }

  ~TIocpBlockPool() {
    for (auto* block : FFree) delete block;
  }

 private:
  static TIocpBlockPool& Instance() {
    static TIocpBlockPool pool;
    return pool;
  }

  std::mutex FLock;
  std::vector<TBlock*> FFree;
};

// The free objects of one kit. Objects go back here when their last reference is dropped.
class TIocpConnectionPool : public std::enable_shared_from_this<TIocpConnectionPool> {
 public:
  void SetFactory(TSimpleIocpTcpServer::TConnectionFactory AFactory) {
    std::lock_guard lock(FLock);
    FFactory = std::move(AFactory);
  }

  std::shared_ptr<TIocpSocketConnection> Acquire() {
    TIocpSocketConnection* object = nullptr;
    {
      std::lock_guard lock(FLock);
      if (!FFree.empty()) {
        object = FFree.back();
        FFree.pop_back();
      } else {
        auto made = FFactory ? FFactory() : std::make_unique<TIocpSocketConnection>();
        object = made.release();
        FAll.push_back(object);
      }
    }
    std::weak_ptr<TIocpConnectionPool> pool = shared_from_this();
    return std::shared_ptr<TIocpSocketConnection>(object, [pool](TIocpSocketConnection* AObject) {
      AObject->Finalize();
      if (auto owner = pool.lock()) {
        owner->Release(AObject);
      } else {
        delete AObject;
      }
    });
  }

  // After the I/O threads have stopped: no socket may outlive the io_context.
  void DropSockets() {
    std::lock_guard lock(FLock);
    for (auto* object : FAll) object->FSocket.reset();
  }

  ~TIocpConnectionPool() {
    for (auto* object : FFree) delete object;
  }

 private:
  void Release(TIocpSocketConnection* AObject) {
    std::lock_guard lock(FLock);
    FFree.push_back(AObject);
  }

  std::mutex FLock;
  TSimpleIocpTcpServer::TConnectionFactory FFactory;
  std::vector<TIocpSocketConnection*> FFree;
  std::vector<TIocpSocketConnection*> FAll;  // every object made, free or in use
};

// ---------------------------------------------------------------------------------------------
// TIocpSocketConnection

TIocpSocketConnection::TIocpSocketConnection() = default;

TIocpSocketConnection::~TIocpSocketConnection() { FreeQueue(); }

void TIocpSocketConnection::Initialize() {}

void TIocpSocketConnection::Finalize() {
  std::lock_guard lock(FWriteLock);
  FreeQueue();
  FWriting = false;
}

void TIocpSocketConnection::FreeQueue() {
  while (FQueueHead) {
    TBlock* next = FQueueHead->Next;
    TIocpBlockPool::Free(FQueueHead);
    FQueueHead = next;
  }
  FQueueTail = nullptr;
  FInFlight = 0;
  FPendingSend = 0;
}

void TIocpSocketConnection::Attach(TSimpleIocpTcpServer* AOwner, asio::io_context& AContext,
                                   tcp::socket&& ASocket) {
  FOwner = AOwner;
  FContext = &AContext;
  boost::system::error_code ec;
  auto remote = ASocket.remote_endpoint(ec);
  FPeerIP = ec ? std::string() : remote.address().to_string();
  FPeerPort = ec ? 0 : remote.port();
  ASocket.non_blocking(true, ec);
  ASocket.set_option(tcp::no_delay(true), ec);
  FClosed = false;
  FFinalized = false;
  FRemoved = false;
  FDisconnectRaised = false;
  FPauseRead = false;
  FReadPending = false;
  FBytesRead = 0;
  FBytesWritten = 0;
  const auto now = TTickSource::Now();
  FFirstTick = now;
  FLastTick = now;
  std::lock_guard lock(FWriteLock);
  FSocket = std::make_unique<tcp::socket>(std::move(ASocket));
  FreeQueue();
  FWriting = false;
}

void TIocpSocketConnection::Touch() { FLastTick = TTickSource::Now(); }

std::int64_t TIocpSocketConnection::WriteNow(const char* AData, std::size_t ASize) {
  if (!FSocket || !FSocket->is_open()) return -1;
  for (;;) {
    const ssize_t n = ::send(FSocket->native_handle(), AData, ASize, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

void TIocpSocketConnection::QueueBlocks(const char* AData, std::size_t ASize) {
  std::size_t offset = 0;
  // Top up a tail block that no write has picked up yet.
  const bool tailInFlight = static_cast<std::size_t>(FPendingSend.load()) <= FInFlight;
  if (FQueueTail && !tailInFlight && FQueueTail->Size < kIocpBlockSize) {
    const std::size_t n = std::min(ASize, kIocpBlockSize - FQueueTail->Size);
    std::memcpy(FQueueTail->Data + FQueueTail->Size, AData, n);
    FQueueTail->Size += n;
    offset = n;
  }
  while (offset < ASize) {
    TBlock* block = TIocpBlockPool::Alloc();
    block->Size = std::min(ASize - offset, kIocpBlockSize);
    std::memcpy(block->Data, AData + offset, block->Size);
    offset += block->Size;
    if (FQueueTail) {
      FQueueTail->Next = block;
    } else {
      FQueueHead = block;
    }
    FQueueTail = block;
    ++FPendingSend;
  }
}

std::int64_t TIocpSocketConnection::Send(const void* ABuf, std::size_t ASize) {
  if (FClosed.load()) return -1;
  if (ASize == 0) return 0;
  const char* source = static_cast<const char*>(ABuf);
  bool start = false;
  bool failed = false;
  {
    std::lock_guard lock(FWriteLock);
    if (FClosed.load()) return -1;
    std::size_t written = 0;
    // Nothing queued: the bytes go straight to the socket, sparing a copy and a hand-off to
    // the I/O thread. Only what the socket does not take now is queued.
    if (!FQueueHead && !FWriting) {
      // Stamped before the write: the peer may act on the bytes before send() returns.
      const auto stamp = TTickSource::Now();
      const std::int64_t n = WriteNow(source, ASize);
      if (n < 0) {
        failed = true;
      } else if (n > 0) {
        written = static_cast<std::size_t>(n);
        FBytesWritten += n;
        FLastTick = stamp;
      }
    }
    if (!failed && written < ASize) {
      QueueBlocks(source + written, ASize - written);
      if (!FWriting) {
        FWriting = true;
        start = true;
      }
    }
  }
  if (failed) {
    Disconnect();
    return -1;
  }
  if (start) {
    auto self = shared_from_this();
    RunOnOwnThread([self] { self->StartWrite(); });
  }
  return static_cast<std::int64_t>(ASize);
}

void TIocpSocketConnection::StartWrite() {
  std::vector<asio::const_buffer> buffers;
  {
    std::lock_guard lock(FWriteLock);
    if (FClosed.load() || !FSocket || !FQueueHead) {
      FWriting = false;
      return;
    }
    const std::size_t count = std::min(static_cast<std::size_t>(FPendingSend.load()), kMaxGather);
    buffers.reserve(count);
    FInFlight = count;
    const TBlock* block = FQueueHead;
    for (std::size_t i = 0; i < count && block; ++i, block = block->Next) {
      buffers.emplace_back(block->Data, block->Size);
    }
  }
  const std::size_t blocks = buffers.size();
  auto self = shared_from_this();
  asio::async_write(*FSocket, buffers,
                    [self, blocks](const boost::system::error_code& e, std::size_t n) {
                      self->OnWritten(e, n, blocks);
                    });
}

void TIocpSocketConnection::OnWritten(const boost::system::error_code& AError, std::size_t ABytes,
                                      std::size_t ABlocks) {
  if (AError) {
    CloseOnOwnThread();
    return;
  }
  FBytesWritten += static_cast<std::int64_t>(ABytes);
  Touch();
  {
    std::lock_guard lock(FWriteLock);
    for (std::size_t i = 0; i < ABlocks && FQueueHead; ++i) {
      TBlock* next = FQueueHead->Next;
      TIocpBlockPool::Free(FQueueHead);
      FQueueHead = next;
      --FPendingSend;
    }
    if (!FQueueHead) FQueueTail = nullptr;
    FInFlight = 0;
  }
  if (FOwner && FOwner->OnClientSentData) {
    FOwner->OnClientSentData(shared_from_this(), nullptr, static_cast<int>(ABytes));
  }
  StartWrite();
}

// A wait for readability completes only on readiness that comes after it is queued, so bytes
// that arrived while no wait was queued (before the first read, while paused, during a move)
// would never be read. Resuming therefore reads at once and waits only when nothing is there.
void TIocpSocketConnection::ReadNowOrWait() {
  if (FReadPending || FClosed.load() || !FSocket || FPauseRead.load()) return;
  OnReadable({});
}

void TIocpSocketConnection::StartRead() {
  if (FReadPending || FClosed.load() || !FSocket) return;
  FReadPending = true;
  auto self = shared_from_this();
  FSocket->async_wait(tcp::socket::wait_read,
                      [self, generation = FGeneration](const boost::system::error_code& e) {
                        if (generation == self->FGeneration) self->OnReadable(e);
                      });
}

void TIocpSocketConnection::MoveToThreadOf(const TIocpSocketConnection& AOther) {
  asio::io_context* target = AOther.FContext.load();
  if (!target || FClosed.load()) return;
  auto self = shared_from_this();
  RunOnOwnThread([self, target] { self->MoveOnOwnThread(*target); });
}

// The descriptor leaves this thread's event loop and joins the target's; nothing in the kernel
// changes, so no byte is lost. The wait cancelled by release() is ignored by its generation.
void TIocpSocketConnection::MoveOnOwnThread(asio::io_context& ATarget) {
  if (FContext.load() == &ATarget || FClosed.load() || !FReadPending || FPauseRead.load()) return;
  {
    std::lock_guard lock(FWriteLock);
    if (FClosed.load() || FWriting || FQueueHead || !FSocket || !FSocket->is_open()) return;
    boost::system::error_code ec;
    const auto protocol = FSocket->local_endpoint(ec).protocol();
    if (ec) return;
    const auto descriptor = FSocket->release(ec);
    if (ec) return;
    ++FGeneration;
    auto moved = std::make_unique<tcp::socket>(ATarget);
    moved->assign(protocol, descriptor, ec);
    if (ec) {
      ::close(descriptor);
    } else {
      // A fresh socket object would block in its reads until told otherwise.
      moved->non_blocking(true, ec);
    }
    if (ec) FClosed = true;
    FSocket = std::move(moved);
    FContext = &ATarget;
    FReadPending = false;
  }
  if (FClosed.load()) {
    CloseOnOwnThread();
    return;
  }
  auto self = shared_from_this();
  asio::post(ATarget, [self] { self->ReadNowOrWait(); });
}

void TIocpSocketConnection::OnReadable(const boost::system::error_code& AError) {
  FReadPending = false;
  if (AError || FClosed.load() || !FSocket) {
    CloseOnOwnThread();
    return;
  }
  char* buffer = ThreadReadBuffer();
  int turns = 0;
  for (; turns < kReadsPerWake; ++turns) {
    boost::system::error_code ec;
    const std::size_t n = FSocket->read_some(asio::buffer(buffer, kReadChunk), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) break;
    if (ec || n == 0) {
      CloseOnOwnThread();
      return;
    }
    FBytesRead += static_cast<std::int64_t>(n);
    Touch();
    if (FOwner && FOwner->OnClientRecvData) {
      FOwner->OnClientRecvData(shared_from_this(), buffer, static_cast<int>(n));
    }
    if (FClosed.load() || FPauseRead.load()) return;
    if (n < kReadChunk) {
      StartRead();
      return;
    }
  }
  if (turns < kReadsPerWake) {  // would block: wait for new readiness
    StartRead();
    return;
  }
  // More may be waiting, and its readiness was already reported: read again on a later turn of
  // this thread, after other connections had theirs.
  auto self = shared_from_this();
  RunOnOwnThread([self] { self->ReadNowOrWait(); });
}

// A move may happen between reading the context and running there; the work then follows the
// connection to its new thread. Moves run on the connection's own thread, so work that finds the
// context unchanged cannot race with one.
void TIocpSocketConnection::RunOnOwnThread(std::function<void()> AWork) {
  asio::io_context* context = FContext.load();
  if (!context) return;
  auto self = shared_from_this();
  asio::post(*context, [self, context, work = std::move(AWork)]() mutable {
    if (self->FContext.load() != context) {
      self->RunOnOwnThread(std::move(work));
      return;
    }
    work();
  });
}

void TIocpSocketConnection::ResumeReading() {
  if (FClosed.load()) return;
  auto self = shared_from_this();
  RunOnOwnThread([self] { self->ReadNowOrWait(); });
}

void TIocpSocketConnection::Post(std::function<void()> AWork) {
  if (FRemoved.load()) return;
  RunOnOwnThread(std::move(AWork));
}

void TIocpSocketConnection::PostAfter(unsigned ADelayMs, std::function<void()> AWork) {
  asio::io_context* context = FContext.load();
  if (!context || FRemoved.load() || !FOwner) return;
  auto self = shared_from_this();
  auto timer = std::make_shared<asio::steady_timer>(*context, std::chrono::milliseconds(ADelayMs));
  timer->async_wait(
      [self, timer, context, work = std::move(AWork)](const boost::system::error_code& e) mutable {
        if (e) return;
        if (self->FContext.load() == context) {
          work();
        } else {
          self->RunOnOwnThread(std::move(work));
        }
      });
}

void TIocpSocketConnection::Disconnect() {
  if (!FContext.load()) return;
  FClosed = true;
  auto self = shared_from_this();
  RunOnOwnThread([self] { self->CloseOnOwnThread(); });
}

// Runs on the connection's I/O thread.
void TIocpSocketConnection::CloseOnOwnThread() {
  {
    std::lock_guard lock(FWriteLock);
    FClosed = true;
    if (FSocket && FSocket->is_open()) {
      boost::system::error_code ec;
      FSocket->shutdown(tcp::socket::shutdown_both, ec);
      FSocket->close(ec);
    }
  }
  if (FDisconnectRaised.exchange(true)) return;
  if (FOwner) FOwner->Dropped(this);
}

// ---------------------------------------------------------------------------------------------
// TSimpleIocpTcpServer

struct TSimpleIocpTcpServer::TListener {
  explicit TListener(asio::io_context& AIo) : Acceptor(AIo) {}
  tcp::acceptor Acceptor;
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
    FThreads.emplace_back([io = context.get()] { io->run(); });
  }
}

TSimpleIocpTcpServer::~TSimpleIocpTcpServer() {
  Stop();
  // Accepts still pending hold sockets of the other contexts: the listeners' context goes first,
  // while the contexts those sockets belong to still exist.
  if (!FContexts.empty()) FContexts.front().reset();
}

void TSimpleIocpTcpServer::SetConnectionClass(TConnectionFactory AFactory) {
  FPool->SetFactory(std::move(AFactory));
}

std::uint16_t TSimpleIocpTcpServer::Listen(const std::string& AAddress, std::uint16_t APort,
                                           int AAcceptCount) {
  if (FStopped.load()) return 0;
  boost::system::error_code ec;
  auto address = asio::ip::make_address(AAddress, ec);
  if (ec) return 0;
  // Every listener lives on the first context (see the destructor); accepted sockets are spread.
  auto listener = std::make_shared<TListener>(*FContexts.front());
  tcp::endpoint endpoint(address, APort);
  listener->Acceptor.open(endpoint.protocol(), ec);
  if (!ec) listener->Acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) listener->Acceptor.bind(endpoint, ec);
  if (!ec) listener->Acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return 0;
  const auto port = listener->Acceptor.local_endpoint(ec).port();
  {
    std::lock_guard lock(FLock);
    FListeners.push_back(listener);
  }
  for (int i = 0; i < std::max(1, AAcceptCount); ++i) Accept(listener);
  return port;
}

asio::io_context& TSimpleIocpTcpServer::NextContext() {
  return *FContexts[FNextContext.fetch_add(1) % FContexts.size()];
}

void TSimpleIocpTcpServer::Accept(const std::shared_ptr<TListener>& AListener) {
  // The new socket belongs to the context that will run all its events.
  AListener->Acceptor.async_accept(
      NextContext(), [this, AListener](const boost::system::error_code& e, tcp::socket ASocket) {
        if (e == asio::error::operation_aborted || FStopped.load()) return;
        if (!e) OnAccepted(AListener, std::move(ASocket));
        // Out of descriptors and the like: the listener stays and tries again.
        Accept(AListener);
      });
}

void TSimpleIocpTcpServer::OnAccepted(const std::shared_ptr<TListener>&, tcp::socket ASocket) {
  auto connection = FPool->Acquire();
  auto& context = static_cast<asio::io_context&>(ASocket.get_executor().context());
  connection->Attach(this, context, std::move(ASocket));
  connection->Initialize();
  {
    std::lock_guard lock(FLock);
    FActive.insert(connection);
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
  FActive.erase(keep);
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
  for (auto& connection : active) connection->Disconnect();
  active.clear();
  for (auto& work : FWork) work.reset();
  // Give the disconnects a moment to run, then stop whatever is still queued.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (ClientCount() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto& context : FContexts) context->stop();
  for (auto& thread : FThreads) {
    if (thread.joinable()) thread.join();
  }
  {
    std::lock_guard lock(FLock);
    FActive.clear();
    FListeners.clear();
  }
  FPool->DropSockets();
}

}  // namespace tarvox
