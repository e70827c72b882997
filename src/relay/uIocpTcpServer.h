#pragma once
// The asynchronous TCP server behind the relay ports: listeners on several ports, twice as many
// I/O threads as cores, each running its own io_context, and pooled connection objects of a
// registered class. Each port has listeners on several I/O threads (SO_REUSEPORT, also across
// processes when SharePorts is set); accepted connections are handed to the threads in turn.
// Out of descriptors (see uDescriptorBudget.h), the listeners pause instead of failing at once,
// again and again, and resume when descriptors free up. A connection runs on one context at a time,
// so all its events run on one thread, one after another, without a strand: the context it was
// accepted into, until MoveToThreadOf moves a paired host data channel to its viewer's (work posted
// to it follows).
//
// Reading: an idle connection holds no read buffer of its own. The kit waits for readability and
// then reads with a non-blocking read_some into a buffer of the I/O thread, and hands the bytes to
// OnClientRecvData, which must consume them before it returns.
// Splicing: a readiness handler (OnClientReadable) may instead move the waiting bytes to another
// connection inside the kernel (SpliceTo), through a pipe of the I/O thread that is empty again
// after every step; whatever the target's socket does not take at once joins its write queue.
// Writing: when nothing is queued, Send writes straight to the socket from the calling thread
// without blocking; what the socket does not take is copied into 4096-byte blocks queued per
// connection, sent by one gathered write at a time. QueuedBytes counts what the queue holds, and
// a watermark on it (WatchWriteQueue) tells whoever fills it when to stop and when to go on.
// Pausing: reading stops while any reason to pause holds (TReadPause), and starts again when the
// last one is lifted.
// Ownership: connection objects are handed out as shared_ptr. The kit takes an object back into
// its pool only when the last reference is gone, so a stale reference can never reach the next
// peer the object serves. Removed/Finalized mean "closed and dropped by the kit".
// Destroy the kit only after everything that uses its connections has stopped.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "uBufferWatermark.h"
#include "uDescriptorBudget.h"
#include "uTinyLock.h"

namespace tarvox {

class TSimpleIocpTcpServer;
class TIocpConnectionPool;

// A connection's socket. Bound to the plain executor of its I/O context rather than the
// type-erased one: every socket, and its wait for readability that an idle connection keeps
// queued, then carries a pointer instead of a 48-byte executor.
using TKitSocket =
    boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

// Size of one queued write block.
inline constexpr std::size_t kIocpBlockSize = 4096;
// A connection ending after a drain (CloseWhenDrained) is closed once this long passes without a
// byte leaving for its peer.
inline constexpr unsigned kDrainStallMs = 5000;

// Why a connection is not read. Each is set and lifted by its own owner; reading goes on once none
// is left.
enum class TReadPause : std::uint8_t {
  Partner = 1,       // what it sent waits in a full buffer on its way out (uRelayFlowControl.h)
  Input = 2,         // its own input buffer is full
  BandwidthCap = 4,  // its pair is over its bandwidth cap (uRateLimiter.h)
  IdleFlood = 8,     // a registered idle channel sent more than its keep-alives need
};

// What a readiness handler did with the bytes waiting on a connection.
struct TSpliceResult {
  enum class TStatus {
    NotHandled,    // nothing moved: the kit reads the bytes into its buffer as usual
    Moved,         // Bytes went to the target (or its write queue)
    WouldBlock,    // nothing was waiting: the kit waits for readiness
    SourceClosed,  // the peer closed or the read failed: the kit closes the connection
    TargetFailed,  // the target's socket failed: the target is disconnected, and so is this one
  };
  TStatus Status = TStatus::NotHandled;
  std::size_t Bytes = 0;
};

class TIocpSocketConnection : public std::enable_shared_from_this<TIocpSocketConnection> {
 public:
  TIocpSocketConnection();
  virtual ~TIocpSocketConnection();
  TIocpSocketConnection(const TIocpSocketConnection&) = delete;
  TIocpSocketConnection& operator=(const TIocpSocketConnection&) = delete;

  // Called when the kit hands the object out for a new connection, and when it takes it back.
  virtual void Initialize();
  virtual void Finalize();
  virtual void ClearPeerConnections() {}

