#include "uClusterNode.h"

#include <algorithm>

#include "uClusterMetrics.h"
#include "uServThread.h"

namespace tarvox {

// An expiry of 90 s gives 30,000 ms or kKeepAliveIntervalMs, whichever is smaller; the floor of 1
// keeps an expiry under 3 ms from giving 0.
std::uint64_t RenewalIntervalMs(std::uint64_t AExpiryMs) {
  return std::min<std::uint64_t>(kKeepAliveIntervalMs, std::max<std::uint64_t>(AExpiryMs / 3, 1));
}

TClusterNode::TClusterNode(TClusterSettings ASettings) : FSettings(std::move(ASettings)) {
  if (FSettings.RedisSentinels.empty()) {
    FRedis = std::make_shared<TRedisConnection>(FSettings.Redis, FSettings.RedisPassword);
  } else {
    FSentinels = std::make_shared<TRedisSentinels>(
        FSettings.RedisSentinels, FSettings.RedisMasterName, FSettings.RedisSentinelPassword);
    TRedisTarget target;
    target.Locate = [sentinels = FSentinels] { return sentinels->Primary(); };
    target.Description = FSentinels->Description();
    target.MustBePrimary = true;
    FRedis = std::make_shared<TRedisConnection>(std::move(target), FSettings.RedisPassword);
  }
  FRoutes = std::make_shared<THostRoutes>(FRedis);
  FDirectory = std::make_shared<TRedisInternetIdDirectory>(
      std::make_shared<TLocalInternetIdDirectory>(), FRedis, FSettings.NodeName,
      NetAddressText(FSettings.NodeAddress), FSettings.DirectoryExpirySeconds * 1000, FRoutes);
  FLinks = std::make_shared<TNodeLinks>(FDirectory, FSettings.LinkSecret, FSettings.BookNode);
  FLinkPolicy = std::make_shared<TNodeLinkPolicy>(
      FSettings.LinkSecret, static_cast<std::int64_t>(FSettings.LinkWindowSeconds));
  // Every connect (the first, and each recovery) writes this node's hosts again; after a failover
  // the routes follow the new primary (the old one may still be up, as a replica).
  FRedis->OnConnected = [this, failovers = std::uint64_t{0}]() mutable {
    FDirectory->RenewAll();
    RefreshBookNode();
    if (FRedis->Failovers() != failovers) FRoutes->Restart();
    failovers = FRedis->Failovers();
  };
}

TClusterNode::~TClusterNode() { Stop(); }

void TClusterNode::Start() {
  FRedis->Start();
  FRoutes->Start();
  // The sentinels' notice of a failover reaches this node before its next write would fail.
  if (FSentinels) FSentinels->Watch([redis = FRedis] { redis->Relocate(); });
  const auto interval =
      static_cast<unsigned>(RenewalIntervalMs(FSettings.DirectoryExpirySeconds * 1000));
  FRenewal.Start([this, interval] {
    FDirectory->RenewAll();
    return interval;
  });
  FClusterIds.Start([this] {
    // Unknown while Redis cannot say: the other nodes' hosts cannot be reached then anyway.
    FOtherNodesOnlineIds.Set(FDirectory->ClusterIds().value_or(std::vector<std::string>{}));
    RefreshBookNode();
    return kClusterIdsIntervalMs;
  });
}

// Address-book clients are linked to the book node without asking Redis on their way.
void TClusterNode::RefreshBookNode() {
  if (!FSettings.HoldsAddressBooks()) FDirectory->RefreshNodeAddress(FSettings.BookNode);
}

void TClusterNode::Stop() {
  FLinks->Stop();
  FClusterIds.Stop();
  FRenewal.Stop();
  if (FSentinels) FSentinels->Stop();
  FRoutes->Stop();
  FRedis->Stop();
}

}  // namespace tarvox

namespace tarvox {

std::vector<prometheus::MetricFamily> TClusterNode::Metrics() const {
  return ClusterMetrics(*FRedis, *FDirectory);
}

}  // namespace tarvox
