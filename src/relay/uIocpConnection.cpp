// One connection of the kit: its reads into the I/O thread's buffer, its writes straight to the
// socket or queued in blocks, its moves between I/O threads and its close.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "uIocpPools.h"
#include "uIocpTcpServer.h"
#include "uTickSource.h"

namespace tarvox {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Blocks gathered into one write (writev takes at most 1024 pieces).
constexpr std::size_t kMaxGather = 256;
// Reads in a row before the connection yields its thread to others.
constexpr int kReadsPerWake = 4;

// Allocates exactly what is asked for, from the general heap.
template <typename T>
struct TExactAllocator {
  using value_type = T;
  TExactAllocator() = default;
  template <typename U>
  TExactAllocator(const TExactAllocator<U>&) {}
  T* allocate(std::size_t ACount) { return static_cast<T*>(::operator new(ACount * sizeof(T))); }
  void deallocate(T* APointer, std::size_t) { ::operator delete(APointer); }
  template <typename U>
  bool operator==(const TExactAllocator<U>&) const {
    return true;
  }
};

// A handler whose operation is allocated by TExactAllocator. An idle connection's wait for
// readability lasts as long as the connection is idle; Asio's own recycling would give it a
// block kept from a larger operation (an accept), held all that time.
template <typename THandler>
struct TExactlyAllocated {
  THandler Handler;
  using allocator_type = TExactAllocator<void>;
  allocator_type get_allocator() const noexcept { return {}; }
  template <typename... TArgs>
  void operator()(TArgs&&... AArgs) {
    Handler(std::forward<TArgs>(AArgs)...);
  }
};
// Spelt out for compilers without class template argument deduction for aggregates.
template <typename THandler>
TExactlyAllocated(THandler) -> TExactlyAllocated<THandler>;

}  // namespace

std::string AddressText(const asio::ip::address& AAddress) {
  if (AAddress.is_v6() && AAddress.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, AAddress.to_v6()).to_string();
  }
  return AAddress.to_string();
}

TIocpSocketConnection::TIocpSocketConnection() = default;

TIocpSocketConnection::~TIocpSocketConnection() { FreeQueue(); }

void TIocpSocketConnection::Initialize() {}

void TIocpSocketConnection::Finalize() {
  std::lock_guard lock(FWriteLock);
  FreeQueue();
  FWriteQueue.Unwatch();
  FWriting = false;
}

// An emptied queue lets go of whoever its watermark paused.
void TIocpSocketConnection::FreeQueue() {
  while (FQueueHead) {
    TBlock* next = FQueueHead->Next;
    TIocpBlockPool::Free(FQueueHead);
    FQueueHead = next;
  }
  FQueueTail = nullptr;
  FInFlight = 0;
  FQueuedBlocks = 0;
  FWriteQueue.Update(0);
}

void TIocpSocketConnection::WatchWriteQueue(const TWatermarkMarks& AMarks,
                                            TBufferWatermark::TCallback AAboveHigh,
                                            TBufferWatermark::TCallback ABelowLow) {
  std::lock_guard lock(FWriteLock);
  FWriteQueue.Watch(AMarks, std::move(AAboveHigh), std::move(ABelowLow));
}

void TIocpSocketConnection::PauseReading(TReadPause AReason) {
  FPauseReasons.fetch_or(static_cast<std::uint8_t>(AReason));
}

void TIocpSocketConnection::ResumeReading(TReadPause AReason) {
  const auto bit = static_cast<std::uint8_t>(AReason);
  const std::uint8_t before = FPauseReasons.fetch_and(static_cast<std::uint8_t>(~bit));
  if (before != bit || FClosed.load()) return;  // not paused for it, or another reason holds
  auto self = shared_from_this();
  RunOnOwnThread([self] { self->ReadNowOrWait(); });
}

void TIocpSocketConnection::Attach(TSimpleIocpTcpServer* AOwner, asio::io_context& AContext,
                                   TKitSocket&& ASocket, std::string APeerIP, bool AFromReserve) {
  FOwner = AOwner;
  FContext = &AContext;
  boost::system::error_code ec;
  auto remote = ASocket.remote_endpoint(ec);
  FPeerIP = std::move(APeerIP);
  FPeerPort = ec ? 0 : remote.port();
  FFromReserve = AFromReserve;
  ASocket.non_blocking(true, ec);
  ASocket.set_option(tcp::no_delay(true), ec);
  FClosed = false;
  FFinalized = false;
  FRemoved = false;
  FDisconnectRaised = false;
  FPauseReasons = 0;
  FDraining = false;
  FReadPending = false;
  FBytesRead = 0;
  FBytesWritten = 0;
  const auto now = TTickSource::Now();
  FFirstTick = now;
  FLastTick = now;
  std::lock_guard lock(FWriteLock);
  FSocket.emplace(std::move(ASocket));
  FWriteQueue.Unwatch();
  FreeQueue();
  FWriting = false;
  FSendShut = false;
}

void TIocpSocketConnection::SetPeerAddress(std::string_view AAddress, std::uint16_t APort) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(std::string(AAddress), ec);
  FPeerIP = ec ? std::string(AAddress) : AddressText(address);
  FPeerPort = APort;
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
  const bool tailInFlight = FQueuedBlocks <= FInFlight;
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
    ++FQueuedBlocks;
  }
  FWriteQueue.Add(ASize);
}

