#pragma once
// The Internet-ID directory of a cluster: this node's directory first, then Redis for the
// others. Each ID held here is written to Redis as a hash under "tarvox:id:<ID in upper case>"
// (f = the holder's machine fingerprint, n = this node's name, a = the address the other nodes
// link to) with an expiry; RenewAll writes every held ID again in one pipelined batch (on the
// keep-alive rhythm) together with the node's own entry "tarvox:node:<name>" (its link address),
// so a node that dies leaves the directory within the expiry and a Redis that
// comes back empty is filled again. Release removes the entry while it is still this node's.
//
// The binding holds cluster-wide: an ID that another node holds for another fingerprint is
// refused here too. The relay never waits for Redis here: a hello asks first (Prepare), and the
// calls that follow use the answer fetched for its channel. While Redis cannot be reached, this
// node decides alone (it keeps serving its own hosts) and writes its IDs when Redis is back.
//
// A host's claim is written behind: when this node's own binding grants it, the host is online
// here at once and the claim follows to Redis; when Redis answers that another node holds the ID
// for another fingerprint, the channel is closed as a refused one would have been (one round trip
// later). Only when the host routes already name such a holder does the claim wait for Redis.
// A viewer's (or a data channel's) host that the routes place on another node goes there without
// asking Redis; the routes never admit anyone (see uHostRoutes.h).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uDirectoryEntry.h"
#include "uHostRoutes.h"
#include "uInternetIdDirectory.h"
#include "uRedisConnection.h"

namespace tarvox {

class TRedisInternetIdDirectory final : public IInternetIdDirectory {
 public:
  TRedisInternetIdDirectory(std::shared_ptr<IInternetIdDirectory> ALocal,
                            std::shared_ptr<TRedisConnection> ARedis, std::string ANodeName,
                            std::string ANodeAddress, std::uint64_t AExpiryMs,
                            std::shared_ptr<THostRoutes> ARoutes = nullptr);

  // Claim, Admits and Lookup use the answer Prepare fetched for their channel; without one this
  // node decides alone, and a claim is written to Redis behind it.
  TClaim Claim(const std::string& AInternetId, const std::string& AFingerprint,
               const TMyIOCPClientPtr& AChannel) override;
  void Release(const std::string& AInternetId, const TMyIOCPClient& AChannel) override;
  bool Admits(const std::string& AInternetId, const std::string& AFingerprint,
              const TMyIOCPClient& AChannel) override;
  // Claim: runs the claim in Redis when the routes name another holder. Holder: takes the routes'
  // entry when it names another node, else fetches the ID's entry (asking a Redis believed down
  // again: a viewer would be refused for a host held elsewhere).
  bool Prepare(TQuestion AQuestion, const std::string& AInternetId, const std::string& AFingerprint,
               const TMyIOCPClientPtr& AChannel, std::function<void()> AReady) override;

  // The cluster's entry of the ID AChannel's hello named, as Prepare fetched it (Holder);
  // std::nullopt when none, or Redis could not say.
  std::optional<TDirectoryEntry> Lookup(const TMyIOCPClient& AChannel);
  // The IDs the directory lists for the other nodes; std::nullopt when Redis cannot say.
  std::optional<std::vector<std::string>> ClusterIds();
  // The link address the node ANode published (RenewAll), as RefreshNodeAddress last read it;
  // std::nullopt when unknown.
  std::optional<std::string> NodeAddress(const std::string& ANode);
  // Reads ANode's address from Redis (does not wait).
  void RefreshNodeAddress(const std::string& ANode);
  // Writes this node's link address and every ID held here again with a fresh expiry, in one batch
  // (does not wait).
  void RenewAll();
  std::size_t HeldCount();
  const std::string& NodeName() const { return FNodeName; }

  static std::string KeyOf(const std::string& AInternetId);

 private:
  struct THeld {
    std::string InternetId;
    std::string Fingerprint;
    std::weak_ptr<TMyIOCPClient> Channel;
  };
  // AEval "EVAL" with a script's text, or "EVALSHA" with its digest.
  std::vector<std::string> WriteCommand(const char* AEval, const std::string& AScript,
                                        const std::string& AInternetId,
                                        const std::string& AFingerprint) const;
  static std::string ScriptDigest(std::string_view AScript);
  // An answer fetched for a channel's next call.
  struct TPrepared {
    std::weak_ptr<TMyIOCPClient> Channel;
    std::optional<TDirectoryEntry> Entry;
    std::optional<bool> ClaimGranted;  // std::nullopt: Redis could not say
  };
  void Keep(const TMyIOCPClientPtr& AChannel, TPrepared APrepared);
  // The routes' entry for AInternetId when it names another node than this one.
  std::optional<TDirectoryEntry> RoutedElsewhere(const std::string& AInternetId);
  // Redis refused the claim written behind: the channel goes as a refused one.
  void Revoke(const std::string& AInternetId, const std::weak_ptr<TMyIOCPClient>& AChannel);
  std::optional<TPrepared> Take(const TMyIOCPClient& AChannel);

  const std::shared_ptr<IInternetIdDirectory> FLocal;
  const std::shared_ptr<TRedisConnection> FRedis;
  const std::string FNodeName;
  const std::string FNodeAddress;
  const std::uint64_t FExpiryMs;
  const std::shared_ptr<THostRoutes> FRoutes;  // null: every question goes to Redis

  std::mutex FLock;
  std::map<std::string, THeld> FHeld;  // by KeyOf
  std::map<const TMyIOCPClient*, TPrepared> FPrepared;
  std::map<std::string, std::string> FNodeAddresses;
};

}  // namespace tarvox
