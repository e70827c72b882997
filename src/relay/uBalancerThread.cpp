#include "uBalancerThread.h"

namespace tarvox {

bool TMyBalancerThread::ResumeIfDrained(const TMyIOCPClientPtr& AWaiting,
                                        const TMyIOCPClient& APartner) {
  if (!TRelayFlowControl::MayResume(*AWaiting, APartner)) return false;
  // The pause is an atomic flag; the read itself starts on the sender's own thread.
  AWaiting->SetPauseRead(false);
  AWaiting->ResumeReading();
  return true;
}

// The check after the entry is in: a partner that drained before it (its last completed write
// found nobody waiting) would otherwise never resume its sender.
void TMyBalancerThread::AddPair(const TMyIOCPClientPtr& AWaitingClient,
                                const TMyIOCPClientPtr& AWaitForClient) {
  std::lock_guard lock(FLocker);
  FWaiters[AWaitForClient.get()] = {AWaitingClient, AWaitForClient};
  AWaitForClient->HasBalancerWaiter = true;
  if (ResumeIfDrained(AWaitingClient, *AWaitForClient)) {
    FWaiters.erase(AWaitForClient.get());
    AWaitForClient->HasBalancerWaiter = false;
  }
}

std::size_t TMyBalancerThread::GetCount() {
  std::lock_guard lock(FLocker);
  return FWaiters.size();
}

void TMyBalancerThread::PartnerWritten(const TMyIOCPClientPtr& AWaitForClient) {
  if (!AWaitForClient->HasBalancerWaiter.load()) return;
  std::lock_guard lock(FLocker);
  auto it = FWaiters.find(AWaitForClient.get());
  if (it == FWaiters.end() || !ResumeIfDrained(it->second.first, *AWaitForClient)) return;
  FWaiters.erase(it);
  AWaitForClient->HasBalancerWaiter = false;
}

void TMyBalancerThread::Sweep() {
  std::lock_guard lock(FLocker);
  std::erase_if(FWaiters, [](const auto& AEntry) {
    const auto& [waiting, partner] = AEntry.second;
    const bool gone =
        waiting->IsClosed() || partner->IsClosed() || waiting->Removed() || partner->Removed();
    if (gone) partner->HasBalancerWaiter = false;
    return gone;
  });
}

}  // namespace tarvox