std::int64_t TIocpSocketConnection::Send(const void* ABuf, std::size_t ASize) {
  if (FClosed.load()) return -1;
  if (ASize == 0) return 0;
  const char* source = static_cast<const char*>(ABuf);
  bool start = false;
  bool failed = false;
  {
    std::lock_guard lock(FWriteLock);
    if (FClosed.load() || FSendShut) return -1;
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
    CloseSoon();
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
    std::unique_lock lock(FWriteLock);
    if (FClosed.load() || !FSocket || !FQueueHead) {
      FWriting = false;
      lock.unlock();
      if (FDraining.load()) ShutSendWhenDrained();
      return;
    }
    const std::size_t count = std::min(static_cast<std::size_t>(FQueuedBlocks), kMaxGather);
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
      --FQueuedBlocks;
    }
    if (!FQueueHead) FQueueTail = nullptr;
    FInFlight = 0;
    FWriteQueue.Remove(ABytes);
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
  if (FReadPending || FClosed.load() || !FSocket || ReadsPaused()) return;
  OnReadable({});
}

void TIocpSocketConnection::StartRead() {
  if (FReadPending || FClosed.load() || !FSocket) return;
  FReadPending = true;
  auto self = shared_from_this();
  FSocket->async_wait(
      tcp::socket::wait_read,
      TExactlyAllocated{[self, generation = FGeneration](const boost::system::error_code& e) {
        if (generation == self->FGeneration) self->OnReadable(e);
      }});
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
  if (FContext.load() == &ATarget || FClosed.load() || !FReadPending || PauseRead()) return;
  {
    std::lock_guard lock(FWriteLock);
    if (FClosed.load() || FWriting || FQueueHead || !FSocket || !FSocket->is_open()) return;
    boost::system::error_code ec;
    const auto protocol = FSocket->local_endpoint(ec).protocol();
    if (ec) return;
    const auto descriptor = FSocket->release(ec);
    if (ec) return;
    ++FGeneration;
    FSocket.emplace(ATarget.get_executor());
    FSocket->assign(protocol, descriptor, ec);
    if (ec) {
      ::close(descriptor);
      if (FOwner) --FOwner->FOpenSockets;
    } else {
      // A fresh socket object would block in its reads until told otherwise.
      FSocket->non_blocking(true, ec);
    }
    if (ec) FClosed = true;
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
    const TSpliceResult turn = ReadTurn(buffer);
    using TStatus = TSpliceResult::TStatus;
    if (turn.Status == TStatus::WouldBlock) break;
    if (turn.Status == TStatus::SourceClosed || turn.Status == TStatus::TargetFailed) {
      CloseOnOwnThread();
      return;
    }
    if (FClosed.load() || ReadsPaused()) return;
    if (turn.Bytes < kReadChunk) {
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

TSpliceResult TIocpSocketConnection::ReadTurn(char* ABuffer) {
  using TStatus = TSpliceResult::TStatus;
  const bool draining = FDraining.load();
  if (!draining && FOwner && FOwner->OnClientReadable) {
    const TSpliceResult spliced = FOwner->OnClientReadable(shared_from_this());
    if (spliced.Status != TStatus::NotHandled) return spliced;
  }
  boost::system::error_code ec;
  const std::size_t n = FSocket->read_some(asio::buffer(ABuffer, kReadChunk), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    return {TStatus::WouldBlock, 0};
  }
  if (ec || n == 0) return {TStatus::SourceClosed, 0};
  if (draining) return {TStatus::Moved, n};  // nobody is left to take them
  FBytesRead += static_cast<std::int64_t>(n);
  Touch();
  if (FOwner && FOwner->OnClientRecvData) {
    FOwner->OnClientRecvData(shared_from_this(), ABuffer, static_cast<int>(n));
  }
  return {TStatus::Moved, n};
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
  if (!FDraining.load()) CloseSoon();
}

void TIocpSocketConnection::CloseSoon() {
  if (!FContext.load()) return;
  FClosed = true;
  auto self = shared_from_this();
  RunOnOwnThread([self] { self->CloseOnOwnThread(); });
}

void TIocpSocketConnection::CloseWhenDrained() {
  if (FClosed.load() || !FContext.load() || FDraining.exchange(true)) return;
  auto self = shared_from_this();
  RunOnOwnThread([self] { self->DrainOnOwnThread(); });
}

void TIocpSocketConnection::DrainOnOwnThread() {
  if (FClosed.load()) return;
  WatchDrain(DrainProgress());
  ShutSendWhenDrained();
  ReadNowOrWait();  // a pause for the partner's sake no longer holds
}

void TIocpSocketConnection::ShutSendWhenDrained() {
  std::lock_guard lock(FWriteLock);
  if (FSendShut || FClosed.load() || FWriting || FQueueHead || !FSocket) return;
  FSendShut = true;
  boost::system::error_code ec;
  FSocket->shutdown(tcp::socket::shutdown_send, ec);
}

// Bytes that left for the peer, and one more once the sending direction is shut: the peer then
// gets a period of its own to close.
std::int64_t TIocpSocketConnection::DrainProgress() {
  std::lock_guard lock(FWriteLock);
  return FBytesWritten.load() * 2 + (FSendShut ? 1 : 0);
}

void TIocpSocketConnection::WatchDrain(std::int64_t AProgress) {
  asio::io_context* context = FContext.load();
  if (!context) return;
  auto self = shared_from_this();
  auto timer =
      std::make_shared<asio::steady_timer>(*context, std::chrono::milliseconds(kDrainStallMs));
  timer->async_wait([self, timer, AProgress](const boost::system::error_code& e) {
    if (e) return;
    self->RunOnOwnThread([self, AProgress] {
      if (self->FClosed.load()) return;
      const std::int64_t progress = self->DrainProgress();
      if (progress == AProgress) {
        self->CloseOnOwnThread();
      } else {
        self->WatchDrain(progress);
      }
    });
  });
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
      if (FOwner) --FOwner->FOpenSockets;
    }
  }
  if (FDisconnectRaised.exchange(true)) return;
  if (FOwner) FOwner->Dropped(this);
}

}  // namespace tarvox
