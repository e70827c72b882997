/*
 * Keeps one blocking hiredis connection on a single thread that serves any number of callers. Send
 * puts commands into FQueue under FLock; Run takes them out in batches, Exchange writes and reads
 * them, and callbacks carry the converted replies back. FLock guards the queue and the two state
 * flags, while FContext belongs to the thread alone and needs no lock. A command leaves through
 * exactly one of two doors: its reply, or std::nullopt through FailAll or Send itself.
 */
#include "uRedisConnection.h"

#include <hiredis/hiredis.h>

#include <chrono>
#include <future>

#include "uLogCore.h"

namespace tarvox {

namespace {

// How long a connect, or a batch's reads, may take before the store counts as unreachable.
constexpr int kIoTimeoutMs = 2000;
// Between two connection attempts.
constexpr auto kRetryDelay = std::chrono::seconds(1);
// Commands written in one batch at most (the rest follow in the next).
constexpr std::size_t kMaxBatch = 4096;

// Copies the reply into a value of our own, since hiredis frees the original right after. Arrays
// recurse, so a SCAN reply becomes an Array holding a Text cursor and an Array of keys. A type
// without a case here, nil included, stays Nil.
TRedisReply Convert(const redisReply& AReply) {
  TRedisReply reply;
  switch (AReply.type) {
    case REDIS_REPLY_INTEGER:
      reply.Type = TRedisReply::TType::Integer;
      reply.Integer = AReply.integer;
      break;
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
    // An error reply still counts as an answer: callers get it with Type Error and must check the
    // type, as std::nullopt only means that no answer came.
    case REDIS_REPLY_ERROR:
      reply.Type = AReply.type == REDIS_REPLY_STRING   ? TRedisReply::TType::Text
                   : AReply.type == REDIS_REPLY_STATUS ? TRedisReply::TType::Status
                                                       : TRedisReply::TType::Error;
      reply.Text.assign(AReply.str, AReply.len);
      break;
    case REDIS_REPLY_ARRAY:
      reply.Type = TRedisReply::TType::Array;
      for (std::size_t i = 0; i < AReply.elements; ++i) {
        reply.Elements.push_back(Convert(*AReply.element[i]));
      }
      break;
    default:
      break;
  }
  return reply;
}

std::string AddressText(const TNetAddress& AAddress) {
  return AAddress.Host + ":" + std::to_string(AAddress.Port);
}

}  // namespace

TRedisConnection::TRedisConnection(TNetAddress AAddress, std::string APassword)
    : FAddress(std::move(AAddress)), FPassword(std::move(APassword)) {}

TRedisConnection::~TRedisConnection() { Stop(); }

// Does nothing while a thread is running; after Stop has joined it, a new Start is possible.
void TRedisConnection::Start() {
  if (FThread.joinable()) return;
  FThread = std::jthread([this](std::stop_token AStop) { Run(AStop); });
}

void TRedisConnection::Stop() {
  if (!FThread.joinable()) return;
  FThread.request_stop();
  FWake.notify_all();
  FThread.join();
  std::vector<TCommand> left;
  {
    // The queue is emptied and FConnected cleared under one lock, so a Send on another thread
    // either gets in before this and is failed below, or sees the flag and fails at once. No
    // command is left without its callback.
    std::lock_guard lock(FLock);
    left.assign(std::make_move_iterator(FQueue.begin()), std::make_move_iterator(FQueue.end()));
    FQueue.clear();
    FConnected = false;
  }
  FailAll(left);
}

bool TRedisConnection::Connected() const {
  std::lock_guard lock(FLock);
  return FConnected;
}

void TRedisConnection::Send(std::vector<std::string> AArgs, TCallback ADone) {
  {
    std::lock_guard lock(FLock);
    if (FConnected) {
      FQueue.push_back(TCommand{std::move(AArgs), std::move(ADone)});
      FWake.notify_all();
      return;
    }
  }
  // Runs outside the lock, because the callback may call Send again and FLock is not recursive.
  if (ADone) ADone(std::nullopt);
}

std::optional<TRedisReply> TRedisConnection::Call(std::vector<std::string> AArgs,
                                                  unsigned ATimeoutMs) {
  // Shared with the callback because the wait may end first: a reply that arrives after the
  // timeout then still has a live promise to write to. A timeout does not withdraw the command,
  // which may still be carried out. Do not use Call on the connection's own thread (from a
  // callback or OnConnected): that thread would be waiting for itself until the time is up.
  auto promise = std::make_shared<std::promise<std::optional<TRedisReply>>>();
  auto answer = promise->get_future();
  Send(std::move(AArgs),
       [promise](const std::optional<TRedisReply>& AReply) { promise->set_value(AReply); });
  if (answer.wait_for(std::chrono::milliseconds(ATimeoutMs)) != std::future_status::ready) {
    return std::nullopt;
  }
  return answer.get();
}

void TRedisConnection::FailAll(std::vector<TCommand>& ACommands) {
  for (auto& command : ACommands) {
    if (command.Done) command.Done(std::nullopt);
  }
  ACommands.clear();
}

bool TRedisConnection::Connect() {
  // Whole seconds and the rest in microseconds: 2000 ms gives 2 s and 0 µs, 2500 ms would give 2 s
  // and 500000 µs.
  const timeval timeout{kIoTimeoutMs / 1000, (kIoTimeoutMs % 1000) * 1000};
  FContext = redisConnectWithTimeout(FAddress.Host.c_str(), FAddress.Port, timeout);
  // A failed connect usually still returns a context with err set, which has to be freed, hence
  // Disconnect here too.
  if (!FContext || FContext->err) {
    Disconnect();
    return false;
  }
  redisSetTimeout(FContext, timeout);
  if (!FPassword.empty()) {
    // %b takes a pointer and a length, so a password with spaces or zero bytes is sent as one
    // argument.
    auto* reply = static_cast<redisReply*>(
        redisCommand(FContext, "AUTH %b", FPassword.data(), FPassword.size()));
    const bool accepted = reply && reply->type != REDIS_REPLY_ERROR;
    if (reply) freeReplyObject(reply);
    if (!accepted) {
      Disconnect();
      return false;
    }
  }
  return true;
}

void TRedisConnection::Disconnect() {
  if (FContext) redisFree(FContext);
  FContext = nullptr;
}

// On false, ABatch holds just the commands still without a reply, so that Run can send them again
// without calling any callback twice.
bool TRedisConnection::Exchange(std::vector<TCommand>& ABatch) {
  for (const auto& command : ABatch) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const auto& arg : command.Args) {
      argv.push_back(arg.data());
      lengths.push_back(arg.size());
    }
    // Only appends to hiredis' output buffer; the first redisGetReply below sends it all. Explicit
    // lengths keep arguments binary-safe.
    if (redisAppendCommandArgv(FContext, static_cast<int>(argv.size()), argv.data(),
                               lengths.data()) != REDIS_OK) {
      return false;
    }
  }
  std::size_t answered = 0;
  for (; answered < ABatch.size(); ++answered) {
    void* raw = nullptr;
    if (redisGetReply(FContext, &raw) != REDIS_OK || !raw) break;
    auto* reply = static_cast<redisReply*>(raw);
    const TRedisReply converted = Convert(*reply);
    freeReplyObject(reply);
    if (ABatch[answered].Done) ABatch[answered].Done(converted);
  }
  if (answered == ABatch.size()) return true;
  // With 5 commands and a break after 2 replies, the first 2 are dropped and 3 remain. Those may
  // already have been executed by the store, which is why commands must be repeatable.
  ABatch.erase(ABatch.begin(), ABatch.begin() + static_cast<std::ptrdiff_t>(answered));
  return false;
}

