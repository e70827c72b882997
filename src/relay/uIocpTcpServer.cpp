#include "uIocpTcpServer.h"

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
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
// Free blocks an I/O thread keeps for reuse.
constexpr std::size_t kBlockCacheSize = 512;

char* ThreadReadBuffer() {
  thread_local std::unique_ptr<char[]> buffer(new char[kReadChunk]);
  return buffer.get();
}

}  // namespace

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

TIocpSocketConnection::~TIocpSocketConnection() {
  for (auto* block : FWriteQueue) FreeBlock(block);
}

void TIocpSocketConnection::Initialize() {}

void TIocpSocketConnection::Finalize() {
  std::lock_guard lock(FWriteLock);
  for (auto* block : FWriteQueue) FreeBlock(block);
  FWriteQueue.clear();
  FWriting = false;
  FInFlight = 0;
  FPendingSend = 0;
}

TIocpSocketConnection::TBlock* TIocpSocketConnection::AllocBlock() {
  thread_local std::vector<TBlock*> cache;
  if (!cache.empty()) {
    TBlock* block = cache.back();
    cache.pop_back();
    block->Size = 0;
    return block;
  }
  return new TBlock;
}

void TIocpSocketConnection::FreeBlock(TBlock* ABlock) {
  struct TCache {
    std::vector<TBlock*> Blocks;
    ~TCache() {
      for (auto* block : Blocks) delete block;
    }
  };
  thread_local TCache cache;
  if (cache.Blocks.size() < kBlockCacheSize) {
    cache.Blocks.push_back(ABlock);
  } else {
    delete ABlock;
  }
}

void TIocpSocketConnection::Attach(TSimpleIocpTcpServer* AOwner, tcp::socket&& ASocket) {
  FOwner = AOwner;
  if (!FStrand) {
    FStrand = std::make_unique<asio::strand<asio::io_context::executor_type>>(
        asio::make_strand(AOwner->IoContext()));
  }
  boost::system::error_code ec;
  auto remote = ASocket.remote_endpoint(ec);
  FPeerIP = ec ? std::string() : remote.address().to_string();
  FPeerPort = ec ? 0 : remote.port();
  ASocket.non_blocking(true, ec);
  ASocket.set_option(tcp::no_delay(true), ec);
  FSocket = std::make_unique<tcp::socket>(std::move(ASocket));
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
  {
    std::lock_guard lock(FWriteLock);
    FWriting = false;
    FPendingSend = 0;
  }
}

void TIocpSocketConnection::Touch() { FLastTick = TTickSource::Now(); }

std::int64_t TIocpSocketConnection::Send(const void* ABuf, std::size_t ASize) {
  if (FClosed.load()) return -1;
  if (ASize == 0) return 0;
  const char* source = static_cast<const char*>(ABuf);
  bool start = false;
  {
    std::lock_guard lock(FWriteLock);
    if (FClosed.load()) return -1;
    std::size_t offset = 0;
    // Top up a tail block that no write has picked up yet.
    if (FWriteQueue.size() > FInFlight && FWriteQueue.back()->Size < kIocpBlockSize) {
      TBlock* tail = FWriteQueue.back();
      const std::size_t n = std::min(ASize, kIocpBlockSize - tail->Size);
      std::memcpy(tail->Data + tail->Size, source, n);
      tail->Size += n;
      offset = n;
    }
    while (offset < ASize) {
      TBlock* block = AllocBlock();
      block->Size = std::min(ASize - offset, kIocpBlockSize);
      std::memcpy(block->Data, source + offset, block->Size);
      offset += block->Size;
      FWriteQueue.push_back(block);
      ++FPendingSend;
    }
    if (!FWriting) {
      FWriting = true;
      start = true;
    }
  }
  if (start) {
    auto self = shared_from_this();
    asio::post(*FStrand, [self] { self->StartWrite(); });
  }
  return static_cast<std::int64_t>(ASize);
}

void TIocpSocketConnection::StartWrite() {
  if (FClosed.load() || !FSocket) return;
  std::vector<asio::const_buffer> buffers;
  {
    std::lock_guard lock(FWriteLock);
    const std::size_t count = std::min(FWriteQueue.size(), kMaxGather);
    if (count == 0) {
      FWriting = false;
      return;
    }
    buffers.reserve(count);
    FInFlight = count;
    for (std::size_t i = 0; i < count; ++i) {
      buffers.emplace_back(FWriteQueue[i]->Data, FWriteQueue[i]->Size);
    }
  }
  const std::size_t blocks = buffers.size();
  auto self = shared_from_this();
  asio::async_write(*FSocket, buffers,
                    asio::bind_executor(*FStrand, [self, blocks](const boost::system::error_code& e,
                                                                 std::size_t n) {
                      self->OnWritten(e, n, blocks);
                    }));
}

