#include "uBalancerThread.h"

#include "uChannelRoles.h"

namespace tarvox {

namespace {

// The flag on the side a sender waits for (only the two sides of a pair relay, and both have
// one), so that a completed write with nobody waiting costs no lock.
void MarkWaitedFor(const TMyIOCPClient& AClient, bool AValue) {
  if (TRelaySide* side = AClient.Relay()) side->HasBalancerWaiter = AValue;
}

bool MayBeWaitedFor(const TMyIOCPClient& AClient) {
  const TRelaySide* side = AClient.Relay();
  return side && side->HasBalancerWaiter.load();
}

}  // namespace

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
  MarkWaitedFor(*AWaitForClient, true);
  if (ResumeIfDrained(AWaitingClient, *AWaitForClient)) {
    FWaiters.erase(AWaitForClient.get());
    MarkWaitedFor(*AWaitForClient, false);
  }
}

std::size_t TMyBalancerThread::GetCount() {
  std::lock_guard lock(FLocker);
  return FWaiters.size();
}

void TMyBalancerThread::PartnerWritten(const TMyIOCPClientPtr& AWaitForClient) {
  if (!MayBeWaitedFor(*AWaitForClient)) return;
  std::lock_guard lock(FLocker);
  auto it = FWaiters.find(AWaitForClient.get());
  if (it == FWaiters.end() || !ResumeIfDrained(it->second.first, *AWaitForClient)) return;
  FWaiters.erase(it);
  MarkWaitedFor(*AWaitForClient, false);
}

void TMyBalancerThread::Sweep() {
  std::lock_guard lock(FLocker);
  std::erase_if(FWaiters, [](const auto& AEntry) {
    const auto& [waiting, partner] = AEntry.second;
    const bool gone =
        waiting->IsClosed() || partner->IsClosed() || waiting->Removed() || partner->Removed();
    if (gone) MarkWaitedFor(*partner, false);
    return gone;
  });
}

}  // namespace tarvox
