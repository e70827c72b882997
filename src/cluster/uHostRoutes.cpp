#include "uHostRoutes.h"

#include <hiredis/hiredis.h>
#include <sys/socket.h>

#include <chrono>

#include "uLogCore.h"
#include "uRedisWire.h"
#include "uUniversalLog.h"

namespace tarvox {

namespace {

constexpr int kTimeoutMs = 1000;
constexpr auto kRetryDelay = std::chrono::seconds(1);
// The notification classes the copy needs: keyspace channels, hash commands, expiries, evictions.
constexpr std::string_view kNeededEvents = "Khxe";
constexpr const char* kScanCount = "1000";

// AHave with the classes of kNeededEvents it lacks ("A" stands for every class but K and E).
std::string WithNeededEvents(std::string AHave) {
  for (char event : kNeededEvents) {
    const bool covered = AHave.find(event) != std::string::npos ||
                         (event != 'K' && AHave.find('A') != std::string::npos);
    if (!covered) AHave += event;
  }
  return AHave;
}

}  // namespace

THostRoutes::THostRoutes(std::shared_ptr<TRedisConnection> ARedis) : FRedis(std::move(ARedis)) {}

THostRoutes::~THostRoutes() { Stop(); }

void THostRoutes::Start() {
  if (FThread.joinable()) return;
  FThread = std::jthread([this](std::stop_token AStop) { Run(AStop); });
}

void THostRoutes::Stop() {
  if (!FThread.joinable()) return;
  FThread.request_stop();
  Restart();
  FWake.notify_all();
  FThread.join();
}

void THostRoutes::Restart() {
  std::lock_guard lock(FLock);
  FRestart = true;
  if (FSocket >= 0) ::shutdown(FSocket, SHUT_RDWR);
}

std::optional<TDirectoryEntry> THostRoutes::Find(const std::string& AKey) {
  std::lock_guard lock(FLock);
  if (!FLive) return std::nullopt;
  auto it = FEntries.find(AKey);
  if (it == FEntries.end()) return std::nullopt;
  return it->second;
}

void THostRoutes::Note(const std::string& AKey, std::optional<TDirectoryEntry> AEntry) {
  std::lock_guard lock(FLock);
  if (!FLive) return;
  if (AEntry) {
    FEntries[AKey] = std::move(*AEntry);
  } else {
    FEntries.erase(AKey);
  }
}

bool THostRoutes::Live() {
  std::lock_guard lock(FLock);
  return FLive;
}

std::size_t THostRoutes::Size() {
  std::lock_guard lock(FLock);
  return FEntries.size();
}

void THostRoutes::Drop() {
  std::lock_guard lock(FLock);
  FLive = false;
  FEntries.clear();
  ++FGeneration;
}

bool THostRoutes::WaitBeforeRetry(std::stop_token AStop) {
  std::unique_lock lock(FLock);
  FWake.wait_for(lock, AStop, kRetryDelay, [] { return false; });
  return !AStop.stop_requested();
}

void THostRoutes::Run(std::stop_token AStop) {
  while (!AStop.stop_requested()) {
    Watch(AStop);
    Drop();
    if (!WaitBeforeRetry(AStop)) return;
  }
}

bool THostRoutes::EnableNotifications(redisContext& AContext) {
  auto current = RedisRoundTrip(AContext, {"CONFIG", "GET", "notify-keyspace-events"});
  bool enabled = false;
  if (current && current->Type == TRedisReply::TType::Array && current->Elements.size() == 2) {
    const std::string& have = current->Elements[1].Text;
    const std::string wanted = WithNeededEvents(have);
    auto set = wanted == have
                   ? current
                   : RedisRoundTrip(AContext, {"CONFIG", "SET", "notify-keyspace-events", wanted});
    enabled = set && !set->IsError();
  }
  std::lock_guard lock(FLock);
  if (!enabled && !FRefusalLogged) {
    TMyLogCore::Log(
        "Cluster: Redis does not send keyspace notifications (CONFIG refused); viewers of hosts "
        "on other nodes are routed by asking Redis.");
  }
  FRefusalLogged = !enabled;
  return enabled;
}

void THostRoutes::Watch(std::stop_token AStop) {
  {
    std::lock_guard lock(FLock);
    FRestart = false;
  }
  auto address = FRedis->Target().Locate();
  if (!address) return;
  auto context = OpenRedisContext(*address, FRedis->Password(), kTimeoutMs);
  if (!context || !EnableNotifications(*context)) return;
  const std::string pattern = "__keyspace@*__:" + std::string(kDirectoryKeyPrefix) + "*";
  auto subscribed = RedisRoundTrip(*context, {"PSUBSCRIBE", pattern});
  if (!subscribed || subscribed->Type != TRedisReply::TType::Array) return;
  // Notices come when they come: no read timeout; Stop and Restart shut the socket down instead.
  redisSetTimeout(context.get(), timeval{0, 0});
  {
    std::lock_guard lock(FLock);
    if (AStop.stop_requested() || FRestart) return;
    FSocket = context->fd;
    FLive = true;
  }
  DebugOutput("Cluster: the host routes follow " + NetAddressText(*address));
  ReadAll();
  while (auto notice = ReadRedisReply(*context)) {
    // ["pmessage", pattern, "__keyspace@0__:tarvox:id:<ID>", event]
    if (notice->Type != TRedisReply::TType::Array || notice->Elements.size() != 4) continue;
    const std::string& channel = notice->Elements[2].Text;
    const std::string& event = notice->Elements[3].Text;
    // A renewal's new expiry changes no route (an operator's settings may send those notices).
    if (event == "pexpire" || event == "expire") continue;
    const auto at = channel.find(kDirectoryKeyPrefix);
    if (at != std::string::npos) Reread(channel.substr(at));
  }
  std::lock_guard lock(FLock);
  FSocket = -1;
}

void THostRoutes::ReadAll() {
  std::string cursor = "0";
  const std::string pattern = std::string(kDirectoryKeyPrefix) + "*";
  do {
    auto reply = FRedis->Call({"SCAN", cursor, "MATCH", pattern, "COUNT", kScanCount}, kTimeoutMs);
    if (!reply || reply->Type != TRedisReply::TType::Array || reply->Elements.size() != 2 ||
        reply->Elements[1].Type != TRedisReply::TType::Array) {
      return;  // the keys not read yet are asked of Redis when needed
    }
    cursor = reply->Elements[0].Text;
    for (const auto& key : reply->Elements[1].Elements) Reread(key.Text);
  } while (cursor != "0");
}

void THostRoutes::Reread(const std::string& AKey) {
  std::uint64_t generation;
  {
    std::lock_guard lock(FLock);
    generation = FGeneration;
  }
  FRedis->Send({"HMGET", AKey, "f", "n", "a"},
               [this, AKey, generation](const std::optional<TRedisReply>& AReply) {
                 // Unanswered: forgotten, so that Redis is asked.
                 auto entry = DirectoryEntryOf(AReply);
                 std::lock_guard lock(FLock);
                 if (generation != FGeneration) return;
                 if (entry) {
                   FEntries[AKey] = std::move(*entry);
                 } else {
                   FEntries.erase(AKey);
                 }
               });
}

}  // namespace tarvox