void TIocpSocketConnection::OnWritten(const boost::system::error_code& AError, std::size_t ABytes,
                                      std::size_t ABlocks) {
  if (AError) {
    CloseOnStrand();
    return;
  }
  FBytesWritten += static_cast<std::int64_t>(ABytes);
  Touch();
  {
    std::lock_guard lock(FWriteLock);
    for (std::size_t i = 0; i < ABlocks && !FWriteQueue.empty(); ++i) {
      FreeBlock(FWriteQueue.front());
      FWriteQueue.pop_front();
    }
    FPendingSend -= static_cast<int>(ABlocks);
    FInFlight = 0;
  }
  if (FOwner && FOwner->OnClientSentData) {
    FOwner->OnClientSentData(shared_from_this(), nullptr, static_cast<int>(ABytes));
  }
  StartWrite();
}

void TIocpSocketConnection::StartRead() {
  if (FReadPending || FClosed.load() || !FSocket) return;
  FReadPending = true;
  auto self = shared_from_this();
  FSocket->async_wait(tcp::socket::wait_read,
                      asio::bind_executor(*FStrand, [self](const boost::system::error_code& e) {
                        self->OnReadable(e);
                      }));
}

void TIocpSocketConnection::OnReadable(const boost::system::error_code& AError) {
  FReadPending = false;
  if (AError || FClosed.load() || !FSocket) {
    CloseOnStrand();
    return;
  }
  char* buffer = ThreadReadBuffer();
  for (int turn = 0; turn < kReadsPerWake; ++turn) {
    boost::system::error_code ec;
    const std::size_t n = FSocket->read_some(asio::buffer(buffer, kReadChunk), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) break;
    if (ec || n == 0) {
      CloseOnStrand();
      return;
    }
    FBytesRead += static_cast<std::int64_t>(n);
    Touch();
    if (FOwner && FOwner->OnClientRecvData) {
      FOwner->OnClientRecvData(shared_from_this(), buffer, static_cast<int>(n));
    }
    if (FClosed.load() || FPauseRead.load()) return;
    if (n < kReadChunk) break;
  }
  StartRead();
}

void TIocpSocketConnection::PostReadZero() {
  if (FClosed.load() || !FStrand) return;
  auto self = shared_from_this();
  asio::post(*FStrand, [self] {
    if (!self->FPauseRead.load()) self->StartRead();
  });
}

void TIocpSocketConnection::Post(std::function<void()> AWork) {
  if (!FStrand || FRemoved.load()) return;
  auto self = shared_from_this();
  asio::post(*FStrand, [self, work = std::move(AWork)] { work(); });
}

void TIocpSocketConnection::PostAfter(unsigned ADelayMs, std::function<void()> AWork) {
  if (!FStrand || FRemoved.load() || !FOwner) return;
  auto self = shared_from_this();
  auto timer = std::make_shared<asio::steady_timer>(*FStrand, std::chrono::milliseconds(ADelayMs));
  timer->async_wait([self, timer, work = std::move(AWork)](const boost::system::error_code& e) {
    if (!e) work();
  });
}

void TIocpSocketConnection::Disconnect() {
  if (!FStrand) return;
  FClosed = true;
  auto self = shared_from_this();
  asio::post(*FStrand, [self] { self->CloseOnStrand(); });
}

void TIocpSocketConnection::CloseOnStrand() {
  FClosed = true;
  if (FSocket && FSocket->is_open()) {
    boost::system::error_code ec;
    FSocket->shutdown(tcp::socket::shutdown_both, ec);
    FSocket->close(ec);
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
  FWork = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
      FIoContext.get_executor());
  for (int i = 0; i < count; ++i) FThreads.emplace_back([this] { FIoContext.run(); });
}

TSimpleIocpTcpServer::~TSimpleIocpTcpServer() { Stop(); }

void TSimpleIocpTcpServer::SetConnectionClass(TConnectionFactory AFactory) {
  FPool->SetFactory(std::move(AFactory));
}

std::uint16_t TSimpleIocpTcpServer::Listen(const std::string& AAddress, std::uint16_t APort,
                                           int AAcceptCount) {
  if (FStopped.load()) return 0;
  boost::system::error_code ec;
  auto address = asio::ip::make_address(AAddress, ec);
  if (ec) return 0;
  auto listener = std::make_shared<TListener>(FIoContext);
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

void TSimpleIocpTcpServer::Accept(const std::shared_ptr<TListener>& AListener) {
  AListener->Acceptor.async_accept(
      [this, AListener](const boost::system::error_code& e, tcp::socket ASocket) {
        if (e == asio::error::operation_aborted || FStopped.load()) return;
        if (!e) OnAccepted(AListener, std::move(ASocket));
        // Out of descriptors and the like: the listener stays and tries again.
        Accept(AListener);
      });
}

void TSimpleIocpTcpServer::OnAccepted(const std::shared_ptr<TListener>&, tcp::socket ASocket) {
  auto connection = FPool->Acquire();
  connection->Attach(this, std::move(ASocket));
  connection->Initialize();
  {
    std::lock_guard lock(FLock);
    FActive.insert(connection);
  }
  // The connected event and the first read run on the connection's strand, before any data.
  asio::post(*connection->FStrand, [this, connection] {
    if (OnClientConnected) OnClientConnected(connection);
    if (!connection->FClosed.load()) {
      connection->StartRead();
    } else {
      connection->CloseOnStrand();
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
  FWork.reset();
  // Give the disconnects a moment to run, then stop whatever is still queued.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (ClientCount() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FIoContext.stop();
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
