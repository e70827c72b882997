#pragma once
// Back-pressure: a relayed sender whose partner fell more than 204800 bytes behind stops reading;
// the balancer resumes it once the partner has at most one write pending. Every 50 ms, and at
// once when the partner's writes complete.
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "uIocpSocketClient.h"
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
  // True when the entry is finished (forgotten).
  static bool Check(const TEntry& AEntry);

  TMySocketManager& FClientManager;
  std::mutex FLocker;
  std::unordered_map<TMyIOCPClient*, TEntry> FClients;  // keyed by the waiting connection
  TMyWorkerLoop FLoop;
};

}  // namespace tarvox