  // Writes ASize bytes behind earlier sends (at once when nothing is queued, else queued in
  // 4096-byte blocks); returns ASize, or -1 when the connection is closed or its socket failed.
  std::int64_t Send(const void* ABuf, std::size_t ASize);
  std::int64_t Send(std::string_view AData) { return Send(AData.data(), AData.size()); }
  // Closes the socket; the kit raises the disconnected event once, on an I/O thread. Does not cut
  // a drain short (CloseWhenDrained); a failed socket or the kit's Stop does.
  void Disconnect();
  // Ends the connection the way a relay ends one direction of a pair whose other side closed:
  // what is queued for the peer is still sent, what the peer sends from now on is read and
  // dropped (so the close never resets what the kernel still holds for it), then the sending
  // direction is shut, and the socket closes when the peer closes its own, or when kDrainStallMs
  // pass without a byte leaving. Any thread.
  void CloseWhenDrained();
  bool Draining() const { return FDraining.load(); }
  bool IsClosed() const { return FClosed.load(); }
  bool Finalized() const { return FFinalized.load(); }
  bool Removed() const { return FRemoved.load(); }
  // The peer's address as text; an IPv4 peer is always shown as IPv4 ("::ffff:1.2.3.4" is
  // "1.2.3.4").
  const std::string& PeerIP() const { return FPeerIP; }
  std::uint16_t PeerPort() const { return FPeerPort; }
  // Accepted while only the descriptors' reserve was left (see uDescriptorBudget.h): the
  // connection may stay only as a host's data channel.
  bool FromReserve() const { return FFromReserve; }
  // The address a believed PROXY header names instead of the socket's. Only before the connection
  // has a role, on its own I/O thread, with the connection's lock held (readers on other threads
  // take that lock or come after the hello).
  void SetPeerAddress(std::string_view AAddress, std::uint16_t APort);

  std::int64_t BytesRead() const { return FBytesRead.load(); }
  std::int64_t BytesWritten() const { return FBytesWritten.load(); }
  void SetBytesRead(std::int64_t AValue) { FBytesRead = AValue; }
  void SetBytesWritten(std::int64_t AValue) { FBytesWritten = AValue; }
  std::uint64_t FirstTick() const { return FFirstTick.load(); }
  std::uint64_t LastTick() const { return FLastTick.load(); }
  // Bytes waiting in the write queue (the write in flight included). Any thread.
  std::size_t QueuedBytes() const { return FWriteQueue.Held(); }
  // Watches the write queue against AMarks (see uBufferWatermark.h): the callbacks run under the
  // kit's write lock, on whichever thread's Send or completed write crosses a mark, so they must
  // only set flags and post. Replaces an earlier watch; the kit drops it when it takes the
  // connection back. Any thread.
  void WatchWriteQueue(const TWatermarkMarks& AMarks, TBufferWatermark::TCallback AAboveHigh,
                       TBufferWatermark::TCallback ABelowLow);

  // While any reason holds, the kit does not read again after delivering received data.
  bool PauseRead() const { return FPauseReasons.load() != 0; }
  bool PausedFor(TReadPause AReason) const {
    return (FPauseReasons.load() & static_cast<std::uint8_t>(AReason)) != 0;
  }
  // Any thread. Lifting the last reason starts reading again, on the connection's own thread.
  void PauseReading(TReadPause AReason);
  void ResumeReading(TReadPause AReason);

  // On this connection's I/O thread: moves what waits on its socket to ATarget's socket without
  // copying it through user space (one pipe step of up to the pipe's size). Only while ATarget has
  // nothing queued, so the bytes stay in order; counts BytesRead here and BytesWritten there.
  TSpliceResult SpliceTo(TIocpSocketConnection& ATarget);

  // Moves this connection to the I/O thread of AOther, so that both connections of a pair are
  // served by one thread (a byte relayed each way then costs no hand-over between threads).
  // Happens later, on this connection's thread, and only while it waits for data with nothing
  // queued to write; otherwise the connection stays where it is.
  void MoveToThreadOf(const TIocpSocketConnection& AOther);

  // Runs AWork on this connection's I/O thread (serialised with its I/O events), at once or after
  // ADelayMs milliseconds. Does nothing once the kit has dropped the connection.
  // This is how any other thread acts on a connection (a pairing step, a close, the answer of a
  // request that completes elsewhere, such as a look-up in a shared directory): post the work
  // here rather than touching the connection from that thread. The work follows the connection
  // when MoveToThreadOf moves it, and is destroyed unrun once the kit has dropped it, so capture
  // what it needs by value (a weak_ptr for objects that may go first); it runs on an I/O thread
  // and must never block.
  void Post(std::function<void()> AWork);
  void PostAfter(unsigned ADelayMs, std::function<void()> AWork);

  TSimpleIocpTcpServer* Owner() const { return FOwner; }

