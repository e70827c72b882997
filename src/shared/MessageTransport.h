#pragma once
// The message transport of the administration channel and of the peers' protocols: coded records,
// the frames that carry them, and the asynchronous session that reads and writes them over a
// long-lived byte stream (a TCP connection, in the clear or inside TLS, or a local Unix stream
// socket). The free functions in transport:: lay out records and TCP frames for code that does
// its own socket I/O (the address-book service, the relay's roles); a TMessageSession reads and
// writes them on a Boost.Asio io_context: no thread of its own, and each record is handed on the
// moment its frame is whole.
//
// Record: Code (4 bytes LE), DataLength (signed 8 bytes LE), Data.
// Unix-socket frame: Length (signed 8 bytes LE), then plain whole records; no keep-alives.
// TCP frame: Length (signed 8 bytes BE), then a zlib stream of whole records, enciphered with a
// session key where the conversation has one; Length 0 is a keep-alive, which a session sends
// after a quiet spell, and a session's line without any frame for 30 s is dropped.
#include <atomic>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "ZelmEncryption.h"

namespace tarvox {

// A record whose DataLength is negative or larger than the bytes present.
class EStreamReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A TCP frame whose Length is negative: the stream cannot be followed any further.
class EFrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kRecordHeaderSize = 12;
inline constexpr std::int64_t kMaxTcpFrameLength = 104857600;    // 100 MiB, on receipt
inline constexpr std::int64_t kMaxPipeFrameLength = 2147483647;  // local socket, on receipt
// The most a received zlib block may inflate to; a bigger one is treated like a broken block.
inline constexpr std::size_t kMaxInflatedSize = 104857600;

namespace transport {

// Appends one record to ADest.
void WriteMessage(std::uint32_t ACode, std::string_view AData, std::string& ADest);
// False when ASource holds 11 bytes or fewer. Otherwise takes the first record from the front
// of ASource (the bytes behind it stay); raises EStreamReadError when its DataLength is
// negative or larger than the bytes present (ASource is then unchanged).
bool ReadMessage(std::uint32_t& ACode, std::string& AData, std::string& ASource);
// The same on a view that is advanced past the record (no copying of what remains).
bool ReadMessage(std::uint32_t& ACode, std::string& AData, std::string_view& ASource);
// Swaps the eight bytes (host order <-> the network order of the TCP frame length).
std::int64_t ReverseBytes(std::int64_t AValue);
// Cuts one TCP frame from the front of ASource and decodes it into AData. False, ASource
// unchanged: fewer than 8 bytes, or fewer than 8 + Length. False, frame consumed: a keep-alive
// (AIsKeepAlive true), deciphering failed, or the first record is missing or has no data.
// Raises (frame consumed) EZlibError for a block that does not inflate within
// AMaxInflatedSize (a channel that expects small frames passes a smaller bound, so a small
// frame cannot make it hold more) and ECipherFormatError for a 1..31-byte enciphered payload;
// raises EFrameError (ASource unchanged) for a negative Length.
bool ExtractSizeAndData(std::string& ASource, std::string& AData, bool& AIsKeepAlive,
                        TSessionKey ASessionKey = 0,
                        std::size_t AMaxInflatedSize = kMaxInflatedSize);
// One TCP frame holding ARecords (records already laid out by WriteMessage), compressed and,
// with a session key, enciphered.
std::string MakeTcpFrame(std::string_view ARecords, TSessionKey ASessionKey = 0);
// Splits a block of records; false when the block does not consist of whole records.
bool SplitRecords(std::string_view ABlock,
                  std::deque<std::pair<std::uint32_t, std::string>>& ARecords);

}  // namespace transport

// Why a session ended (the error codes of the channel).
inline constexpr int kTransportNoError = 0;        // closed by either side, or a broken frame
inline constexpr int kTransportFrameTooLong = 20;  // a TCP frame Length above 100 MiB
inline constexpr int kTransportSilence = 30;       // nothing (not even a keep-alive) for 30 s

enum class TFraming { Tcp, UnixSocket };

using TRecord = std::pair<std::uint32_t, std::string>;

// Cuts the frames of one direction out of the bytes as they arrive, however the stream splits
// them, and takes the records out of each whole frame. It holds only what has arrived of an
// unfinished frame, never what a Length announces.
class TFrameReader {
 public:
  enum class TResult { Ok, Broken, TooLong };

  explicit TFrameReader(TFraming AFraming) : FFraming(AFraming) {}

  // Appends the records of every frame completed by ABytes to ARecords. Broken or TooLong: the
  // stream cannot be followed any further (records of earlier frames are still appended).
  TResult Feed(std::string_view ABytes, std::deque<TRecord>& ARecords);
  // Frame headers (keep-alives included) seen so far.
  std::uint64_t FramesSeen() const { return FFramesSeen; }
  // Part of a frame has arrived and the rest not yet.
  bool MidFrame() const { return FBuffer.size() > FConsumed; }

 private:
  const TFraming FFraming;
  std::string FBuffer;
  std::size_t FConsumed = 0;  // bytes at the front of FBuffer already taken
  std::uint64_t FFramesSeen = 0;
};

// One frame carrying ARecords (records laid out by transport::WriteMessage).
std::string EncodeFrame(TFraming AFraming, std::string_view ARecords);

using TStreamSocket = boost::asio::generic::stream_protocol::socket;
using TTlsStream = boost::asio::ssl::stream<TStreamSocket>;

// The byte stream of one administration connection: a socket, or TLS over it once UpgradeToTls
// has wrapped it. Reads and writes go to whichever carries the plain bytes, so the opening, the
// login and the session are the same code inside TLS and in the clear.
class TSessionStream {
 public:
  using executor_type = TStreamSocket::executor_type;

