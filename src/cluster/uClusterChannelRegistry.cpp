#include "uClusterChannelRegistry.h"

namespace tarvox {

TClusterChannelRegistry::TClusterChannelRegistry(std::shared_ptr<IChannelRegistry> ALocal)
    : FLocal(std::move(ALocal)) {}

void TClusterChannelRegistry::Add(TChannelList AList, const TMyIOCPClientPtr& AClient) {
  FLocal->Add(AList, AClient);
}

bool TClusterChannelRegistry::Remove(TChannelList AList, const TMyIOCPClientPtr& AClient) {
  return FLocal->Remove(AList, AClient);
}

void TClusterChannelRegistry::PromoteToIdle(const TMyIOCPClientPtr& AClient) {
  FLocal->PromoteToIdle(AClient);
}

TMyIOCPClientPtr TClusterChannelRegistry::Find(TChannelList AList, const std::string& AID) {
  return FLocal->Find(AList, AID);
}

TMyIOCPClientPtr TClusterChannelRegistry::FindNewest(TChannelList AList, const TMatch& AMatch) {
  return FLocal->FindNewest(AList, AMatch);
}

void TClusterChannelRegistry::ForEach(TChannelList AList, const TVisitor& AVisit) {
  FLocal->ForEach(AList, AVisit);
}

std::vector<TMyIOCPClientPtr> TClusterChannelRegistry::Snapshot(TChannelList AList,
                                                                std::size_t AMax) {
  return FLocal->Snapshot(AList, AMax);
}

std::size_t TClusterChannelRegistry::Count(TChannelList AList) { return FLocal->Count(AList); }

void TClusterChannelRegistry::RetainOnline(
    const std::function<bool(const TMyIdleIdEntry&)>& AKeep) {
  FLocal->RetainOnline(AKeep);
}

void TClusterChannelRegistry::AddOnline(TMyIdleIdEntry AEntry) {
  FLocal->AddOnline(std::move(AEntry));
}

TMyIOCPClientPtr TClusterChannelRegistry::FindOnline(const std::string& AID) {
  return FLocal->FindOnline(AID);
}

// The local registry is asked before FLock is taken, so the two locks are not nested here.
// Duplicates stay: local A, B and cluster B, C give A, B, B, C.
std::vector<std::string> TClusterChannelRegistry::OnlineIds() {
  std::vector<std::string> ids = FLocal->OnlineIds();
  std::lock_guard lock(FLock);
  ids.insert(ids.end(), FClusterIds.begin(), FClusterIds.end());
  return ids;
}

void TClusterChannelRegistry::ReplaceClusterIds(std::vector<std::string> AIds) {
  std::lock_guard lock(FLock);
  // The swap leaves the old list in the parameter, which is freed after the lock is released.
  FClusterIds.swap(AIds);
}

}  // namespace tarvox
