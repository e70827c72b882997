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

void AppendUnique(std::vector<TMyIOCPClientPtr>& AList, const TMyIOCPClientPtr& AClient) {
  if (std::find(AList.begin(), AList.end(), AClient) == AList.end()) AList.push_back(AClient);
}

}  // namespace

// ---- TMyKeepAliveThead ----

TMyKeepAliveThead::TMyKeepAliveThead(std::string AName, TMySocketManager& /*AClientManager*/)
    : FName(std::move(AName)), FRandom(std::random_device{}()) {
  FKeepAliveBody = BuildControlBody(MsgKeepAlive);
}

TMyKeepAliveThead::~TMyKeepAliveThead() { Stop(); }

void TMyKeepAliveThead::AddClientToKeepAlive(const TMyIOCPClientPtr& AClient) {
  if (!AClient) return;
  std::lock_guard lock(FLocker);
  AppendUnique(FExternalClients, AClient);
}

std::size_t TMyKeepAliveThead::PendingCount() {
  std::lock_guard lock(FLocker);
  return FExternalClients.size() + FInternalClients.size();
}

void TMyKeepAliveThead::TakeQueue() {
  std::lock_guard lock(FLocker);
  for (auto& client : FExternalClients) AppendUnique(FInternalClients, client);
  FExternalClients.clear();
}

