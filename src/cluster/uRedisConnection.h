#pragma once
// One connection to Redis, driven by a thread of its own. Callers queue commands and get each
// reply through a callback (or wait for it); the thread writes everything queued in one batch and
// then reads the replies in order, so commands from many callers share one round trip.
//
// A thread rather than hiredis' asynchronous API on an Asio context: the relay asks the
// directory from inside a connection's step and needs the answer there, so an answer is waited
// for anyway; the thread keeps Redis' latency, its reconnection and its failures off the relay's
// I/O threads, and needs nothing from the kit's event loops.
//
// Commands must be ones that may be repeated: a batch that fails on a connection the store has
// dropped (a restart) is sent once more on a new one.
// While Redis cannot be reached, commands fail at once (a caller never waits for a dead store);
// the thread tries again every second, logs the loss once and the recovery once, and calls
// OnConnected after every successful connect (the first included), so that the caller can write
// again what the store lost.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "uClusterSettings.h"

struct redisContext;

namespace tarvox {

struct TRedisReply {
  enum class TType { Nil, Integer, Text, Status, Error, Array };
  TType Type = TType::Nil;
  long long Integer = 0;
  std::string Text;  // Text, Status and Error
  std::vector<TRedisReply> Elements;
};

class TRedisConnection {
 public:
  // std::nullopt: the command was not answered (no connection, or it broke).
  using TCallback = std::function<void(const std::optional<TRedisReply>&)>;

  TRedisConnection(TNetAddress AAddress, std::string APassword);
  ~TRedisConnection();
  TRedisConnection(const TRedisConnection&) = delete;
  TRedisConnection& operator=(const TRedisConnection&) = delete;

  void Start();
  void Stop();

  // Queues AArgs; ADone runs on the connection's thread (or at once on this one when Redis is
  // unreachable). Never blocks.
  void Send(std::vector<std::string> AArgs, TCallback ADone = {});
  // Sends AArgs and waits at most ATimeoutMs for the reply.
  std::optional<TRedisReply> Call(std::vector<std::string> AArgs, unsigned ATimeoutMs = 1000);

  bool Connected() const;
  // Runs on the connection's thread after each successful connect; set before Start.
  std::function<void()> OnConnected;

 private:
  struct TCommand {
    std::vector<std::string> Args;
    TCallback Done;
  };
  void Run(std::stop_token AStop);
  bool Connect();
  void Disconnect();
  // Writes ABatch and reads its replies; false when the connection broke.
  bool Exchange(std::vector<TCommand>& ABatch);
  void FailAll(std::vector<TCommand>& ACommands);
  // The connection is gone: AFailed and everything queued fail, new commands fail at once, and
  // the loss is logged (once until the next recovery).
  void MarkUnreachable(std::vector<TCommand> AFailed);
  void MarkConnected();

  const TNetAddress FAddress;
  const std::string FPassword;
  redisContext* FContext = nullptr;  // the connection's thread only

  mutable std::mutex FLock;
  std::condition_variable_any FWake;
  std::deque<TCommand> FQueue;
  bool FConnected = false;
  bool FLossLogged = false;
  std::jthread FThread;
};

}  // namespace tarvox
