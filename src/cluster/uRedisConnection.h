#pragma once
// One connection to Redis, driven by a thread of its own. Callers queue commands and get each
// reply through a callback (or wait for it). The thread pipelines: it writes commands as they
// come, with many in flight, and matches the replies to them in order, so each command costs one
// round trip however many others are under way (a command never waits for an earlier batch).
//
// A thread rather than hiredis' asynchronous API on an Asio context: the thread keeps Redis'
// latency, its reconnection and its failures off the relay's I/O threads, and needs nothing from
// the kit's event loops.
//
// Where to connect is asked of the target before every connect: a fixed address, or the primary
// the sentinels name. With a primary (MustBePrimary), a store that answers it is not one (ROLE),
// or that refuses a write (READONLY), is left and the target asked again; so is the connection
// when Relocate says the primary moved (the sentinels' notice). A connect to another address than
// the last one is a failover: counted, and named once in the event log.
//
// Commands must be ones that may be repeated: the commands in flight on a connection the store
// has dropped (a restart, a failover) are sent once more on a new one.
// While Redis cannot be reached, the thread tries again every second, logs the loss once and the
// recovery once, and calls OnConnected after every successful connect (the first included), so
// that the caller can write again what the store lost. A command sent meanwhile fails at once,
// unless it asks to try again: then it waits for an attempt made at once (no sooner than kProbeGap
// after the last), so that a node that believes Redis is down notices its return as soon as a
// request needs it.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "uClusterSettings.h"
#include "uRedisWire.h"

namespace tarvox {

// Where the connection finds its store.
struct TRedisTarget {
  // Asked before every connect; std::nullopt when nothing can be named now.
  std::function<std::optional<TNetAddress>()> Locate;
  // In log lines: "Redis at 10.0.0.5:6379".
  std::string Description;
  // Only a primary will do (the sentinels' choice; a replica refuses writes).
  bool MustBePrimary = false;

  static TRedisTarget Fixed(TNetAddress AAddress);
};

// How long requests took from queued to answered, in the buckets of a Prometheus histogram.
struct TRedisRequestTimes {
  static constexpr std::array<double, 11> kBounds{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                  0.05,   0.1,   0.25,   0.5,   1.0};
  std::array<std::atomic<std::uint64_t>, kBounds.size() + 1> Counts{};  // the last: above all
  std::atomic<std::uint64_t> SumMicroseconds{0};

  void Observe(std::chrono::steady_clock::duration ATook);
};

class TRedisConnection {
 public:
  // std::nullopt: the command was not answered (no connection, or it broke).
  using TCallback = std::function<void(const std::optional<TRedisReply>&)>;
  // What a command sent while Redis is believed unreachable does.
  enum class TIfDown { FailAtOnce, TryAgain };
  static constexpr auto kProbeGap = std::chrono::milliseconds(100);

  TRedisConnection(TRedisTarget ATarget, std::string APassword);
  TRedisConnection(TNetAddress AAddress, std::string APassword);
  ~TRedisConnection();
  TRedisConnection(const TRedisConnection&) = delete;
  TRedisConnection& operator=(const TRedisConnection&) = delete;

  void Start();
  void Stop();

  // Queues AArgs; ADone runs on the connection's thread (or at once on this one when Redis is
  // believed unreachable and AIfDown says so). Never blocks.
  void Send(std::vector<std::string> AArgs, TCallback ADone = {},
            TIfDown AIfDown = TIfDown::FailAtOnce);
  // Sends AArgs and waits at most ATimeoutMs for the reply.
  std::optional<TRedisReply> Call(std::vector<std::string> AArgs, unsigned ATimeoutMs = 1000,
                                  TIfDown AIfDown = TIfDown::FailAtOnce);
  // The primary moved: leave the current store and ask the target again.
  void Relocate();

  bool Connected() const;
  // Where the connection finds its store, and how it logs in (for a second connection to it).
  const TRedisTarget& Target() const { return FTarget; }
  const std::string& Password() const { return FPassword; }
  // Connects to another address than the one before.
  std::uint64_t Failovers() const { return FFailovers.load(std::memory_order_relaxed); }
  const TRedisRequestTimes& RequestTimes() const { return FRequestTimes; }
  // Runs on the connection's thread after each successful connect; set before Start.
  std::function<void()> OnConnected;

 private:
  using TClock = std::chrono::steady_clock;
  struct TCommand {
    std::vector<std::string> Args;
    TCallback Done;
    TClock::time_point Queued;
    bool Resent = false;  // already in flight on a connection that broke
  };
  void Run(std::stop_token AStop);
  bool Connect();
  // A store on AAddress that takes commands; the primary when the target asks for one.
  bool Open(const TNetAddress& AAddress);
  void NoteAddress(const TNetAddress& AAddress);
  // One turn on an open connection: sends what is queued, waits for the store or a new command,
  // and answers what has come back. False when the connection broke, went quiet with commands
  // in flight, or turned out not to be the primary's; what was not answered is still in flight.
  bool Pipeline(std::stop_token AStop);
  // Moves queued commands into the connection's output (as many as may be in flight).
  bool SendQueued();
  bool AnswerArrived();
  // The connection is gone or to be left: a new one takes the commands in flight (once each).
  void Recover();
  // Waits until ADeadline, a stop, or a wake after which AReady holds (tested under FLock).
  void WaitUntil(std::stop_token AStop, TClock::time_point ADeadline,
                 const std::function<bool()>& AReady);
  void Wake();
  void DrainWake();
  void FailAll(std::vector<TCommand>& ACommands);
  // The connection is gone: AFailed and everything queued fail, new commands fail at once, and
  // the loss is logged (once until the next recovery).
  void MarkUnreachable(std::vector<TCommand> AFailed);
  void MarkConnected();

  const TRedisTarget FTarget;
  const std::string FPassword;
  TRedisContextPtr FContext;                // the connection's thread only
  std::optional<TNetAddress> FLastAddress;  // the connection's thread only
  std::deque<TCommand> FInFlight;           // the connection's thread only: written, not answered
  TClock::time_point FLastProgress{};       // the connection's thread only: last write or answer
  bool FOutputLeft = false;                 // the connection's thread only
  int FWakeFd = -1;                         // an eventfd: a command, a relocation or a stop

  mutable std::mutex FLock;
  std::deque<TCommand> FQueue;
  bool FRunning = false;
  bool FConnected = false;
  bool FLossLogged = false;
  bool FAttempting = false;  // a connect is under way
  bool FProbeWanted = false;
  bool FRelocate = false;
  TClock::time_point FLastAttempt{};
  std::atomic<std::uint64_t> FFailovers{0};
  TRedisRequestTimes FRequestTimes;
  std::jthread FThread;
};

}  // namespace tarvox
