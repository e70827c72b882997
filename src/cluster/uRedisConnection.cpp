#include "uRedisConnection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <future>

#include "uLogCore.h"

namespace tarvox {

namespace {

// How long a connect may take, or a connection with commands in flight may stay silent, before
// the store counts as unreachable.
constexpr int kIoTimeoutMs = 2000;
// Between two connection attempts.
constexpr auto kRetryDelay = std::chrono::seconds(1);
// Commands in flight at most (the rest wait in the queue for answers to come back). Each hello
// that waits for Redis' word holds one, so this over the round trip bounds how many such hellos a
// second a node admits: with Redis 400 ms away, 4,096 gave about 9,000 a second against 17,000 at
// once; a command in flight costs a few hundred bytes.
constexpr std::size_t kMaxInFlight = 16384;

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
    : FTarget(std::move(ATarget)),
      FPassword(std::move(APassword)),
      FWakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TRedisConnection::TRedisConnection(TNetAddress AAddress, std::string APassword)
    : TRedisConnection(TRedisTarget::Fixed(std::move(AAddress)), std::move(APassword)) {}

TRedisConnection::~TRedisConnection() {
  Stop();
  if (FWakeFd >= 0) ::close(FWakeFd);
}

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
  Wake();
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
      Wake();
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
  Wake();
}

void TRedisConnection::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(FWakeFd, &one, sizeof(one));
}

void TRedisConnection::DrainWake() {
  std::uint64_t count = 0;
  [[maybe_unused]] const auto read = ::read(FWakeFd, &count, sizeof(count));
}

void TRedisConnection::WaitUntil(std::stop_token AStop, TClock::time_point ADeadline,
                                 const std::function<bool()>& AReady) {
  while (!AStop.stop_requested()) {
    {
      std::lock_guard lock(FLock);
      if (AReady()) return;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(ADeadline - TClock::now()).count();
    if (left <= 0) return;
    pollfd wake{FWakeFd, POLLIN, 0};
    ::poll(&wake, 1, static_cast<int>(left));
    DrainWake();
  }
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
  if (FContext && !MakeRedisContextNonBlocking(*FContext)) FContext.reset();
  FOutputLeft = false;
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

bool TRedisConnection::SendQueued() {
  std::deque<TCommand> taken;
  {
    std::lock_guard lock(FLock);
    while (!FQueue.empty() && FInFlight.size() + taken.size() < kMaxInFlight) {
      taken.push_back(std::move(FQueue.front()));
      FQueue.pop_front();
    }
  }
  if (taken.empty()) return true;
  if (FInFlight.empty()) FLastProgress = TClock::now();
  bool appended = true;
  for (auto& command : taken) {
    appended = appended && AppendRedisCommand(*FContext, command.Args);
    FInFlight.push_back(std::move(command));
  }
  FOutputLeft = true;
  return appended;
}

bool TRedisConnection::AnswerArrived() {
  if (!ReadRedisInput(*FContext)) return false;
  std::optional<TRedisReply> reply;
  for (;;) {
    if (!TakeRedisReply(*FContext, reply)) return false;
    if (!reply) return true;
    // An answer to nothing: the connection is not in step with its commands.
    if (FInFlight.empty()) return false;
    // A primary turned replica: this command and those after it go to the new one.
    if (FTarget.MustBePrimary && RefusesWrites(*reply)) return false;
    TCommand command = std::move(FInFlight.front());
    FInFlight.pop_front();
    FLastProgress = TClock::now();
    FRequestTimes.Observe(FLastProgress - command.Queued);
    if (command.Done) command.Done(*reply);
  }
}

bool TRedisConnection::Pipeline(std::stop_token AStop) {
  if (!SendQueued()) return false;
  if (FOutputLeft) {
    bool allWritten = false;
    if (!WriteRedisOutput(*FContext, allWritten)) return false;
    FOutputLeft = !allWritten;
  }
  int timeoutMs = -1;
  if (!FInFlight.empty()) {
    const auto silentFor = TClock::now() - FLastProgress;
    timeoutMs = static_cast<int>(
        kIoTimeoutMs - std::chrono::duration_cast<std::chrono::milliseconds>(silentFor).count());
    if (timeoutMs <= 0) return false;
  }
  const short storeEvents = static_cast<short>(POLLIN | (FOutputLeft ? POLLOUT : 0));
  std::array<pollfd, 2> fds{pollfd{RedisContextFd(*FContext), storeEvents, 0},
                            pollfd{FWakeFd, POLLIN, 0}};
  if (::poll(fds.data(), fds.size(), timeoutMs) < 0) return errno == EINTR;
  if (fds[1].revents != 0) DrainWake();
  if (AStop.stop_requested()) return true;
  if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0 && !AnswerArrived()) return false;
  return true;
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

void TRedisConnection::Recover() {
  FContext.reset();
  std::vector<TCommand> again;
  std::vector<TCommand> failed;
  for (auto& command : FInFlight) {
    (command.Resent ? failed : again).push_back(std::move(command));
  }
  FInFlight.clear();
  FailAll(failed);
  if (again.empty()) return;  // the next turn connects
  // A store that restarted, or a primary that moved, fails the commands in flight on the old
  // connection: one more try on a new one (every command sent here may be repeated), which
  // writes this node's entries again too.
  if (Connect()) {
    if (OnConnected) OnConnected();
    FLastProgress = TClock::now();
    bool appended = true;
    for (auto& command : again) {
      command.Resent = true;
      appended = appended && AppendRedisCommand(*FContext, command.Args);
      FInFlight.push_back(std::move(command));
    }
    FOutputLeft = true;
    if (appended) return;
    again.assign(std::make_move_iterator(FInFlight.begin()),
                 std::make_move_iterator(FInFlight.end()));
    FInFlight.clear();
    FContext.reset();
  }
  MarkUnreachable(std::move(again));
}

void TRedisConnection::Run(std::stop_token AStop) {
  while (!AStop.stop_requested()) {
    if (!FContext) {
      if (Connect()) {
        MarkConnected();
      } else {
        MarkUnreachable({});
        WaitUntil(AStop, TClock::now() + kRetryDelay, [this] { return FProbeWanted || FRelocate; });
        // A flood of requests tries no more often than this.
        TClock::time_point notBefore;
        {
          std::lock_guard lock(FLock);
          notBefore = FLastAttempt + kProbeGap;
        }
        WaitUntil(AStop, notBefore, [] { return false; });
        continue;
      }
    }
    bool relocate = false;
    {
      std::lock_guard lock(FLock);
      relocate = FRelocate;
    }
    if (relocate) {
      // The next connect goes to where the target says now; what is in flight goes with it.
      Recover();
      continue;
    }
    if (!Pipeline(AStop)) Recover();
  }
  FContext.reset();
  std::vector<TCommand> left(std::make_move_iterator(FInFlight.begin()),
                             std::make_move_iterator(FInFlight.end()));
  FInFlight.clear();
  FailAll(left);
}

}  // namespace tarvox