  TSessionStream(TStreamSocket ASocket) : FSocket(std::move(ASocket)) {}  // NOLINT: a plain stream
  // A socket not yet opened, on AContext.
  explicit TSessionStream(boost::asio::io_context& AContext) : FSocket(AContext) {}

  // Wraps the socket in a TLS stream of AContext (its handshake still to be done).
  void UpgradeToTls(boost::asio::ssl::context& AContext) {
    FTls = std::make_unique<TTlsStream>(std::move(FSocket), AContext);
  }
  TTlsStream* Tls() { return FTls.get(); }
  // The socket under the stream (to connect, close, or wait on).
  TStreamSocket& Lowest() { return FTls ? FTls->next_layer() : FSocket; }
  executor_type get_executor() { return FSocket.get_executor(); }

  template <typename TBuffers, typename TToken>
  auto async_read_some(const TBuffers& ABuffers, TToken&& AToken) {
    if (FTls) return FTls->async_read_some(ABuffers, std::forward<TToken>(AToken));
    return FSocket.async_read_some(ABuffers, std::forward<TToken>(AToken));
  }
  template <typename TBuffers, typename TToken>
  auto async_write_some(const TBuffers& ABuffers, TToken&& AToken) {
    if (FTls) return FTls->async_write_some(ABuffers, std::forward<TToken>(AToken));
    return FSocket.async_write_some(ABuffers, std::forward<TToken>(AToken));
  }
  template <typename TBuffers>
  std::size_t read_some(const TBuffers& ABuffers, boost::system::error_code& AError) {
    return FTls ? FTls->read_some(ABuffers, AError) : FSocket.read_some(ABuffers, AError);
  }
  template <typename TBuffers>
  std::size_t write_some(const TBuffers& ABuffers, boost::system::error_code& AError) {
    return FTls ? FTls->write_some(ABuffers, AError) : FSocket.write_some(ABuffers, AError);
  }

  // Shuts the connection down and closes it (no TLS close notify: the peer sees the end).
  void Close() {
    boost::system::error_code ignored;
    Lowest().shutdown(TStreamSocket::shutdown_both, ignored);
    Lowest().close(ignored);
  }

 private:
  // Stays (closed) after an upgrade: its executor is the stream's.
  TStreamSocket FSocket;
  std::unique_ptr<TTlsStream> FTls;
};

// Timings of a TCP session; tests shorten them. The silence bound is on the tick source, so that
// tests move it with TManualTickSource.
struct TTransportTimings {
  std::uint64_t SilenceMs = 30000;  // longest time without a frame
  unsigned KeepAliveMs = 2200;      // a keep-alive after this long without writing
};

// The most a session holds of records its peer has not taken yet, room for the largest frame a
// receiver takes (100 MiB): a peer that stops reading while more is queued ends the session
// rather than growing the sender's memory without bound.
inline constexpr std::size_t kMaxQueuedBytes = 128 * 1024 * 1024;

// One conversation. Made and started on the context that runs it; Send and Close may be called
// from any thread. Handlers run on the context's thread.
class TMessageSession : public std::enable_shared_from_this<TMessageSession> {
 public:
  using TSocket = TStreamSocket;

  TMessageSession(TSessionStream AStream, TFraming AFraming, TTransportTimings ATimings = {});
  ~TMessageSession();
  TMessageSession(const TMessageSession&) = delete;
  TMessageSession& operator=(const TMessageSession&) = delete;

  // Set before Start. OnRecord gets every record in order; OnEnd is called once when the session
  // has ended, with its error code.
  std::function<void(std::uint32_t ACode, std::string& AData)> OnRecord;
  std::function<void(int AErrorCode)> OnEnd;

  // AGreeting: bytes written as they are before any frame (the end of an opening exchange).
  void Start(std::string AGreeting = {});
  // Queues one record; every record queued while a write is under way leaves in the next frame.
  // Dropped before Start and once the session has ended; beyond kMaxQueuedBytes waiting, the
  // session ends (kTransportNoError).
  void Send(std::uint32_t ACode, std::string_view AData = {});
  // Ends the session (OnEnd follows with kTransportNoError); records not yet written are dropped.
  void Close();
  bool Ended() const { return FEnded; }
  TFraming Framing() const { return FFraming; }
  boost::asio::any_io_executor Executor() { return FStream.get_executor(); }

  // A generic stream socket on AContext for a connected descriptor of AFraming's kind, which it
  // then owns.
  static TSocket Adopt(boost::asio::io_context& AContext, TFraming AFraming, int AFd);

 private:
  void ReadMore();
  void Queue(std::uint32_t ACode, std::string_view AData);
  void WriteQueued();
  void Write(std::string AFrame);
  void WatchLine();
  void End(int AErrorCode);

  TSessionStream FStream;
  const TFraming FFraming;
  const TTransportTimings FTimings;
  TFrameReader FReader;
  boost::asio::steady_timer FLineTimer;
  std::string FReadBuffer;
  std::string FQueued;   // records waiting for the next frame
  std::string FWriting;  // the frame being written
  bool FWroteSinceTurn = false;
  std::uint64_t FLastFramesSeen = 0;
  std::uint64_t FLastFrameTick = 0;
  bool FStarted = false;
  std::atomic<bool> FEnded{false};  // set on the context's thread
};

}  // namespace tarvox
