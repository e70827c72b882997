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

// ---------------------------------------------------------------------------------------------
// TMyKeepAliveThead

TMyKeepAliveThead::TMyKeepAliveThead(std::string AName, TMySocketManager& AClientManager)
    : FName(std::move(AName)), FClientManager(AClientManager), FRandom(std::random_device{}()) {
  const std::string body = BuildControlBody(MsgKeepAlive);
  FKeepAliveFrame = EncodeFrameLength(static_cast<std::int64_t>(body.size())) + body;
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
  const std::string_view frame(FKeepAliveFrame);
  const std::string_view length = frame.substr(0, 8);
  const std::string_view body = frame.substr(8);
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
    const bool sent = client->Send(length) >= 0 && client->Send(body) >= 0;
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

// ---------------------------------------------------------------------------------------------
// TServThread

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
  std::lock_guard idleLock(FClientManager.IdleLocker());
  auto& list = FClientManager.IdleChannelList();
  // From the last entry to the first; a removed entry takes the (already visited) last one's
  // place, so the pass stays linear however many channels go.
  auto removeAt = [&list](std::size_t AIndex) {
    list[AIndex]->InIdleList = false;
    list[AIndex] = std::move(list.back());
    list.pop_back();
  };
  for (std::size_t i = list.size(); i-- > 0;) {
    auto client = list[i];
    if (FDeleteInternalClients.erase(client) > 0) {
      removeAt(i);
      client->Disconnect();
    } else if (client->Kind() == kClientClosing) {
      client->Disconnect();
      AddIdleClientToRemove(client);
    } else if (client->IsClosed() || client->Finalized() || client->Removed()) {
      removeAt(i);
    } else if (Since(ANow, client->LastTick()) <= kIdleLivenessMs + Random(5000)) {
      const std::string id = client->InternetId();
      AOnline.push_back(TMyIdleIdEntry{std::string(), id, client});
      if (Since(ANow, client->LastKeepAlive()) > kKeepAliveIntervalMs) {
        client->SetLastKeepAlive(ANow);
        FKeepAlive[FNextKeepAlive]->AddClientToKeepAlive(client);
        FNextKeepAlive = (FNextKeepAlive + 1) % FKeepAlive.size();
      }
    } else if (!client->IsClosed()) {
      client->Disconnect();  // silent too long
    }
  }
}

void TServThread::RegistrationPass(std::uint64_t ANow) {
  std::unique_lock idleLock(FClientManager.IdleLocker(), std::try_to_lock);
  if (!idleLock) return;  // the next cycle registers them
  for (std::size_t i = FInternalClients.size(); i-- > 0;) {
    auto client = FInternalClients[i];
    if (client->IsClosed() || client->Removed()) {
      FInternalClients.erase(FInternalClients.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    std::unique_lock lock(client->Locker(), std::try_to_lock);
    if (!lock) continue;
    FInternalClients.erase(FInternalClients.begin() + static_cast<std::ptrdiff_t>(i));
    client->SetLastKeepAlive(ANow);
    client->SetState(kStateRegistered);
    FClientManager.DeleteWorkClient(client);
    FClientManager.AddIdleClient(client);
    if (FClientManager.OnNewIdleClient) FClientManager.OnNewIdleClient(client);
  }
}

// Unlinks a connection the kit removed long ago from its partner; both become closing.
bool TServThread::UnlinkRemoved(const TMyIOCPClientPtr& AClient) {
  auto peer = AClient->PeerClient();
  if (!peer) return false;
  std::unique_lock lock(AClient->Locker(), std::try_to_lock);
  if (!lock) return false;
  std::unique_lock peerLock(peer->Locker(), std::try_to_lock);
  if (!peerLock) return false;
  AClient->SetPeerClient(nullptr);
  peer->SetPeerClient(nullptr);
  AClient->SetKind(kClientClosing);
  peer->SetKind(kClientClosing);
  DebugOutput("TServThread.Execute mark 10 - unconnect");
  return true;
}

void TServThread::WorkPass(std::uint64_t ANow) {
  auto& list = FClientManager.WorkChannelList();
  auto removeAt = [&list](std::size_t AIndex) {
    list[AIndex]->InWorkList = false;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(AIndex));
  };
  for (std::size_t i = list.size(); i-- > 0;) {
    auto client = list[i];
    if (FDeleteInternalClients.count(client) == 0) {
      if (client->Removed() && Since(ANow, client->LastTick()) > kRemovedGraceMs) {
        DebugOutput("TServThread.Execute WORK Client.Removed");
        removeAt(i);
        client->SetKind(kClientClosing);
        UnlinkRemoved(client);
        if (!client->IsClosed()) client->Disconnect();
        continue;
      }
      if (Since(ANow, client->LastTick()) > kSilenceMs || client->Kind() == kClientClosing) {
        std::unique_lock lock(client->Locker(), std::try_to_lock);
        if (lock) {
          client->Disconnect();
          continue;
        }
        AddIdleClientToRemove(client);
      }
      const int kind = client->Kind();
      const int state = client->State();
      const bool unfinished =
          kind == kClientUnidentified ||
          ((kind == kClientHostData || kind == kClientViewerRequest) && state != kStatePaired) ||
          (kind == kClientViewerMessage && state != kStateRegistered);
      if (unfinished && Since(ANow, client->FirstTick()) > kUnfinishedMs) {
        std::unique_lock lock(client->Locker(), std::try_to_lock);
        if (lock) {
          client->Disconnect();
        } else {
          AddIdleClientToRemove(client);
        }
      }
      continue;
    }
    // A closed connection: unlink it from its partner, then drop it.
    std::unique_lock lock(client->Locker(), std::try_to_lock);
    if (!lock) {
      AddIdleClientToRemove(client);
      continue;
    }
    bool done = false;
    auto peer = client->PeerClient();
    if (!peer) {
      done = true;
    } else if (!peer->InWorkList.load()) {
      client->SetPeerClient(nullptr);
      client->SetKind(kClientClosing);
      done = true;
    } else {
      std::unique_lock peerLock(peer->Locker(), std::try_to_lock);
      if (peerLock) {
        client->SetPeerClient(nullptr);
        peer->SetPeerClient(nullptr);
        client->SetKind(kClientClosing);
        peer->SetKind(kClientClosing);
        done = true;
      } else {
        AddIdleClientToRemove(client);
      }
    }
    lock.unlock();
    if (done) {
      FDeleteInternalClients.erase(client);
      removeAt(i);
      client->Disconnect();
    }
  }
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
  std::vector<TMyIdleIdEntry> online;
  TakeQueues();
  IdlePass(ANow, online);
  {
    std::lock_guard workLock(FClientManager.WorkLocker());
    RegistrationPass(ANow);
    WorkPass(ANow);
  }
  DropForgotten();
  if (Since(ANow, FLastSweep) > static_cast<std::int64_t>(kKitSweepMs)) {
    FLastSweep = ANow;
    if (FClientManager.IOCPServer()) FClientManager.IOCPServer()->DisconnectIdleConnections();
  }
  FClientManager.ReplaceIdleIdList(std::move(online));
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
