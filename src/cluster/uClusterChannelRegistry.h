#pragma once
// The channel registry of a cluster node: this node's lists as they are, and for status queries
// the Internet-IDs online anywhere in the cluster (this node's online snapshot and the
// directory's IDs of the other nodes, the latter as last fetched by ReplaceClusterIds).
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "uChannelRegistry.h"

namespace tarvox {

class TClusterChannelRegistry final : public IChannelRegistry {
 public:
  explicit TClusterChannelRegistry(std::shared_ptr<IChannelRegistry> ALocal);

  void Add(TChannelList AList, const TMyIOCPClientPtr& AClient) override;
  bool Remove(TChannelList AList, const TMyIOCPClientPtr& AClient) override;
  void PromoteToIdle(const TMyIOCPClientPtr& AClient) override;
  TMyIOCPClientPtr Find(TChannelList AList, const std::string& AID) override;
  TMyIOCPClientPtr FindNewest(TChannelList AList, const TMatch& AMatch) override;
  void ForEach(TChannelList AList, const TVisitor& AVisit) override;
  std::vector<TMyIOCPClientPtr> Snapshot(TChannelList AList,
                                         std::size_t AMax = ~std::size_t{0}) override;
  std::size_t Count(TChannelList AList) override;
  void RetainOnline(const std::function<bool(const TMyIdleIdEntry&)>& AKeep) override;
  void AddOnline(TMyIdleIdEntry AEntry) override;
  TMyIOCPClientPtr FindOnline(const std::string& AID) override;
  // This node's online IDs, then those of the other nodes.
  std::vector<std::string> OnlineIds() override;

  // The IDs the directory lists for the other nodes.
  void ReplaceClusterIds(std::vector<std::string> AIds);

 private:
  const std::shared_ptr<IChannelRegistry> FLocal;
  std::mutex FLock;
  std::vector<std::string> FClusterIds;
};

}  // namespace tarvox
