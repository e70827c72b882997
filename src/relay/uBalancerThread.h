#pragma once
// Back-pressure between paired connections. A relayed sender that must pause (TRelayFlowControl)
// stops reading and its pair is handed here; the balancer resumes it once the flow control lets
// it read again. Every 50 ms, and at once when the partner's writes complete (PartnerWritten).
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "uIocpSocketClient.h"
#include "uRelayFlowControl.h"
#include "uWorkerLoop.h"

namespace tarvox {

class TMySocketManager;

inline constexpr unsigned kBalancerCycleMs = 50;

class TMyBalancerThread {
 public:
  explicit TMyBalancerThread(TMySocketManager& AClientManager);
  ~TMyBalancerThread();

  // AWaitingClient (paused) waits for AWaitForClient to drain; replaces an older entry.
  void AddPair(const TMyIOCPClientPtr& AWaitingClient, const TMyIOCPClientPtr& AWaitForClient);
  std::size_t GetCount();
  // One pass over every entry.
  void RunCycle(std::uint64_t ANow);
  // The partner's writes completed: resume whoever waits for it, if it drained.
  void PartnerWritten(const TMyIOCPClientPtr& AWaitForClient);
  void Start();
  void Stop();

 private:
  using TEntry = std::pair<TMyIOCPClientPtr, TMyIOCPClientPtr>;
  enum class TOutcome {
    KeepWaiting,  // the partner has not drained yet, or the sender's lock was busy
    Resumed,      // the sender reads again
    Gone,         // either side closed: nothing to resume
  };
  // Resumes the waiting sender of AEntry when the flow control lets it read again.
  static TOutcome TryResume(const TEntry& AEntry);

  std::mutex FLocker;
  std::unordered_map<TMyIOCPClient*, TEntry> FClients;  // keyed by the waiting connection
  TMyWorkerLoop FLoop;
};

}  // namespace tarvox