void TMyKeepAliveThead::SendAll(std::uint64_t ANow) {
  for (std::size_t i = FInternalClients.size(); i-- > 0;) {
    auto client = FInternalClients[i];
    if (client->IsClosed() || client->State() != kStateRegistered ||
        client->PendingSend() > kKeepAliveMaxPending) {
      FInternalClients.erase(FInternalClients.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    std::unique_lock lock(client->Locker(), std::try_to_lock);
    if (!lock) continue;  // busy: next pass
    std::uniform_int_distribution<int> spread(1, 4999);
    client->SetLastKeepAlive(ANow + static_cast<std::uint64_t>(spread(FRandom)));
    const bool sent = client->SendControlFrame(FKeepAliveBody);
    FInternalClients.erase(FInternalClients.begin() + static_cast<std::ptrdiff_t>(i));
    if (!sent) client->Disconnect();
  }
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

void TServThread::AddIdleClientToConnect(const TMyIOCPClientPtr& AClient) {
  std::lock_guard lock(FLockConnectClients);
  AppendUnique(FExternalClients, AClient);
}

void TServThread::AddIdleClientToRemove(const TMyIOCPClientPtr& AClient) {
  std::lock_guard lock(FLockRemoveClients);
  AppendUnique(FDeleteExternalClients, AClient);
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
  {
    std::lock_guard lock(FLockConnectClients);
    for (auto& client : FExternalClients) AppendUnique(FInternalClients, client);
    FExternalClients.clear();
  }
  {
    std::lock_guard lock(FLockRemoveClients);
    for (auto& client : FDeleteExternalClients) FDeleteInternalClients.insert(client);
    FDeleteExternalClients.clear();
  }
  std::erase_if(FInternalClients, [this](const TMyIOCPClientPtr& AClient) {
    return FDeleteInternalClients.count(AClient) > 0;
  });
}

void TServThread::IdlePass(std::uint64_t ANow, std::vector<TMyIdleIdEntry>& AOnline) {
  using TVisit = IChannelRegistry::TVisit;
  FClientManager.Channels().ForEach(TChannelList::Idle, [&](const TMyIOCPClientPtr& AClient) {
    if (FDeleteInternalClients.erase(AClient) > 0) {
      AClient->Disconnect();
      return TVisit::Remove;
    }
    if (AClient->Kind() == kClientClosing) {
      AClient->Disconnect();
      AddIdleClientToRemove(AClient);
      return TVisit::Keep;
    }
    if (AClient->IsClosed() || AClient->Finalized() || AClient->Removed()) return TVisit::Remove;
    if (Since(ANow, AClient->LastTick()) <= kIdleLivenessMs + Random(5000)) {
      AOnline.push_back(TMyIdleIdEntry{AClient->InternetId(), AClient});
      if (Since(ANow, AClient->LastKeepAlive()) > kKeepAliveIntervalMs) {
        AClient->SetLastKeepAlive(ANow);
        FKeepAlive[FNextKeepAlive]->AddClientToKeepAlive(AClient);
        FNextKeepAlive = (FNextKeepAlive + 1) % FKeepAlive.size();
      }
    } else if (!AClient->IsClosed()) {
      AClient->Disconnect();  // silent too long
    }
    return TVisit::Keep;
  });
}

bool TServThread::RegisterIdle(const TMyIOCPClientPtr& AClient, std::uint64_t ANow) {
  std::unique_lock lock(AClient->Locker(), std::try_to_lock);
  if (!lock) return false;
  if (AClient->State() != kStateIdentified) return true;  // registered already, or closing
  // The lists before the connection's lock: the move is only tried.
  if (!FClientManager.Channels().TryPromoteToIdle(AClient)) return false;
  AClient->SetLastKeepAlive(ANow);
  AClient->SetState(kStateRegistered);
  FClientManager.Channels().AddOnline(TMyIdleIdEntry{AClient->InternetId(), AClient});
  if (FClientManager.OnNewIdleClient) FClientManager.OnNewIdleClient(AClient);
  return true;
}

void TServThread::RegisterIdleNow(const TMyIOCPClientPtr& AClient, int AAttemptsLeft) {
  bool registered = false;
  FClientManager.Channels().WhileUnchanged(TChannelList::Work, 0, [&] {
    registered = AClient->IsClosed() || RegisterIdle(AClient, TTickSource::Now());
  });
  if (registered) return;
  if (AAttemptsLeft <= 1) {
    AddIdleClientToConnect(AClient);
    return;
  }
  std::weak_ptr<TMyIOCPClient> weak = AClient;
  AClient->PostAfter(kIdleRegisterRetryMs, [this, weak, AAttemptsLeft] {
    if (auto client = weak.lock()) RegisterIdleNow(client, AAttemptsLeft - 1);
  });
}

void TServThread::RegistrationPass(std::uint64_t ANow) {
  for (std::size_t i = FInternalClients.size(); i-- > 0;) {
    auto client = FInternalClients[i];
    if (client->IsClosed() || client->Removed()) {
      FInternalClients.erase(FInternalClients.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // A busy channel or idle list leaves the channel for the next cycle.
    if (RegisterIdle(client, ANow)) {
      FInternalClients.erase(FInternalClients.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

// Unlinks a connection the kit removed long ago from its partner; both become closing.
bool TServThread::UnlinkRemoved(const TMyIOCPClientPtr& AClient) {
  auto peer = AClient->PeerClient();
  if (!peer) return false;
  std::unique_lock lock(AClient->Locker(), std::try_to_lock);
  if (!lock) return false;
  if (!UnlinkPair(AClient, peer)) return false;
  DebugOutput("TServThread.Execute mark 10 - unconnect");
  return true;
}

// With AClient's lock held: tries its partner's lock and unlinks both, which become closing.
bool TServThread::UnlinkPair(const TMyIOCPClientPtr& AClient, const TMyIOCPClientPtr& APeer) {
  std::unique_lock peerLock(APeer->Locker(), std::try_to_lock);
  if (!peerLock) return false;
  AClient->SetPeerClient(nullptr);
  APeer->SetPeerClient(nullptr);
  AClient->SetKind(kClientClosing);
  APeer->SetKind(kClientClosing);
  return true;
}

// A connection of the work list that is still in use: removed by the kit long ago, silent,
// closing, or still unfinished after 20 s, it is closed. True when it leaves the list now.
bool TServThread::CheckLiveWorkChannel(std::uint64_t ANow, const TMyIOCPClientPtr& AClient) {
  if (AClient->Removed() && Since(ANow, AClient->LastTick()) > kRemovedGraceMs) {
    DebugOutput("TServThread.Execute WORK Client.Removed");
    AClient->SetKind(kClientClosing);
    UnlinkRemoved(AClient);
    if (!AClient->IsClosed()) AClient->Disconnect();
    return true;
  }
  if (Since(ANow, AClient->LastTick()) > kSilenceMs || AClient->Kind() == kClientClosing) {
    std::unique_lock lock(AClient->Locker(), std::try_to_lock);
    if (lock) {
      AClient->Disconnect();
      return false;
    }
    AddIdleClientToRemove(AClient);
  }
  const int kind = AClient->Kind();
  const int state = AClient->State();
  const bool unfinished =
      kind == kClientUnidentified ||
      ((kind == kClientHostData || kind == kClientViewerRequest) && state != kStatePaired) ||
      (kind == kClientViewerMessage && state != kStateRegistered);
  if (unfinished && Since(ANow, AClient->FirstTick()) > kUnfinishedMs) {
    std::unique_lock lock(AClient->Locker(), std::try_to_lock);
    if (lock) {
      AClient->Disconnect();
    } else {
      AddIdleClientToRemove(AClient);
    }
  }
  return false;
}

// A closed connection of the work list: unlinked from its partner, then dropped. True when it
// leaves the list now; false when a lock was busy (it is queued again for the next cycle).
bool TServThread::DropClosedWorkChannel(const TMyIOCPClientPtr& AClient) {
  std::unique_lock lock(AClient->Locker(), std::try_to_lock);
  if (!lock) {
    AddIdleClientToRemove(AClient);
    return false;
  }
  auto peer = AClient->PeerClient();
  if (peer && !peer->InWorkList.load()) {
    AClient->SetPeerClient(nullptr);
    AClient->SetKind(kClientClosing);
  } else if (peer && !UnlinkPair(AClient, peer)) {
    AddIdleClientToRemove(AClient);
    return false;
  }
  lock.unlock();
  FDeleteInternalClients.erase(AClient);
  AClient->Disconnect();
  return true;
}

void TServThread::WorkPass(std::uint64_t ANow) {
  using TVisit = IChannelRegistry::TVisit;
  FClientManager.Channels().ForEach(TChannelList::Work, [&](const TMyIOCPClientPtr& AClient) {
    const bool leaves = FDeleteInternalClients.count(AClient) == 0
                            ? CheckLiveWorkChannel(ANow, AClient)
                            : DropClosedWorkChannel(AClient);
    return leaves ? TVisit::Remove : TVisit::Keep;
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
  // The snapshot is rebuilt while the idle list cannot change: a channel registering meanwhile is
  // either seen by the pass or listed by itself afterwards.
  FClientManager.Channels().WhileUnchanged(TChannelList::Idle, kWaitForever, [&] {
    std::vector<TMyIdleIdEntry> online;
    online.reserve(FClientManager.Channels().Count(TChannelList::Idle));
    IdlePass(ANow, online);
    FClientManager.Channels().ReplaceOnline(std::move(online));
  });
  // One view of the work list for both passes: no wait task pairs a channel in between.
  FClientManager.Channels().WhileUnchanged(TChannelList::Work, kWaitForever, [&] {
    RegistrationPass(ANow);
    WorkPass(ANow);
  });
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
