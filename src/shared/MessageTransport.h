#pragma once
// Coded records over a long-lived byte stream: a TCP connection or a local Unix stream socket
// (which stands in for the local named pipe).
//
// Record: Code (4 bytes LE), DataLength (signed 8 bytes LE), Data.
// TCP frame: Length (signed 8 bytes, big-endian), then a zlib stream of whole records, enciphered
// with a session key where the conversation has one; Length 0 is a keep-alive.
// Local-socket frame: Length (signed 8 bytes LE), then plain whole records; no keep-alives.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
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

// Error codes of a transport that ended (ErrorCode).
inline constexpr int kTransportNoError = 0;        // stopped, peer closed, or a broken frame
inline constexpr int kTransportFrameTooLong = 20;  // a TCP frame Length above 100 MiB
inline constexpr int kTransportSilence = 30;       // nothing (not even a keep-alive) for 30 s

// Timings of the transport; tests shorten them.
struct TTransportTimings {
  std::uint64_t SilenceMs = 30000;  // reader: longest time without a frame (TTickSource ms)
  unsigned WriterTurnMs = 200;      // writer: longest wait for something to send
  unsigned KeepAliveTurns = 10;     // writer: a keep-alive after this many idle turns (~2.2 s)
  unsigned PollMs = 100;            // reader and watcher: how often they look at termination
  unsigned PipeIdleMs = 50;         // local socket: pause after a turn without traffic
};

class TMsgTransportThread {
 public:
  enum class TChannelKind { Tcp, Pipe };

  // AFd: the connected stream; the transport never closes it (its owner does).
  TMsgTransportThread(TChannelKind AKind, int AFd, TTransportTimings ATimings = {});
  // Terminates and waits for the threads.
  ~TMsgTransportThread();
  TMsgTransportThread(const TMsgTransportThread&) = delete;
  TMsgTransportThread& operator=(const TMsgTransportThread&) = delete;

  // Called once, on the transport's thread, when it has ended (argument: ErrorCode). Set before
  // Start.
  std::function<void(int AErrorCode)> OnTerminate;

  // Starts the transport. Records sent after Start returns are never dropped for lack of threads.
  void Start();
  // Queues one record and returns at once. Dropped before Start and once terminated.
  void Send(std::uint32_t ACode, std::string_view AData = {});
  // Takes the oldest received record. False when nothing is waiting or the transport ended.
  bool Read(std::uint32_t& ACode, std::string& AData);
  // As Read, but waits up to ATimeoutMs for a record (or the end).
  bool WaitRead(std::uint32_t& ACode, std::string& AData, unsigned ATimeoutMs);
  // Asks the transport to end; WaitFor waits until it has.
  void Terminate();
  void WaitFor();
  bool Terminated() const { return FTerminated.load(); }
  int ErrorCode() const { return FErrorCode.load(); }
  TChannelKind Kind() const { return FKind; }

  // The framing, for code that does its own socket I/O.
  // Appends one record to ADest.
  static void WriteMessage(std::uint32_t ACode, std::string_view AData, std::string& ADest);
  // False when ASource holds 11 bytes or fewer. Otherwise takes the first record from the front
  // of ASource (the bytes behind it stay); raises EStreamReadError when its DataLength is
  // negative or larger than the bytes present (ASource is then unchanged).
  static bool ReadMessage(std::uint32_t& ACode, std::string& AData, std::string& ASource);
  // The same on a view that is advanced past the record (no copying of what remains).
  static bool ReadMessage(std::uint32_t& ACode, std::string& AData, std::string_view& ASource);
  // Swaps the eight bytes (host order <-> the network order of the TCP frame length).
  static std::int64_t ReverseBytes(std::int64_t AValue);
  // Cuts one TCP frame from the front of ASource and decodes it into AData. False, ASource
  // unchanged: fewer than 8 bytes, or fewer than 8 + Length. False, frame consumed: a keep-alive
  // (AIsKeepAlive true), deciphering failed, or the first record is missing or has no data.
  // Raises (frame consumed) EZlibError for a block that does not inflate within
  // AMaxInflatedSize (a channel that expects small frames passes a smaller bound, so a small
  // frame cannot make it hold more) and ECipherFormatError for a 1..31-byte enciphered payload;
  // raises EFrameError (ASource unchanged) for a negative Length.
  static bool ExtractSizeAndData(std::string& ASource, std::string& AData, bool& AIsKeepAlive,
                                 TSessionKey ASessionKey = 0,
                                 std::size_t AMaxInflatedSize = kMaxInflatedSize);
  // One TCP frame holding ARecords (records already laid out by WriteMessage), compressed and,
  // with a session key, enciphered.
  static std::string MakeTcpFrame(std::string_view ARecords, TSessionKey ASessionKey = 0);
  // Splits a block of records; false when the block does not consist of whole records.
  static bool SplitRecords(std::string_view ABlock,
                           std::deque<std::pair<std::uint32_t, std::string>>& ARecords);

 private:
  void Execute();
  void ExecuteTcp();
  void ExecutePipe();
  void InputLoop();
  void OutputLoop();
  void Deliver(std::deque<std::pair<std::uint32_t, std::string>>& ARecords);
  void Finish(int AErrorCode);

  const TChannelKind FKind;
  const int FFd;
  const TTransportTimings FTimings;

  std::mutex FLocker;  // guards the queues and FStarted
  std::condition_variable FReceived;
  std::deque<std::pair<std::uint32_t, std::string>> FReceivedRecords;
  std::string FSendData;  // records queued for sending
  bool FStarted = false;
  std::condition_variable FSendWake;  // wakes the writer (TCP) or the pipe loop
  bool FSendPending = false;
  std::condition_variable FStopWake;  // wakes the watcher when an I/O thread ends

  std::mutex FReadLock;                  // held while one frame is read
  std::mutex FWriteLock;                 // held while one frame or keep-alive is written
  std::atomic<bool> FStop{false};        // asked to end (owner, or an I/O thread that ended)
  std::atomic<bool> FTerminated{false};  // has ended
  std::atomic<int> FErrorCode{0};
  std::atomic<int> FInputError{0};
  std::atomic<int> FOutputError{0};
  std::thread FThread;
  std::thread FInputThread;
  std::thread FOutputThread;
};

}  // namespace tarvox
