#include "uServThread.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "uIocpSocketManager.h"
#include "uRelayFraming.h"
#include "uTickSource.h"
#include "uUniversalLog.h"

namespace tarvox {

namespace {

// Milliseconds from AThen to ANow; negative when AThen lies in the future.
std::int64_t Since(std::uint64_t ANow, std::uint64_t AThen) {
  return static_cast<std::int64_t>(ANow - AThen);
}

}  // namespace

// ---- TMyKeepAliveThead ----

TMyKeepAliveThead::TMyKeepAliveThead(std::string AName, TMySocketManager& /*AClientManager*/)
    : FName(std::move(AName)), FRandom(std::random_device{}()) {
  FKeepAliveBody = BuildControlBody(MsgKeepAlive);
}

TMyKeepAliveThead::~TMyKeepAliveThead() { Stop(); }

void TMyKeepAliveThead::AddClientToKeepAlive(const TMyIOCPClientPtr& AClient) {
  auto* idle = AClient ? AClient->As<THostIdleRole>() : nullptr;
  if (!idle || idle->KeepAliveQueued.exchange(true)) return;
  std::lock_guard lock(FLocker);
  FExternalClients.push_back(AClient);
}

std::size_t TMyKeepAliveThead::PendingCount() {
  std::lock_guard lock(FLocker);
  return FExternalClients.size() + FInternalClients.size();
}

void TMyKeepAliveThead::TakeQueue() {
  std::lock_guard lock(FLocker);
  FInternalClients.insert(FInternalClients.end(), std::make_move_iterator(FExternalClients.begin()),
                          std::make_move_iterator(FExternalClients.end()));
  FExternalClients.clear();
}

// One pass, newest first as before; every channel leaves the queue. Its keep-alive stamp and its
// code 3 are one write each of what other threads may touch (an atomic, the kit's Send).
void TMyKeepAliveThead::SendAll(std::uint64_t ANow) {
  std::uniform_int_distribution<int> spread(1, 4999);
  for (auto it = FInternalClients.rbegin(); it != FInternalClients.rend(); ++it) {
    TMyIOCPClient& client = **it;
    // Only host idle channels are queued; the check also keeps an -O3 build from warning of a
    // store through a null role.
    auto* idle = client.As<THostIdleRole>();
    if (idle == nullptr || client.IsClosed() || client.State() != TChannelStep::Registered ||
        client.QueuedBytes() > kKeepAliveMaxQueuedBytes) {
      continue;
    }
    idle->LastKeepAlive = ANow + static_cast<std::uint64_t>(spread(FRandom));
    if (!client.SendControlFrame(FKeepAliveBody)) client.Disconnect();
  }
  for (auto& client : FInternalClients) {
    if (auto* idle = client->As<THostIdleRole>()) idle->KeepAliveQueued = false;
  }
  FInternalClients.clear();
}

void TMyKeepAliveThead::RunCycle(std::uint64_t ANow) {
  TakeQueue();
  SendAll(ANow);
}

void TMyKeepAliveThead::Start() {
  FLoop.Start([this]() -> unsigned {
    TakeQueue();
    // Spread the pings: a random pause of 500 to 1499 ms per pass.
    std::uniform_int_distribution<unsigned> pause(500, 1499);
    if (!FLoop.Sleep(pause(FRandom))) return 0;
    SendAll(TTickSource::Now());
    return 0;
  });
}

void TMyKeepAliveThead::Stop() { FLoop.Stop(); }

// ---- TServThread ----

TServThread::TServThread(TMySocketManager& AClientManager, int AKeepAliveThreads)
    : FClientManager(AClientManager), FRandom(std::random_device{}()) {
  int count = AKeepAliveThreads;
  if (count <= 0) count = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int i = 0; i < count; ++i) {
    FKeepAlive.push_back(std::make_unique<TMyKeepAliveThead>(std::to_string(i), AClientManager));
  }
}

TServThread::~TServThread() { Stop(); }

void TServThread::AddIdleClientToRemove(const TMyIOCPClientPtr& AClient) {
  std::lock_guard lock(FLockRemoveClients);
  FDeleteExternalClients.insert(AClient);
}

