#include "uRedisInternetIdDirectory.h"

#include <openssl/sha.h>

#include "uAsciiCase.h"
#include "uLogCore.h"

namespace tarvox {

namespace {

constexpr std::string_view kNodePrefix = "tarvox:node:";
// Keys asked for per SCAN step.
constexpr const char* kScanCount = "1000";

// The directory's own loops wait this long at most for an answer; Redis is on the operator's
// network.
constexpr unsigned kAnswerTimeoutMs = 1000;

// KEYS[1] the ID's key; ARGV fingerprint, node, address, expiry in ms. Refused (0) while another
// node holds the ID for another fingerprint; this node's own entries are its own to replace.
constexpr const char* kClaimScript = R"(
local f = redis.call('HGET', KEYS[1], 'f')
if f and f ~= ARGV[1] and redis.call('HGET', KEYS[1], 'n') ~= ARGV[2] then return 0 end
redis.call('HSET', KEYS[1], 'f', ARGV[1], 'n', ARGV[2], 'a', ARGV[3])
redis.call('PEXPIRE', KEYS[1], ARGV[4])
return 1)";

// The same arguments. Renews this node's entry, or writes it again when it is gone (expired, or a
// Redis that came back empty); leaves an entry of another node alone (the host moved there). An
// entry as it was only gets its expiry: a write would notify every node's host routes.
constexpr const char* kRenewScript = R"(
local e = redis.call('HMGET', KEYS[1], 'f', 'n', 'a')
if e[2] and e[2] ~= ARGV[2] then return 0 end
if e[1] ~= ARGV[1] or e[3] ~= ARGV[3] then
  redis.call('HSET', KEYS[1], 'f', ARGV[1], 'n', ARGV[2], 'a', ARGV[3])
end
redis.call('PEXPIRE', KEYS[1], ARGV[4])
return 1)";

// KEYS[1] the ID's key; ARGV node, fingerprint. Removes the entry while it is still this one (by
// its fields, so that the host routes hear of it as of any hash write).
constexpr const char* kReleaseScript = R"(
if redis.call('HGET', KEYS[1], 'n') == ARGV[1] and redis.call('HGET', KEYS[1], 'f') == ARGV[2]
then return redis.call('HDEL', KEYS[1], 'f', 'n', 'a') end
return 0)";

}  // namespace

TRedisInternetIdDirectory::TRedisInternetIdDirectory(std::shared_ptr<IInternetIdDirectory> ALocal,
                                                     std::shared_ptr<TRedisConnection> ARedis,
                                                     std::string ANodeName,
                                                     std::string ANodeAddress,
                                                     std::uint64_t AExpiryMs,
                                                     std::shared_ptr<THostRoutes> ARoutes)
    : FLocal(std::move(ALocal)),
      FRedis(std::move(ARedis)),
      FNodeName(std::move(ANodeName)),
      FNodeAddress(std::move(ANodeAddress)),
      FExpiryMs(AExpiryMs),
      FRoutes(std::move(ARoutes)) {}

std::string TRedisInternetIdDirectory::KeyOf(const std::string& AInternetId) {
  return std::string(kDirectoryKeyPrefix) + UpperAscii(AInternetId);
}

std::vector<std::string> TRedisInternetIdDirectory::WriteCommand(
    const char* AEval, const std::string& AScript, const std::string& AInternetId,
    const std::string& AFingerprint) const {
  return {AEval,        AScript,   "1",          KeyOf(AInternetId),
          AFingerprint, FNodeName, FNodeAddress, std::to_string(FExpiryMs)};
}

// The digest by which Redis knows a loaded script (EVALSHA).
std::string TRedisInternetIdDirectory::ScriptDigest(std::string_view AScript) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(AScript.data()), AScript.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

namespace {

// Prepared answers are kept this many at most before those of closed channels are dropped.
constexpr std::size_t kPreparedSweepAt = 1024;

}  // namespace

