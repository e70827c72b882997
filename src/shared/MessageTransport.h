#pragma once
// Coded records over a long-lived byte stream: a TCP connection or a local Unix stream socket
// (which stands in for the local named pipe). The records and frames are those of
// uTransportCodec; this unit runs the threads that read and write them.
//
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

#include "uTransportCodec.h"

namespace tarvox {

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

  // The relay's roles still call the framing through the class; new code calls transport::.
  static void WriteMessage(std::uint32_t ACode, std::string_view AData, std::string& ADest) {
    transport::WriteMessage(ACode, AData, ADest);
  }
  static bool ReadMessage(std::uint32_t& ACode, std::string& AData, std::string_view& ASource) {
    return transport::ReadMessage(ACode, AData, ASource);
  }
  static bool ExtractSizeAndData(std::string& ASource, std::string& AData, bool& AIsKeepAlive,
                                 TSessionKey ASessionKey = 0,
                                 std::size_t AMaxInflatedSize = kMaxInflatedSize) {
    return transport::ExtractSizeAndData(ASource, AData, AIsKeepAlive, ASessionKey,
                                         AMaxInflatedSize);
  }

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
