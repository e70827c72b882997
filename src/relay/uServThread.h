#pragma once
// The relay's clockwork. TServThread, about every 2 s: removes closed connections and unlinks their
// partners, closes silent or stuck connections, schedules keep-alives and trims the online-host
// snapshot to the channels still online. TMyKeepAliveThead (one per logical processor) sends code 3
// to the idle channels handed to it. Each loop body is RunCycle(now), so tests drive the timing
// rules with the injectable clock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "uIocpSocketClient.h"
#include "uWorkerLoop.h"

namespace tarvox {

class TMySocketManager;

// Timing rules of the relay (milliseconds).
inline constexpr std::uint64_t kServCycleMs = 2000;
inline constexpr std::uint64_t kServMinSleepMs = 500;
inline constexpr std::int64_t kIdleLivenessMs = 75000;       // plus a random 0..4999
inline constexpr std::int64_t kKeepAliveIntervalMs = 25000;  // plus a random 1..4999 when sent
inline constexpr std::int64_t kSilenceMs = 35000;
inline constexpr std::int64_t kUnfinishedMs = 20000;
inline constexpr std::int64_t kRemovedGraceMs = 20000;
inline constexpr std::uint64_t kKitSweepMs = 300000;
// A channel with more than this queued for it gets no keep-alive (five write blocks).
inline constexpr std::size_t kKeepAliveMaxQueuedBytes = 5 * kIocpBlockSize;

class TMyKeepAliveThead {
 public:
  TMyKeepAliveThead(std::string AName, TMySocketManager& AClientManager);
  ~TMyKeepAliveThead();

  // A null client is ignored; a queued one is not queued twice.
  void AddClientToKeepAlive(const TMyIOCPClientPtr& AClient);
  // Takes the queue, then sends code 3 to every channel that can take it now.
  void RunCycle(std::uint64_t ANow);
  void Start();
  void Stop();
  const std::string& Name() const { return FName; }
  std::size_t PendingCount();

 private:
  void TakeQueue();
  void SendAll(std::uint64_t ANow);

  const std::string FName;
  std::mutex FLocker;
  std::vector<TMyIOCPClientPtr> FExternalClients;
  std::vector<TMyIOCPClientPtr> FInternalClients;
  std::string FKeepAliveBody;
  std::mt19937 FRandom;
  TMyWorkerLoop FLoop;
};

class TServThread {
 public:
  // AKeepAliveThreads 0: one per logical processor.
  explicit TServThread(TMySocketManager& AClientManager, int AKeepAliveThreads = 0);
  ~TServThread();

  // On the channel's own thread, as soon as its hello is admitted: State 20, the online snapshot
  // and the manager's OnNewIdleClient, so that a viewer finds it at once; then the move to the
  // idle list.
  void RegisterIdleNow(const TMyIOCPClientPtr& AClient);
  void AddIdleClientToRemove(const TMyIOCPClientPtr& AClient);

  // One maintenance cycle at the time ANow.
  void RunCycle(std::uint64_t ANow);
  // Starts the loop (and the keep-alive threads); Stop ends them.
  void Start();
  void Stop();

  std::vector<std::unique_ptr<TMyKeepAliveThead>>& KeepAliveThreads() { return FKeepAlive; }
  // Replaces the random source of the liveness margin (tests pin it).
  void SetRandomForTest(std::function<std::uint32_t(std::uint32_t AUpTo)> ARandom);

 private:
  void TakeQueues();
  void IdlePass(std::uint64_t ANow);
  // A host idle channel whose hello was admitted: State 20, listed online, OnNewIdleClient.
  void ListOnline(const TMyIOCPClientPtr& AClient, std::uint64_t ANow);
  void WorkPass(std::uint64_t ANow);
  bool CheckLiveWorkChannel(std::uint64_t ANow, const TMyIOCPClientPtr& AClient);
  void DropClosedWorkChannel(const TMyIOCPClientPtr& AClient);
  void UnlinkRemoved(const TMyIOCPClientPtr& AClient);
  void DropForgotten();
  std::uint32_t Random(std::uint32_t AUpTo);

  TMySocketManager& FClientManager;
  std::mutex FLockRemoveClients;
  // Queued by other threads, each once (a set: no search per append).
  std::unordered_set<TMyIOCPClientPtr> FDeleteExternalClients;
  std::unordered_set<TMyIOCPClientPtr> FDeleteInternalClients;
  std::vector<std::unique_ptr<TMyKeepAliveThead>> FKeepAlive;
  std::size_t FNextKeepAlive = 0;
  std::uint64_t FLastSweep = 0;
  bool FSweepStarted = false;
  std::mt19937 FRandom;
  std::function<std::uint32_t(std::uint32_t)> FRandomOverride;
  std::mutex FCycleLock;  // one cycle at a time
  TMyWorkerLoop FLoop;
};

}  // namespace tarvox