 private:
  friend class TSimpleIocpTcpServer;
  friend class TIocpConnectionPool;
  friend class TIocpBlockPool;

  struct TBlock {
    char Data[kIocpBlockSize];
    std::size_t Size = 0;
    TBlock* Next = nullptr;
  };

  void Attach(TSimpleIocpTcpServer* AOwner, boost::asio::io_context& AContext, TKitSocket&& ASocket,
              std::string APeerIP, bool AFromReserve);
  void StartRead();
  void ReadNowOrWait();
  void OnReadable(const boost::system::error_code& AError);
  void MoveOnOwnThread(boost::asio::io_context& ATarget);
  void RunOnOwnThread(std::function<void()> AWork);
  void StartWrite();
  // One turn of OnReadable: the readiness handler's splice, or a read into ABuffer.
  TSpliceResult ReadTurn(char* ABuffer);
  void OnWritten(const boost::system::error_code& AError, std::size_t ABytes, std::size_t ABlocks);
  void CloseOnOwnThread();
  // Disconnect without regard to a drain.
  void CloseSoon();
  void DrainOnOwnThread();
  // Shuts the sending direction once nothing is queued or being written (while draining).
  void ShutSendWhenDrained();
  // Closes the draining connection when nothing left for its peer during one kDrainStallMs.
  void WatchDrain(std::int64_t AProgress);
  std::int64_t DrainProgress();
  bool ReadsPaused() const { return PauseRead() && !FDraining.load(); }
  void Touch();
  // Called with FWriteLock held.
  std::int64_t WriteNow(const char* AData, std::size_t ASize);
  void QueueBlocks(const char* AData, std::size_t ASize);
  void FreeQueue();

  TSimpleIocpTcpServer* FOwner = nullptr;
  // In place rather than on the heap of its own: one allocation less for every idle connection.
  std::optional<TKitSocket> FSocket;
  // The I/O context of the current socket; changes only by MoveToThreadOf.
  std::atomic<boost::asio::io_context*> FContext{nullptr};
  // Counts the moves: a wait started before a move is cancelled by it and must be ignored.
  std::uint64_t FGeneration = 0;  // I/O thread only
  std::string FPeerIP;
  std::uint16_t FPeerPort = 0;
  bool FFromReserve = false;

  std::atomic<bool> FClosed{false};
  std::atomic<bool> FFinalized{false};
  std::atomic<bool> FRemoved{false};
  std::atomic<bool> FDisconnectRaised{false};
  std::atomic<std::uint8_t> FPauseReasons{0};  // TReadPause bits
  std::atomic<bool> FDraining{false};
  bool FReadPending = false;  // I/O thread only
  // Its place in the kit's list of active connections (under the kit's lock), in what was padding.
  std::uint32_t FActiveIndex = kNotActive;
  static constexpr std::uint32_t kNotActive = ~std::uint32_t{0};
  std::atomic<std::int64_t> FBytesRead{0};
  std::atomic<std::int64_t> FBytesWritten{0};
  std::atomic<std::uint64_t> FFirstTick{0};
  std::atomic<std::uint64_t> FLastTick{0};

  // Leaf lock: guards the queue below, and the socket against being closed while another thread
  // writes to it (a closed descriptor number may already belong to the next connection).
  TTinyLock FWriteLock;
  std::uint32_t FQueuedBlocks = 0;  // beside the four-byte lock: no padding
  TBlock* FQueueHead = nullptr;     // a singly linked list: an empty queue costs nothing
  TBlock* FQueueTail = nullptr;
  TBufferWatermark FWriteQueue;  // the bytes of the blocks above
  std::size_t FInFlight = 0;     // blocks of the write in flight (front of the queue)
  bool FWriting = false;         // a gathered write is posted or in flight
  bool FSendShut = false;        // the sending direction is shut (the end of a drain)
};

class TSimpleIocpTcpServer {
 public:
  using TConnectionFactory = std::function<std::unique_ptr<TIocpSocketConnection>()>;
  using TClientEvent = std::function<void(const std::shared_ptr<TIocpSocketConnection>&)>;
  using TDataEvent =
      std::function<void(const std::shared_ptr<TIocpSocketConnection>&, const char*, int)>;
  using TReadableEvent =
      std::function<TSpliceResult(const std::shared_ptr<TIocpSocketConnection>&)>;

  // AThreadCount 0 means twice the number of logical processors.
  explicit TSimpleIocpTcpServer(int AThreadCount = 0);
  ~TSimpleIocpTcpServer();
  TSimpleIocpTcpServer(const TSimpleIocpTcpServer&) = delete;
  TSimpleIocpTcpServer& operator=(const TSimpleIocpTcpServer&) = delete;