void TServThread::SetRandomForTest(std::function<std::uint32_t(std::uint32_t)> ARandom) {
  FRandomOverride = std::move(ARandom);
}

std::uint32_t TServThread::Random(std::uint32_t AUpTo) {
  if (FRandomOverride) return FRandomOverride(AUpTo);
  std::uniform_int_distribution<std::uint32_t> dist(0, AUpTo - 1);
  return dist(FRandom);
}

void TServThread::TakeQueues() {
  std::lock_guard lock(FLockRemoveClients);
  for (auto& client : FDeleteExternalClients) FDeleteInternalClients.insert(client);
  FDeleteExternalClients.clear();
}

// Marks which idle channels are online (the snapshot then keeps exactly those), closes the ones
// that are closing or silent too long and hands out the keep-alives that are due.
void TServThread::IdlePass(std::uint64_t ANow) {
  using TVisit = IChannelRegistry::TVisit;
  FClientManager.Channels().ForEach(TChannelList::Idle, [&](const TMyIOCPClientPtr& AClient) {
    auto* idle = AClient->As<THostIdleRole>();  // only host idle channels enter the idle list
    if (!idle) return TVisit::Remove;
    if (!FDeleteInternalClients.empty() && FDeleteInternalClients.erase(AClient) > 0) {
      idle->ListedOnline = false;
      AClient->Disconnect();
      return TVisit::Remove;
    }
    if (AClient->Closing()) {
      idle->ListedOnline = false;
      AClient->Disconnect();
      AddIdleClientToRemove(AClient);
      return TVisit::Keep;
    }
    if (AClient->IsClosed() || AClient->Finalized() || AClient->Removed()) {
      idle->ListedOnline = false;
      return TVisit::Remove;
    }
    // The random margin only matters past the limit itself.
    const std::int64_t silent = Since(ANow, AClient->LastTick());
    if (silent <= kIdleLivenessMs || silent <= kIdleLivenessMs + Random(5000)) {
      // Listed at its registration; again here when an earlier cycle let it go.
      if (!idle->ListedOnline.exchange(true)) {
        FClientManager.Channels().AddOnline(TMyIdleIdEntry{AClient});
      }
      if (Since(ANow, idle->LastKeepAlive.load()) > kKeepAliveIntervalMs) {
        idle->LastKeepAlive = ANow;
        FKeepAlive[FNextKeepAlive]->AddClientToKeepAlive(AClient);
        FNextKeepAlive = (FNextKeepAlive + 1) % FKeepAlive.size();
      }
    } else {
      idle->ListedOnline = false;
      if (!AClient->IsClosed()) AClient->Disconnect();  // silent too long
    }
    return TVisit::Keep;
  });
}

// On the channel's own thread. The online snapshot's lock is a leaf, taken after any other.
void TServThread::ListOnline(const TMyIOCPClientPtr& AClient, std::uint64_t ANow) {
  auto* idle = AClient->As<THostIdleRole>();
  if (!idle || AClient->State() != TChannelStep::Started) return;  // listed already, or closing
  idle->LastKeepAlive = ANow;
  AClient->SetState(TChannelStep::Registered);
  idle->ListedOnline = true;
  FClientManager.Channels().AddOnline(TMyIdleIdEntry{AClient});
  if (FClientManager.OnNewIdleClient) FClientManager.OnNewIdleClient(AClient);
}

void TServThread::RegisterIdleNow(const TMyIOCPClientPtr& AClient) {
  ListOnline(AClient, TTickSource::Now());
  // Closing, or in the idle list already.
  if (AClient->IsClosed() || AClient->State() != TChannelStep::Registered ||
      AClient->InIdleList.load()) {
    return;
  }
  FClientManager.Channels().PromoteToIdle(AClient);
}

// Unlinks a connection the kit removed long ago from its partner; both become closing.
void TServThread::UnlinkRemoved(const TMyIOCPClientPtr& AClient) {
  auto peer = AClient->PeerClient();
  if (!peer) return;
  AClient->Unlink();
  peer->Unlink();
  DebugOutput("TServThread.Execute mark 10 - unconnect");
}