bool TRedisInternetIdDirectory::Prepare(TQuestion AQuestion, const std::string& AInternetId,
                                        const std::string& AFingerprint,
                                        const TMyIOCPClientPtr& AChannel,
                                        std::function<void()> AReady) {
  std::weak_ptr<TMyIOCPClient> channel = AChannel;
  if (AQuestion == TQuestion::Claim) {
    // This node's own holder decides first, without asking Redis; a Redis believed down is not
    // asked (this node decides alone). Written behind unless another holder is known already.
    if (!FLocal->Admits(AInternetId, AFingerprint, *AChannel) || !FRedis->Connected()) return false;
    const auto known = RoutedElsewhere(AInternetId);
    if (!known || known->Fingerprint == AFingerprint) return false;
    FRedis->Send(
        WriteCommand("EVAL", kClaimScript, AInternetId, AFingerprint),
        [this, channel, ready = std::move(AReady)](const std::optional<TRedisReply>& AReply) {
          TPrepared prepared;
          if (AReply && AReply->Type == TRedisReply::TType::Integer)
            prepared.ClaimGranted = AReply->Integer != 0;
          if (auto live = channel.lock()) Keep(live, std::move(prepared));
          ready();
        });
    return true;
  }
  if (auto routed = RoutedElsewhere(AInternetId)) {
    TPrepared prepared;
    prepared.Entry = std::move(routed);
    Keep(AChannel, std::move(prepared));
    return false;
  }
  FRedis->Send(
      {"HMGET", KeyOf(AInternetId), "f", "n", "a"},
      [this, channel, ready = std::move(AReady)](const std::optional<TRedisReply>& AReply) {
        TPrepared prepared;
        prepared.Entry = DirectoryEntryOf(AReply);
        if (auto live = channel.lock()) Keep(live, std::move(prepared));
        ready();
      },
      TRedisConnection::TIfDown::TryAgain);
  return true;
}

std::optional<TDirectoryEntry> TRedisInternetIdDirectory::RoutedElsewhere(
    const std::string& AInternetId) {
  if (!FRoutes) return std::nullopt;
  auto entry = FRoutes->Find(KeyOf(AInternetId));
  if (!entry || entry->Node == FNodeName) return std::nullopt;
  return entry;
}

void TRedisInternetIdDirectory::Keep(const TMyIOCPClientPtr& AChannel, TPrepared APrepared) {
  APrepared.Channel = AChannel;
  std::lock_guard lock(FLock);
  if (FPrepared.size() >= kPreparedSweepAt) {
    std::erase_if(FPrepared, [](const auto& AEntry) { return AEntry.second.Channel.expired(); });
  }
  FPrepared[AChannel.get()] = std::move(APrepared);
}

std::optional<TRedisInternetIdDirectory::TPrepared> TRedisInternetIdDirectory::Take(
    const TMyIOCPClient& AChannel) {
  std::lock_guard lock(FLock);
  auto it = FPrepared.find(&AChannel);
  if (it == FPrepared.end()) return std::nullopt;
  // Another connection at the address of one that closed before it took its answer.
  const bool same = it->second.Channel.lock().get() == &AChannel;
  std::optional<TPrepared> prepared;
  if (same) prepared = std::move(it->second);
  FPrepared.erase(it);
  return prepared;
}

IInternetIdDirectory::TClaim TRedisInternetIdDirectory::Claim(const std::string& AInternetId,
                                                              const std::string& AFingerprint,
                                                              const TMyIOCPClientPtr& AChannel) {
  if (!FLocal->Admits(AInternetId, AFingerprint, *AChannel)) return {};
  const auto prepared = Take(*AChannel);
  if (prepared && prepared->ClaimGranted == false) return {};
  TClaim claim = FLocal->Claim(AInternetId, AFingerprint, AChannel);
  if (!claim.Granted) return claim;
  const std::string key = KeyOf(AInternetId);
  {
    std::lock_guard lock(FLock);
    FHeld[key] = THeld{AInternetId, AFingerprint, AChannel};
  }
  if (FRoutes) FRoutes->Note(key, TDirectoryEntry{AFingerprint, FNodeName, FNodeAddress});
  if (prepared) return claim;
  // Written behind (or decided alone while Redis is down: Redis learns of it when it is back).
  std::weak_ptr<TMyIOCPClient> channel = AChannel;
  FRedis->Send(WriteCommand("EVAL", kClaimScript, AInternetId, AFingerprint),
               [this, AInternetId, channel](const std::optional<TRedisReply>& AReply) {
                 if (AReply && AReply->Type == TRedisReply::TType::Integer && AReply->Integer == 0)
                   Revoke(AInternetId, channel);
               });
  return claim;
}

void TRedisInternetIdDirectory::Revoke(const std::string& AInternetId,
                                       const std::weak_ptr<TMyIOCPClient>& AChannel) {
  auto channel = AChannel.lock();
  if (!channel) return;
  const std::string key = KeyOf(AInternetId);
  {
    std::lock_guard lock(FLock);
    auto it = FHeld.find(key);
    if (it == FHeld.end() || it->second.Channel.lock() != channel) return;
    FHeld.erase(it);
  }
  FLocal->Release(AInternetId, *channel);
  if (FRoutes) FRoutes->Note(key, std::nullopt);
  TMyLogCore::Log("Host refused: Internet-ID " + AInternetId + " is online from another machine (" +
                  channel->PeerIP() + ").");
  channel->MarkClosing();
  channel->Disconnect();
}