  // The class of the pooled connection objects; set before the first Listen.
  void SetConnectionClass(TConnectionFactory AFactory);

  // Events, raised on the I/O threads. Assign before the first Listen.
  TClientEvent OnClientConnected;
  TClientEvent OnClientDisconnected;
  TDataEvent OnClientRecvData;
  TDataEvent OnClientSentData;
  // Optional: raised when a connection is readable, before the kit reads it (see SpliceTo).
  TReadableEvent OnClientReadable;
  // Optional: raised on the listener's thread for every accepted socket, with the peer's address,
  // before a connection object is taken for it; false closes the socket at once (a refusal that
  // costs no more than the accept).
  std::function<bool(const std::string& APeerIP)> OnAccepting;

  // Several processes may listen on the same ports (SO_REUSEPORT: the kernel spreads new
  // connections over them). Set before the first Listen.
  bool SharePorts = false;

  // Listens on AAddress:APort (port 0: an ephemeral port) with AAcceptCount pre-posted accepts
  // per listener. Without SharePorts a port another socket holds is refused.
  // An IPv6 address listens for IPv6 alone (listen on 0.0.0.0 and :: for both). Returns the bound
  // port, or 0 on failure.
  std::uint16_t Listen(const std::string& AAddress, std::uint16_t APort, int AAcceptCount = 1);
  // Closes the listeners and every connection, and stops the I/O threads.
  void Stop();

  // Closes connections whose last I/O lies more than Timeout ms back; nothing when Timeout is 0.
  void DisconnectIdleConnections();
  // No limits by default: the relay closes silent or stuck connections itself.
  std::uint64_t Timeout = 0;

  std::size_t ClientCount() const;
  // Relay sockets open now (accepted and not yet closed).
  std::size_t OpenSockets() const { return FOpenSockets.load(); }
  // True while the listeners wait for descriptors to free up.
  bool AcceptPaused() const { return FAcceptPaused.load(); }
  int ThreadCount() const { return static_cast<int>(FThreads.size()); }
  std::uint64_t DisconnectIdleCalls() const { return FDisconnectIdleCalls.load(); }
  // Bytes moved by SpliceTo straight from socket to socket since the start.
  std::uint64_t SplicedBytes() const { return FSplicedBytes.load(); }

 private:
  friend class TIocpSocketConnection;
  struct TListener;

  void Accept(const std::shared_ptr<TListener>& AListener);
  void OnAccept(const std::shared_ptr<TListener>& AListener,
                const boost::system::error_code& AError, boost::asio::ip::tcp::socket ASocket);
  void OnAccepted(boost::asio::ip::tcp::socket ASocket, std::string APeerIP, bool AFromReserve);
  // Out of descriptors: this listener tries again a little later instead of at once (an accept
  // that fails for want of a descriptor leaves the connection queued, so it would fail again
  // at once, again and again).
  void PauseAccepting(const std::shared_ptr<TListener>& AListener, const std::string& AWhy);
  void ResumeAccepting(const std::shared_ptr<TListener>& AListener);
  // The context for the next accepted connection (round robin).
  boost::asio::io_context& NextContext();
  void Dropped(TIocpSocketConnection* AConnection);
  // Under FLock.
  void AddActiveLocked(const std::shared_ptr<TIocpSocketConnection>& AConnection);
  void RemoveActiveLocked(TIocpSocketConnection& AConnection);

  using TWorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> FContexts;  // one per I/O thread
  std::vector<TWorkGuard> FWork;
  std::vector<std::thread> FThreads;
  std::atomic<std::size_t> FNextContext{0};
  std::shared_ptr<TIocpConnectionPool> FPool;
  mutable std::mutex FLock;             // guards FListeners and FActive
  std::condition_variable FAllDropped;  // FActive became empty (Stop waits for it)
  std::vector<std::shared_ptr<TListener>> FListeners;
  // A vector rather than a set: each connection knows its place, so it leaves in O(1) by a swap
  // with the last, and the list costs no node of its own per connection.
  std::vector<std::shared_ptr<TIocpSocketConnection>> FActive;
  std::atomic<bool> FStopped{false};
  std::atomic<std::uint64_t> FDisconnectIdleCalls{0};
  std::atomic<std::uint64_t> FSplicedBytes{0};
  std::atomic<std::size_t> FOpenSockets{0};
  std::atomic<bool> FAcceptPaused{false};
  TDescriptorBudget FBudget;
};

}  // namespace tarvox
