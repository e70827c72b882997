// Socket-to-socket moves of the kit through a pipe of the I/O thread (splice(2)): the bytes never
// enter user space. The pipe is emptied by every step, so it holds nothing between steps and one
// pipe per I/O thread serves every connection of that thread; it closes with its thread.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "uIocpPools.h"
#include "uIocpTcpServer.h"
#include "uTickSource.h"

namespace tarvox {

namespace {

// Asked of the kernel for each thread's pipe; it may give less (then 64 KiB, the default).
constexpr int kSplicePipeBytes = 256 * 1024;
constexpr unsigned kSpliceFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;

class TThreadPipe {
 public:
  TThreadPipe() { Open(); }
  ~TThreadPipe() { Close(); }
  TThreadPipe(const TThreadPipe&) = delete;
  TThreadPipe& operator=(const TThreadPipe&) = delete;

  bool Ready() const { return FRead >= 0; }
  int ReadEnd() const { return FRead; }
  int WriteEnd() const { return FWrite; }
  std::size_t Capacity() const { return FCapacity; }

  // After a failed step: what is left is dropped with a fresh pipe.
  void Renew() {
    Close();
    Open();
  }

 private:
  void Open() {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
    FRead = fds[0];
    FWrite = fds[1];
    const int size = ::fcntl(FWrite, F_SETPIPE_SZ, kSplicePipeBytes);
    FCapacity = size > 0 ? static_cast<std::size_t>(size) : 65536;
  }
  void Close() {
    if (FRead >= 0) ::close(FRead);
    if (FWrite >= 0) ::close(FWrite);
    FRead = FWrite = -1;
  }

  int FRead = -1;
  int FWrite = -1;
  std::size_t FCapacity = 0;
};

TThreadPipe& ThreadPipe() {
  thread_local TThreadPipe pipe;
  return pipe;
}

// splice(2) without EINTR: the count, 0 at the end of the stream, or -1 with errno.
ssize_t SpliceOnce(int AFrom, int ATo, std::size_t ASize) {
  for (;;) {
    const ssize_t n = ::splice(AFrom, nullptr, ATo, nullptr, ASize, kSpliceFlags);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

TSpliceResult TIocpSocketConnection::SpliceTo(TIocpSocketConnection& ATarget) {
  using TStatus = TSpliceResult::TStatus;
  TThreadPipe& pipe = ThreadPipe();
  if (!pipe.Ready() || !FSocket || FClosed.load()) return {};
  std::size_t in = 0;
  std::size_t out = 0;
  bool targetFailed = false;
  {
    // The target's socket stays open meanwhile, and nothing is queued before these bytes.
    std::lock_guard lock(ATarget.FWriteLock);
    if (ATarget.FClosed.load() || ATarget.FQueueHead || ATarget.FWriting || !ATarget.FSocket ||
        !ATarget.FSocket->is_open()) {
      return {};
    }
    const ssize_t got = SpliceOnce(FSocket->native_handle(), pipe.WriteEnd(), pipe.Capacity());
    if (got < 0 && WouldBlock()) return {TStatus::WouldBlock, 0};
    if (got < 0 && errno == EINVAL) return {};  // not a socket the kernel splices from
    if (got <= 0) return {TStatus::SourceClosed, 0};
    in = static_cast<std::size_t>(got);
    FBytesRead += got;
    Touch();
    // Stamped before the write: the peer may act on the bytes before splice() returns.
    const auto stamp = TTickSource::Now();
    while (out < in) {
      const ssize_t sent = SpliceOnce(pipe.ReadEnd(), ATarget.FSocket->native_handle(), in - out);
      if (sent > 0) {
        out += static_cast<std::size_t>(sent);
        continue;
      }
      targetFailed = sent == 0 || !WouldBlock();
      break;
    }
    if (out > 0) {
      ATarget.FBytesWritten += static_cast<std::int64_t>(out);
      ATarget.FLastTick = stamp;
      if (FOwner) FOwner->FSplicedBytes += out;
    }
  }
  if (targetFailed) {
    pipe.Renew();
    ATarget.Disconnect();
    return {TStatus::TargetFailed, in};
  }
  // The target's socket is full: the rest waits in its write queue, as copied bytes would.
  char* buffer = ThreadReadBuffer();
  while (out < in) {
    const ssize_t n = ::read(pipe.ReadEnd(), buffer, std::min(in - out, kReadChunk));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      pipe.Renew();
      ATarget.Disconnect();
      return {TStatus::TargetFailed, in};
    }
    out += static_cast<std::size_t>(n);
    if (ATarget.Send(buffer, static_cast<std::size_t>(n)) < 0) {
      pipe.Renew();
      return {TStatus::TargetFailed, in};
    }
  }
  return {TStatus::Moved, in};
}

}  // namespace tarvox
