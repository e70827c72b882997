#pragma once
// Back-pressure between paired connections. A relayed sender that must pause (TRelayFlowControl)
// stops reading and its pair is handed here; it reads again as soon as the flow control lets it:
// when its partner's writes complete (PartnerWritten), or at once when the partner had drained
// already by the time the pair was handed in. No thread and no poll (despite the class's name),
// and no lock of the sender: its pause is an atomic flag, and its read starts again on its own
// I/O thread (ResumeReading posts it there).
// The maintenance cycle forgets the pairs whose connections closed (Sweep).
#include <cstddef>
#include <mutex>
#include <unordered_map>

#include "uIocpSocketClient.h"
#include "uRelayFlowControl.h"

namespace tarvox {

class TMyBalancerThread {
 public:
  // AWaitingClient (paused) waits for AWaitForClient to drain; replaces an older entry.
  void AddPair(const TMyIOCPClientPtr& AWaitingClient, const TMyIOCPClientPtr& AWaitForClient);
  std::size_t GetCount();
  // The partner's writes completed: resume whoever waits for it, if it drained.
  void PartnerWritten(const TMyIOCPClientPtr& AWaitForClient);
  // Forgets the entries whose sender or partner has closed (nothing to resume there).
  void Sweep();

 private:
  // Resumes the waiting sender when the flow control lets it read again; true when it did (the
  // entry then goes).
  static bool ResumeIfDrained(const TMyIOCPClientPtr& AWaiting, const TMyIOCPClient& APartner);

  std::mutex FLocker;
  // Keyed by the partner waited for: a partner is waited for by its own pair's other side alone.
  std::unordered_map<TMyIOCPClient*, std::pair<TMyIOCPClientPtr, TMyIOCPClientPtr>> FWaiters;
};

}  // namespace tarvox
