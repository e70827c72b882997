#include "uRedisSentinels.h"

#include <hiredis/hiredis.h>
#include <sys/socket.h>

#include <charconv>
#include <chrono>

#include "uLogCore.h"
#include "uRedisWire.h"
#include "uUniversalLog.h"

namespace tarvox {

namespace {

constexpr auto kWatchRetryDelay = std::chrono::seconds(1);

// A sentinel's answer to get-master-addr-by-name: [host, port].
std::optional<TNetAddress> AddressOf(const TRedisReply& AReply) {
  if (AReply.Type != TRedisReply::TType::Array || AReply.Elements.size() != 2) return std::nullopt;
  const auto& host = AReply.Elements[0];
  const auto& port = AReply.Elements[1];
  if (host.Type != TRedisReply::TType::Text || port.Type != TRedisReply::TType::Text ||
      host.Text.empty()) {
    return std::nullopt;
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.Text.data(), port.Text.data() + port.Text.size(), value);
  if (ec != std::errc{} || end != port.Text.data() + port.Text.size() || value == 0 ||
      value > 65535) {
    return std::nullopt;
  }
  return TNetAddress{host.Text, static_cast<std::uint16_t>(value)};
}

std::string ListText(const std::vector<TNetAddress>& AAddresses) {
  std::string text;
  for (const auto& address : AAddresses) {
    if (!text.empty()) text += ", ";
    text += NetAddressText(address);
  }
  return text;
}

}  // namespace

TRedisSentinels::TRedisSentinels(std::vector<TNetAddress> ASentinels, std::string AMasterName,
                                 std::string APassword)
    : FSentinels(std::move(ASentinels)),
      FMasterName(std::move(AMasterName)),
      FPassword(std::move(APassword)) {}

TRedisSentinels::~TRedisSentinels() { Stop(); }

std::string TRedisSentinels::Description() const {
  return "Redis primary " + FMasterName + " (sentinels " + ListText(FSentinels) + ")";
}

std::optional<TNetAddress> TRedisSentinels::Primary() {
  TProblem problem = TProblem::NoneAnswers;
  std::string garbageFrom;
  for (const auto& sentinel : FSentinels) {
    auto context = OpenRedisContext(sentinel, FPassword, kTimeoutMs);
    if (!context) continue;
    auto reply = RedisRoundTrip(*context, {"SENTINEL", "get-master-addr-by-name", FMasterName});
    if (!reply) {
      // Bytes that are not Redis' protocol: something else listens there.
      if (context->err == REDIS_ERR_PROTOCOL && problem != TProblem::Garbage) {
        problem = TProblem::Garbage;
        garbageFrom = NetAddressText(sentinel);
      }
      continue;
    }
    if (auto address = AddressOf(*reply)) {
      Report(TProblem::None, {});
      return address;
    }
    // An unknown name is a nil; anything else is not a sentinel's answer.
    if (reply->Type == TRedisReply::TType::Nil) {
      if (problem == TProblem::NoneAnswers) problem = TProblem::UnknownName;
    } else if (problem != TProblem::Garbage) {
      problem = TProblem::Garbage;
      garbageFrom = NetAddressText(sentinel);
    }
  }
  Report(problem, garbageFrom);
  return std::nullopt;
}

void TRedisSentinels::Report(TProblem AProblem, const std::string& AGarbageFrom) {
  {
    std::lock_guard lock(FLock);
    if (FReported == AProblem) return;
    FReported = AProblem;
  }
  switch (AProblem) {
    case TProblem::None:
      break;
    case TProblem::NoneAnswers:
      TMyLogCore::Log("Cluster: no sentinel answers (" + ListText(FSentinels) + ").");
      break;
    case TProblem::UnknownName:
      TMyLogCore::Log("Cluster: the sentinels do not know a primary named " + FMasterName + ".");
      break;
    case TProblem::Garbage:
      TMyLogCore::Log("Cluster: sentinel " + AGarbageFrom + " answered with no primary's address.");
      break;
  }
}

void TRedisSentinels::Watch(std::function<void()> AOnSwitch) {
  if (FWatch.joinable()) return;
  FWatch = std::jthread([this, AOnSwitch = std::move(AOnSwitch)](std::stop_token AStop) {
    RunWatch(AStop, AOnSwitch);
  });
}

void TRedisSentinels::Stop() {
  if (!FWatch.joinable()) return;
  FWatch.request_stop();
  {
    std::lock_guard lock(FLock);
    if (FWatchSocket >= 0) ::shutdown(FWatchSocket, SHUT_RDWR);
  }
  FWake.notify_all();
  FWatch.join();
}

bool TRedisSentinels::WaitBeforeRetry(std::stop_token AStop) {
  std::unique_lock lock(FLock);
  FWake.wait_for(lock, AStop, kWatchRetryDelay, [] { return false; });
  return !AStop.stop_requested();
}

void TRedisSentinels::RunWatch(std::stop_token AStop, std::function<void()> AOnSwitch) {
  for (std::size_t next = 0; !AStop.stop_requested(); next = (next + 1) % FSentinels.size()) {
    const auto& sentinel = FSentinels[next];
    auto context = OpenRedisContext(sentinel, FPassword, kTimeoutMs);
    auto subscribed =
        context ? RedisRoundTrip(*context, {"SUBSCRIBE", "+switch-master"}) : std::nullopt;
    if (!subscribed || subscribed->Type != TRedisReply::TType::Array) {
      if (!WaitBeforeRetry(AStop)) return;
      continue;
    }
    // Notices come when they come: no read timeout; Stop shuts the socket down instead.
    redisSetTimeout(context.get(), timeval{0, 0});
    {
      std::lock_guard lock(FLock);
      if (AStop.stop_requested()) return;
      FWatchSocket = context->fd;
    }
    DebugOutput("Cluster: watching sentinel " + NetAddressText(sentinel) + " for failovers");
    while (auto notice = ReadRedisReply(*context)) {
      // ["message", "+switch-master", "<name> <old ip> <old port> <new ip> <new port>"]
      if (notice->Type != TRedisReply::TType::Array || notice->Elements.size() != 3) continue;
      const std::string& text = notice->Elements[2].Text;
      if (text.compare(0, FMasterName.size() + 1, FMasterName + " ") == 0) AOnSwitch();
    }
    {
      std::lock_guard lock(FLock);
      FWatchSocket = -1;
    }
    if (!WaitBeforeRetry(AStop)) return;
  }
}

}  // namespace tarvox