void TRedisConnection::MarkUnreachable(std::vector<TCommand> AFailed) {
  bool first = false;
  {
    std::lock_guard lock(FLock);
    FConnected = false;
    first = !FLossLogged;
    FLossLogged = true;
    // Queued commands go behind the failed batch, so callbacks run in the order of sending.
    for (auto& command : FQueue) AFailed.push_back(std::move(command));
    FQueue.clear();
  }
  // After the lock is released, for the callbacks may call Send; with FConnected already false,
  // such a Send fails at once instead of queueing.
  FailAll(AFailed);
  if (first) {
    TMyLogCore::Log("Cluster: Redis at " + AddressText(FAddress) +
                    " is unreachable; this node serves its own hosts and viewers alone.");
  }
}

void TRedisConnection::MarkConnected() {
  bool recovered = false;
  {
    std::lock_guard lock(FLock);
    recovered = FLossLogged;
    FLossLogged = false;
    // Must be set before OnConnected runs, or the commands it sends would be failed instead of
    // queued.
    FConnected = true;
  }
  if (recovered)
    TMyLogCore::Log("Cluster: Redis at " + AddressText(FAddress) + " is reachable again.");
  if (OnConnected) OnConnected();
}

void TRedisConnection::Run(std::stop_token AStop) {
  while (!AStop.stop_requested()) {
    if (!FContext) {
      if (Connect()) {
        MarkConnected();
      } else {
        MarkUnreachable({});
        std::unique_lock lock(FLock);
        // The predicate is never true, so a notify does not cut the delay short; only a stop
        // request does.
        FWake.wait_for(lock, AStop, kRetryDelay, [] { return false; });
        continue;
      }
    }
    std::vector<TCommand> batch;
    {
      std::unique_lock lock(FLock);
      // Returns on a queued command or on a stop request; in the second case the batch may be
      // empty, and the loop condition then ends the thread.
      FWake.wait(lock, AStop, [this] { return !FQueue.empty(); });
      // With 5000 commands queued, this round takes 4096 and the next one 904.
      while (!FQueue.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(FQueue.front()));
        FQueue.pop_front();
      }
    }
    if (batch.empty() || Exchange(batch)) continue;
    Disconnect();
    // A store that restarted fails the first batch on the old connection: one more try on a new
    // one (every command sent here may be repeated), which writes this node's entries again too.
    if (Connect()) {
      // FConnected has stayed true, so what this sends is queued behind the batch being retried.
      if (OnConnected) OnConnected();
      if (Exchange(batch)) continue;
      Disconnect();
    }
    MarkUnreachable(std::move(batch));
  }
  Disconnect();
}

}  // namespace tarvox
