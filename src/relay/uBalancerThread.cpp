#include "uBalancerThread.h"

#include "uIocpSocketManager.h"

namespace tarvox {

TMyBalancerThread::TMyBalancerThread(TMySocketManager& /*AClientManager*/) {}

TMyBalancerThread::~TMyBalancerThread() { Stop(); }

void TMyBalancerThread::AddPair(const TMyIOCPClientPtr& AWaitingClient,
                                const TMyIOCPClientPtr& AWaitForClient) {
  std::lock_guard lock(FLocker);
  FClients[AWaitingClient.get()] = TEntry(AWaitingClient, AWaitForClient);
  AWaitForClient->HasBalancerWaiter = true;
}

std::size_t TMyBalancerThread::GetCount() {
  std::lock_guard lock(FLocker);
  return FClients.size();
}

TMyBalancerThread::TOutcome TMyBalancerThread::TryResume(const TEntry& AEntry) {
  const auto& [waiting, partner] = AEntry;
  if (waiting->IsClosed() || partner->IsClosed() || waiting->Removed() || partner->Removed()) {
    return TOutcome::Gone;
  }
  if (!TRelayFlowControl::MayResume(*waiting, *partner)) return TOutcome::KeepWaiting;
  std::unique_lock lock(waiting->Locker(), std::try_to_lock);
  if (!lock) return TOutcome::KeepWaiting;
  waiting->SetPauseRead(false);
  waiting->ResumeReading();
  return TOutcome::Resumed;
}

void TMyBalancerThread::RunCycle(std::uint64_t) {
  std::lock_guard lock(FLocker);
  for (auto it = FClients.begin(); it != FClients.end();) {
    if (TryResume(it->second) != TOutcome::KeepWaiting) {
      it->second.second->HasBalancerWaiter = false;
      it = FClients.erase(it);
    } else {
      ++it;
    }
  }
  // A partner still waited for by another entry keeps its mark.
  for (auto& [key, entry] : FClients) entry.second->HasBalancerWaiter = true;
}

void TMyBalancerThread::PartnerWritten(const TMyIOCPClientPtr& AWaitForClient) {
  if (!AWaitForClient->HasBalancerWaiter.load()) return;
  std::unique_lock lock(FLocker, std::try_to_lock);
  if (!lock) return;  // the 50 ms pass will see it
  bool stillWaited = false;
  for (auto it = FClients.begin(); it != FClients.end();) {
    if (it->second.second == AWaitForClient && TryResume(it->second) != TOutcome::KeepWaiting) {
      it = FClients.erase(it);
    } else {
      stillWaited = stillWaited || it->second.second == AWaitForClient;
      ++it;
    }
  }
  AWaitForClient->HasBalancerWaiter = stillWaited;
}

void TMyBalancerThread::Start() {
  FLoop.Start([this]() -> unsigned {
    RunCycle(0);
    return kBalancerCycleMs;
  });
}

void TMyBalancerThread::Stop() { FLoop.Stop(); }

}  // namespace tarvox
