#include "uRedisConnection.h"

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

bool SameAddress(const TNetAddress& A, const TNetAddress& B) {
  return A.Host == B.Host && A.Port == B.Port;
}

bool IsPrimaryRole(const std::optional<TRedisReply>& AReply) {
  return AReply && AReply->Type == TRedisReply::TType::Array && !AReply->Elements.empty() &&
         AReply->Elements[0].Text == "master";
}

bool RefusesWrites(const TRedisReply& AReply) {
  return AReply.IsError() && AReply.Text.rfind("READONLY", 0) == 0;
}

}  // namespace

TRedisTarget TRedisTarget::Fixed(TNetAddress AAddress) {
  TRedisTarget target;
  target.Description = "Redis at " + NetAddressText(AAddress);
  target.Locate = [AAddress = std::move(AAddress)] { return std::optional<TNetAddress>(AAddress); };
  return target;
}

void TRedisRequestTimes::Observe(std::chrono::steady_clock::duration ATook) {
  const double seconds = std::chrono::duration<double>(ATook).count();
  std::size_t bucket = 0;
  while (bucket < kBounds.size() && seconds > kBounds[bucket]) ++bucket;
  Counts[bucket].fetch_add(1, std::memory_order_relaxed);
  SumMicroseconds.fetch_add(
      static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(ATook).count()),
      std::memory_order_relaxed);
}

TRedisConnection::TRedisConnection(TRedisTarget ATarget, std::string APassword)
    : FTarget(std::move(ATarget)), FPassword(std::move(APassword)) {}

TRedisConnection::TRedisConnection(TNetAddress AAddress, std::string APassword)
    : TRedisConnection(TRedisTarget::Fixed(std::move(AAddress)), std::move(APassword)) {}

TRedisConnection::~TRedisConnection() { Stop(); }

void TRedisConnection::Start() {
  if (FThread.joinable()) return;
  {
    std::lock_guard lock(FLock);
    FRunning = true;
  }
  FThread = std::jthread([this](std::stop_token AStop) { Run(AStop); });
}

void TRedisConnection::Stop() {
  if (!FThread.joinable()) return;
  {
    std::lock_guard lock(FLock);
    FRunning = false;
  }
  FThread.request_stop();
  FWake.notify_all();
  FThread.join();
  std::vector<TCommand> left;
  {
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

void TRedisConnection::Send(std::vector<std::string> AArgs, TCallback ADone, TIfDown AIfDown) {
  {
    std::lock_guard lock(FLock);
    const bool retry = FRunning && AIfDown == TIfDown::TryAgain;
    if (FConnected || retry) {
      if (!FConnected && !FAttempting) FProbeWanted = true;
      FQueue.push_back(TCommand{std::move(AArgs), std::move(ADone), TClock::now()});
      FWake.notify_all();
      return;
    }
  }
  if (ADone) ADone(std::nullopt);
}

std::optional<TRedisReply> TRedisConnection::Call(std::vector<std::string> AArgs,
                                                  unsigned ATimeoutMs, TIfDown AIfDown) {
  auto promise = std::make_shared<std::promise<std::optional<TRedisReply>>>();
  auto answer = promise->get_future();
  Send(
      std::move(AArgs),
      [promise](const std::optional<TRedisReply>& AReply) { promise->set_value(AReply); }, AIfDown);
  if (answer.wait_for(std::chrono::milliseconds(ATimeoutMs)) != std::future_status::ready) {
    return std::nullopt;
  }
  return answer.get();
}

void TRedisConnection::Relocate() {
  std::lock_guard lock(FLock);
  FRelocate = true;
  FWake.notify_all();
}

void TRedisConnection::FailAll(std::vector<TCommand>& ACommands) {
  for (auto& command : ACommands) {
    if (command.Done) command.Done(std::nullopt);
  }
  ACommands.clear();
}

bool TRedisConnection::Open(const TNetAddress& AAddress) {
  FContext = OpenRedisContext(AAddress, FPassword, kIoTimeoutMs);
  if (FContext && FTarget.MustBePrimary && !IsPrimaryRole(RedisRoundTrip(*FContext, {"ROLE"}))) {
    FContext.reset();
  }
  return FContext != nullptr;
}

bool TRedisConnection::Connect() {
  {
    std::lock_guard lock(FLock);
    FAttempting = true;
    FProbeWanted = false;
    FRelocate = false;
  }
  FContext.reset();
  const auto address = FTarget.Locate();
  const bool opened = address && Open(*address);
  {
    std::lock_guard lock(FLock);
    FAttempting = false;
    FLastAttempt = TClock::now();
  }
  if (opened) NoteAddress(*address);
  return opened;
}

void TRedisConnection::NoteAddress(const TNetAddress& AAddress) {
  if (FLastAddress && !SameAddress(*FLastAddress, AAddress)) {
    FFailovers.fetch_add(1, std::memory_order_relaxed);
    TMyLogCore::Log("Cluster: Redis failover: the primary moved from " +
                    NetAddressText(*FLastAddress) + " to " + NetAddressText(AAddress) +
                    "; this node writes its hosts there again.");
  }
  FLastAddress = AAddress;
}

bool TRedisConnection::Exchange(std::vector<TCommand>& ABatch) {
  for (const auto& command : ABatch) {
    if (!AppendRedisCommand(*FContext, command.Args)) return false;
  }
  std::size_t answered = 0;
  for (; answered < ABatch.size(); ++answered) {
    auto reply = ReadRedisReply(*FContext);
    if (!reply) break;
    // A primary turned replica: this command and the rest go to the new one.
    if (FTarget.MustBePrimary && RefusesWrites(*reply)) break;
    auto& command = ABatch[answered];
    FRequestTimes.Observe(TClock::now() - command.Queued);
    if (command.Done) command.Done(*reply);
  }
  if (answered == ABatch.size()) return true;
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
    for (auto& command : FQueue) AFailed.push_back(std::move(command));
    FQueue.clear();
  }
  FailAll(AFailed);
  if (first) {
    TMyLogCore::Log("Cluster: " + FTarget.Description +
                    " is unreachable; this node serves its own hosts and viewers alone.");
  }
}

void TRedisConnection::MarkConnected() {
  bool recovered = false;
  {
    std::lock_guard lock(FLock);
    recovered = FLossLogged;
    FLossLogged = false;
    FConnected = true;
  }
  if (recovered) TMyLogCore::Log("Cluster: " + FTarget.Description + " is reachable again.");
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
        FWake.wait_for(lock, AStop, kRetryDelay, [this] { return FProbeWanted || FRelocate; });
        // A flood of requests tries no more often than this.
        FWake.wait_until(lock, AStop, FLastAttempt + kProbeGap, [] { return false; });
        continue;
      }
    }
    std::vector<TCommand> batch;
    bool relocate = false;
    {
      std::unique_lock lock(FLock);
      FWake.wait(lock, AStop, [this] { return !FQueue.empty() || FRelocate; });
      relocate = FRelocate;
      while (!relocate && !FQueue.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(FQueue.front()));
        FQueue.pop_front();
      }
    }
    if (relocate) {
      FContext.reset();  // the next turn connects to where the target says now
      continue;
    }
    if (batch.empty() || Exchange(batch)) continue;
    // A store that restarted, or a primary that moved, fails the first batch on the old
    // connection: one more try on a new one (every command sent here may be repeated), which
    // writes this node's entries again too.
    if (Connect()) {
      if (OnConnected) OnConnected();
      if (Exchange(batch)) continue;
      FContext.reset();
    }
    MarkUnreachable(std::move(batch));
  }
  FContext.reset();
}

}  // namespace tarvox