// A connection of the work list that is still in use: removed by the kit long ago, silent,
// closing, or still unfinished after 20 s, it is closed. True when it leaves the list now.
bool TServThread::CheckLiveWorkChannel(std::uint64_t ANow, const TMyIOCPClientPtr& AClient) {
  if (AClient->Removed() && Since(ANow, AClient->LastTick()) > kRemovedGraceMs) {
    DebugOutput("TServThread.Execute WORK Client.Removed");
    AClient->MarkClosing();
    UnlinkRemoved(AClient);
    if (!AClient->IsClosed()) AClient->Disconnect();
    return true;
  }
  if (Since(ANow, AClient->LastTick()) > kSilenceMs || AClient->Closing()) {
    AClient->Disconnect();
    return false;
  }
  const TChannelRole role = AClient->Role();
  const TChannelStep state = AClient->State();
  const bool unfinished =
      role == TChannelRole::Unidentified ||
      ((role == TChannelRole::HostData || role == TChannelRole::ViewerRequest) &&
       state != TChannelStep::Paired) ||
      (role == TChannelRole::ViewerMessage && state != TChannelStep::Registered);
  if (unfinished && Since(ANow, AClient->FirstTick()) > kUnfinishedMs) AClient->Disconnect();
  return false;
}

// A closed connection of the work list: unlinked from its partner (which becomes closing unless
// it has left the work list already), then dropped from the list.
void TServThread::DropClosedWorkChannel(const TMyIOCPClientPtr& AClient) {
  if (auto peer = AClient->PeerClient(); peer && peer->InWorkList.load()) peer->Unlink();
  AClient->Unlink();
  FDeleteInternalClients.erase(AClient);
  AClient->Disconnect();
}

void TServThread::WorkPass(std::uint64_t ANow) {
  using TVisit = IChannelRegistry::TVisit;
  FClientManager.Channels().ForEach(TChannelList::Work, [&](const TMyIOCPClientPtr& AClient) {
    if (FDeleteInternalClients.count(AClient) == 0) {
      return CheckLiveWorkChannel(ANow, AClient) ? TVisit::Remove : TVisit::Keep;
    }
    DropClosedWorkChannel(AClient);
    return TVisit::Remove;
  });
}

// A connection queued for removal that is in neither list has nothing left to undo; holding it
// would keep the object from going back to the kit.
void TServThread::DropForgotten() {
  std::erase_if(FDeleteInternalClients, [](const TMyIOCPClientPtr& AClient) {
    return !AClient->InWorkList.load() && !AClient->InIdleList.load();
  });
}

void TServThread::RunCycle(std::uint64_t ANow) {
  std::lock_guard cycleLock(FCycleLock);
  if (!FSweepStarted) {
    FSweepStarted = true;
    FLastSweep = ANow;
  }
  TakeQueues();
  // Each pass visits a copy of its list; the lists stay free for the I/O threads meanwhile. A
  // channel that registers during the idle pass is marked before it is listed, so the trim keeps
  // it.
  IdlePass(ANow);
  FClientManager.Channels().RetainOnline([](const TMyIdleIdEntry& AEntry) {
    const auto* idle = AEntry.Client->As<THostIdleRole>();
    return idle && idle->ListedOnline.load();
  });
  WorkPass(ANow);
  DropForgotten();
  if (Since(ANow, FLastSweep) > static_cast<std::int64_t>(kKitSweepMs)) {
    FLastSweep = ANow;
    if (FClientManager.IOCPServer()) FClientManager.IOCPServer()->DisconnectIdleConnections();
  }
}

void TServThread::Start() {
  for (auto& keepAlive : FKeepAlive) keepAlive->Start();
  FLoop.Start([this]() -> unsigned {
    const auto started = std::chrono::steady_clock::now();
    RunCycle(TTickSource::Now());
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
    // Paced to start about every 2 s whatever the cycle took, never sleeping under 500 ms.
    const auto rest = static_cast<std::int64_t>(kServCycleMs) - spent;
    return static_cast<unsigned>(std::clamp<std::int64_t>(rest, kServMinSleepMs, kServCycleMs));
  });
}

void TServThread::Stop() {
  const bool wasRunning = FLoop.Running();
  FLoop.Stop();
  for (auto& keepAlive : FKeepAlive) keepAlive->Stop();
  if (wasRunning) DebugOutput("TServThread.Execute TERMINATED");
}

}  // namespace tarvox
