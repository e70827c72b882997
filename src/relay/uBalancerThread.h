#pragma once
// Back-pressure between paired connections. A relayed sender whose partner fell more than the high
// watermark behind stops reading (ForwardToPartner pauses it and hands the pair here); the
// balancer resumes it once the partner's write queue is down to the low watermark. Every 50 ms,
// and at once when the partner's writes complete (PartnerWritten).
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "uIocpSocketClient.h"
#include "uWorkerLoop.h"

namespace tarvox {

class TMySocketManager;

inline constexpr unsigned kBalancerCycleMs = 50;
// High watermark: bytes a sender may have read beyond what its partner has written.
inline constexpr std::int64_t kRelayHighWatermarkBytes = 204800;
// Low watermark: 4096-byte blocks the partner may still have queued when its sender resumes.
inline constexpr int kRelayLowWatermarkBlocks = 1;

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
  // Resumes the waiting sender of AEntry when its partner has drained to the low watermark.
  static TOutcome TryResume(const TEntry& AEntry);
  static bool Drained(const TMyIOCPClient& APartner);

  TMySocketManager& FClientManager;
  std::mutex FLocker;
  std::unordered_map<TMyIOCPClient*, TEntry> FClients;  // keyed by the waiting connection
  TMyWorkerLoop FLoop;
};

}  // namespace tarvox
