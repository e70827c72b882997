#pragma once
// This server as one node of a cluster: the Redis connection (to a fixed address, or to the
// primary its sentinels name), the routes to the other nodes' hosts, the Internet-ID directory on
// it with its renewal rhythm, and the links to and from the other nodes. The main module makes one
// when <home>/settings/cluster exists and hands its parts to the relay. (The links: uNodeLinks.h
// opens them, uNodeLinkPolicy.h believes them.)
#include <prometheus/metric_family.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uClusterSettings.h"
#include "uHostRoutes.h"
#include "uLockedValue.h"
#include "uNodeLinkPolicy.h"
#include "uNodeLinks.h"
#include "uRedisInternetIdDirectory.h"
#include "uRedisSentinels.h"
#include "uWorkerLoop.h"

namespace tarvox {

// Entries are renewed on the idle channels' keep-alive rhythm, and at least three times within
// the expiry, so one lost batch never lets a live host run out.
std::uint64_t RenewalIntervalMs(std::uint64_t AExpiryMs);
// How often the cluster's online IDs are fetched for status queries (this node's own snapshot is
// rebuilt on the same rhythm).
inline constexpr unsigned kClusterIdsIntervalMs = 2000;

class TClusterNode {
 public:
  explicit TClusterNode(TClusterSettings ASettings);
  ~TClusterNode();
  TClusterNode(const TClusterNode&) = delete;
  TClusterNode& operator=(const TClusterNode&) = delete;

  // Connects to Redis and starts the renewals.
  void Start();
  void Stop();

  const TClusterSettings& Settings() const { return FSettings; }
  std::shared_ptr<TRedisInternetIdDirectory> Directory() const { return FDirectory; }
  // The Internet-IDs the directory lists for the other nodes, as last fetched, for status
  // queries (this node's own are in its channel registry).
  std::vector<std::string> OtherNodesOnlineIds() const { return FOtherNodesOnlineIds.Get(); }
  // Carries viewers to the nodes that hold their hosts.
  std::shared_ptr<TNodeLinks> Links() const { return FLinks; }
  // Believes the links of the other nodes.
  std::shared_ptr<const TNodeLinkPolicy> LinkPolicy() const { return FLinkPolicy; }
  // Its Redis connection's and directory's metrics, read now.
  std::vector<prometheus::MetricFamily> Metrics() const;

 private:
  void RefreshBookNode();

  const TClusterSettings FSettings;
  std::shared_ptr<TRedisSentinels> FSentinels;  // null without redis_sentinels
  std::shared_ptr<TRedisConnection> FRedis;
  std::shared_ptr<THostRoutes> FRoutes;  // where the other nodes' hosts are, for routing only
  std::shared_ptr<TRedisInternetIdDirectory> FDirectory;
  TLockedValue<std::vector<std::string>> FOtherNodesOnlineIds;
  std::shared_ptr<TNodeLinks> FLinks;
  std::shared_ptr<const TNodeLinkPolicy> FLinkPolicy;
  TMyWorkerLoop FRenewal;
  TMyWorkerLoop FClusterIds;
};

}  // namespace tarvox