void TRedisInternetIdDirectory::Release(const std::string& AInternetId,
                                        const TMyIOCPClient& AChannel) {
  FLocal->Release(AInternetId, AChannel);
  std::string fingerprint;
  {
    std::lock_guard lock(FLock);
    auto it = FHeld.find(KeyOf(AInternetId));
    if (it == FHeld.end()) return;
    auto holder = it->second.Channel.lock();
    if (holder && holder.get() != &AChannel) return;
    fingerprint = it->second.Fingerprint;
    FHeld.erase(it);
  }
  if (FRoutes) FRoutes->Note(KeyOf(AInternetId), std::nullopt);
  FRedis->Send({"EVAL", kReleaseScript, "1", KeyOf(AInternetId), FNodeName, fingerprint});
}

bool TRedisInternetIdDirectory::Admits(const std::string& AInternetId,
                                       const std::string& AFingerprint,
                                       const TMyIOCPClient& AChannel) {
  if (!FLocal->Admits(AInternetId, AFingerprint, AChannel)) return false;
  const auto prepared = Take(AChannel);
  const auto& entry = prepared ? prepared->Entry : std::nullopt;
  return !entry || entry->Fingerprint == AFingerprint;
}

std::optional<TDirectoryEntry> TRedisInternetIdDirectory::Lookup(const TMyIOCPClient& AChannel) {
  auto prepared = Take(AChannel);
  return prepared ? prepared->Entry : std::nullopt;
}

std::optional<std::vector<std::string>> TRedisInternetIdDirectory::ClusterIds() {
  std::vector<std::string> ids;
  std::string cursor = "0";
  const std::string pattern = std::string(kDirectoryKeyPrefix) + "*";
  do {
    auto reply =
        FRedis->Call({"SCAN", cursor, "MATCH", pattern, "COUNT", kScanCount}, kAnswerTimeoutMs);
    if (!reply || reply->Type != TRedisReply::TType::Array || reply->Elements.size() != 2 ||
        reply->Elements[1].Type != TRedisReply::TType::Array) {
      return std::nullopt;
    }
    cursor = reply->Elements[0].Text;
    std::lock_guard lock(FLock);
    for (const auto& key : reply->Elements[1].Elements) {
      // This node's own hosts are online when its registry says so, not as soon as claimed.
      if (key.Text.size() > kDirectoryKeyPrefix.size() && !FHeld.contains(key.Text)) {
        ids.push_back(key.Text.substr(kDirectoryKeyPrefix.size()));
      }
    }
  } while (cursor != "0");
  return ids;
}

std::optional<std::string> TRedisInternetIdDirectory::NodeAddress(const std::string& ANode) {
  std::lock_guard lock(FLock);
  auto it = FNodeAddresses.find(ANode);
  if (it == FNodeAddresses.end()) return std::nullopt;
  return it->second;
}

void TRedisInternetIdDirectory::RefreshNodeAddress(const std::string& ANode) {
  FRedis->Send({"GET", std::string(kNodePrefix) + ANode},
               [this, ANode](const std::optional<TRedisReply>& AReply) {
                 // Kept while Redis cannot say: a node's address changes only with its settings.
                 if (!AReply) return;
                 std::lock_guard lock(FLock);
                 if (AReply->Type == TRedisReply::TType::Text) {
                   FNodeAddresses[ANode] = AReply->Text;
                 } else {
                   FNodeAddresses.erase(ANode);
                 }
               });
}

void TRedisInternetIdDirectory::RenewAll() {
  std::vector<std::vector<std::string>> commands;
  commands.push_back(
      {"SET", std::string(kNodePrefix) + FNodeName, FNodeAddress, "PX", std::to_string(FExpiryMs)});
  // Loaded ahead of the batch on the same connection (a restarted Redis has forgotten it), so each
  // renewal carries the script's digest instead of its text.
  commands.push_back({"SCRIPT", "LOAD", kRenewScript});
  static const std::string renewDigest = ScriptDigest(kRenewScript);
  {
    std::lock_guard lock(FLock);
    for (auto it = FHeld.begin(); it != FHeld.end();) {
      auto channel = it->second.Channel.lock();
      if (!channel || channel->IsClosed()) {
        it = FHeld.erase(it);  // its release comes, or came, through Release
        continue;
      }
      commands.push_back(
          WriteCommand("EVALSHA", renewDigest, it->second.InternetId, it->second.Fingerprint));
      ++it;
    }
  }
  for (auto& command : commands) FRedis->Send(std::move(command));
}

std::size_t TRedisInternetIdDirectory::HeldCount() {
  std::lock_guard lock(FLock);
  return FHeld.size();
}

}  // namespace tarvox
