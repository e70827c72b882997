#include "uWaitDataChannelThread.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "uBoundedTaskPool.h"
#include "uIocpSocketManager.h"
#include "uLockRetry.h"
#include "uRelayFraming.h"
#include "uTickSource.h"
#include "uUniversalLog.h"

namespace tarvox {

std::atomic<int> TMyWaitDataChannelThread::FInstanceCount{0};

TMyWaitDataChannelThread::TMyWaitDataChannelThread(TMySocketManager& ASocketManager,
                                                   std::string AHostID,
                                                   TMyIOCPClientPtr AViewerClient,
                                                   std::string ACurrentVersion)
    : FSocketManager(ASocketManager),
      FStatLog(ASocketManager.StatLog()),
      FHostID(std::move(AHostID)),
      FViewerClient(std::move(AViewerClient)),
      FCurrentVersion(std::move(ACurrentVersion)) {}

int TMyWaitDataChannelThread::GetMyInstanceCount() { return FInstanceCount.load(); }

bool TMyWaitDataChannelThread::Start(TMySocketManager& ASocketManager, const std::string& AHostID,
                                     const TMyIOCPClientPtr& AViewerClient,
                                     std::string ACurrentVersion) {
  if (GetMyInstanceCount() > kMaxWaitDataChannelThreads) return false;
  // Counted from the moment it is handed to the pool, so a burst cannot pass the limit.
  ++FInstanceCount;
  auto wait = std::make_shared<TMyWaitDataChannelThread>(ASocketManager, AHostID, AViewerClient,
                                                         std::move(ACurrentVersion));
  const bool queued = ASocketManager.WaitPool().Submit([wait] {
    struct TCountGuard {
      ~TCountGuard() { --FInstanceCount; }
    } guard;
    wait->Execute();
  });
  if (!queued) --FInstanceCount;
  return queued;
}

bool TMyWaitDataChannelThread::Stopping() const { return FSocketManager.Stopping(); }

// Sleeps in short slices so that a stopping manager is not held up.
bool TMyWaitDataChannelThread::Sleep(unsigned AMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
  while (std::chrono::steady_clock::now() < end) {
    if (Stopping()) return false;
    std::this_thread::sleep_for(std::min(std::chrono::milliseconds(20),
                                         std::chrono::duration_cast<std::chrono::milliseconds>(
                                             end - std::chrono::steady_clock::now())));
  }
  return !Stopping();
}

void TMyWaitDataChannelThread::WriteRecord(const std::string& AComment) {
  TMyStatLogRecord record = FRecord;
  record.Comment = AComment;
  // A banned pair is followed by the 10 s line; the viewer was refused once.
  record.CountsAsOutcome = !FOutcomeWritten;
  FOutcomeWritten = true;
  FStatLog.Log(record);
}

// The refused viewer is closed at once rather than at the next maintenance cycle: a viewer that
// asked a moment before its host registered can then ask again at once.
void TMyWaitDataChannelThread::Refuse(const std::string& AComment) {
  WriteRecord(AComment);
  FViewerClient->SetKind(kClientClosing);
  FViewerClient->Disconnect();
}

void TMyWaitDataChannelThread::Execute() {
  {
    std::lock_guard lock(FViewerClient->Locker());
    if (FViewerClient->LogRecord) FRecord = *FViewerClient->LogRecord;
  }
  const std::string address = FViewerClient->PeerIP();
  if (FSocketManager.Viewers().IsBlackListed(address)) {
    FSocketManager.DebugOutput().Log("Viewer: " + address + " in black list.", true);
    Refuse("Error: Viewer in black list.");
    return;
  }
  if (!CheckHost(1)) return;
  auto host = CheckHost(2);
  if (!host) return;
  // Watching before the request: the answer may come at once.
  TDataChannelArrivals::TWatch watch(FSocketManager.DataChannelArrivals(), FHostID);
  // The 10 s count from the request to the host.
  const std::uint64_t started = TTickSource::Now();
  if (!AskHostForDataChannel(host)) return;
  Wait(started, watch);
}

// The host's idle channel, or a refusal with the attempt's number.
TMyIOCPClientPtr TMyWaitDataChannelThread::CheckHost(int AAttempt) {
  auto host = FSocketManager.Channels().FindOnline(FHostID);
  const std::string n = std::to_string(AAttempt);
  if (!host) {
    Refuse("E: Host not found " + n);
    return nullptr;
  }
  if (host->IsClosed() || host->State() != kStateRegistered) {
    Refuse("E: Ctrl channel is not ready " + n);
    return nullptr;
  }
  return host;
}

// Code 5 on the idle channel. A busy channel is skipped (the wait goes on anyway); a failed send
// closes the idle channel and ends the wait, leaving the viewer to the 20 s rule.
bool TMyWaitDataChannelThread::AskHostForDataChannel(const TMyIOCPClientPtr& AHost) {
  std::unique_lock lock(AHost->Locker(), std::try_to_lock);
  if (!lock) return true;
  const bool sent = AHost->SendControlFrame(BuildControlBody(MsgConnectToServer));
  if (!sent) AHost->SetKind(kClientClosing);
  return sent;
}

void TMyWaitDataChannelThread::Wait(std::uint64_t AStarted, TDataChannelArrivals::TWatch& AWatch) {
  unsigned pause = kWaitPollMs;
  while (!Stopping()) {
    AWatch.WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(pause));
    if (Stopping()) return;
    if (static_cast<std::int64_t>(TTickSource::Now() - AStarted) >
        static_cast<std::int64_t>(kWaitForHostMs)) {
      WriteRecord("E: Host channel not found");
      // Atomic, so no lock is needed: the viewer closes at the next step of any thread.
      if (FViewerClient->InWorkList.load()) FViewerClient->SetKind(kClientClosing);
      return;
    }
    TMyIOCPClientPtr chosen;
    TCandidate verdict = TCandidate::Refused;
    const bool looked =
        FSocketManager.Channels().WhileUnchanged(TChannelList::Work, kWaitWorkLockMs, [&] {
          auto candidate = FindDataChannel();
          if (!candidate) return;
          verdict = TryCandidate(candidate);
          if (verdict == TCandidate::Chosen) chosen = candidate;
        });
    if (!looked) return;
    if (chosen) {
      Pair(chosen);
      return;
    }
    pause = verdict == TCandidate::Busy ? kBusyCandidateRetryMs : kWaitPollMs;
  }
}

// The newest open data channel of the host that waits for its viewer.
TMyIOCPClientPtr TMyWaitDataChannelThread::FindDataChannel() {
  using TVisit = IChannelRegistry::TVisit;
  TMyIOCPClientPtr found;
  FSocketManager.Channels().ForEach(TChannelList::Work, [&](const TMyIOCPClientPtr& AClient) {
    if (AClient->IsClosed() || AClient->Kind() != kClientHostData ||
        AClient->State() != kStateRegistered || AClient->InternetId() != FHostID) {
      return TVisit::Keep;
    }
    found = AClient;
    return TVisit::Stop;
  });
  return found;
}

// While the work list cannot change: screens the pair and tells the viewer where its host is.
TMyWaitDataChannelThread::TCandidate TMyWaitDataChannelThread::TryCandidate(
    const TMyIOCPClientPtr& ACandidate) {
  if (!FViewerClient->InWorkList.load()) return TCandidate::Refused;
  std::unique_lock viewerLock(FViewerClient->Locker(), std::try_to_lock);
  if (!viewerLock) return TCandidate::Busy;
  std::unique_lock hostLock(ACandidate->Locker(), std::try_to_lock);
  if (!hostLock) return TCandidate::Busy;
  if (FViewerClient->IsClosed() || ACandidate->IsClosed() || FViewerClient->Removed() ||
      ACandidate->Removed()) {
    return TCandidate::Refused;
  }
  if (FViewerClient->Version.Version == kBannedViewerVersion &&
      ACandidate->Version.Version == kBannedHostVersion) {
    WriteRecord("E: banned by versions, host: " + std::to_string(ACandidate->Version.Version));
    FViewerClient->SetKind(kClientClosing);
    ACandidate->SetKind(kClientClosing);
    return TCandidate::Refused;
  }
  if (SendCurrentVersionAndHub(ACandidate->PeerIP())) return TCandidate::Chosen;
  WriteRecord("E: Unable to send version");
  return TCandidate::Refused;
}

// When the pairing fails, another viewer took the channel; the 20 s rule closes this one.
void TMyWaitDataChannelThread::Pair(const TMyIOCPClientPtr& ACandidate) {
  if (Stopping()) return;
  FSocketManager.PairClients(FViewerClient, ACandidate);
}

// Codes 1 and 7 in one write.
bool TMyWaitDataChannelThread::SendCurrentVersionAndHub(const std::string& AHostAddress) {
  if (!FViewerClient) {
    DebugOutput("Error SendCurrentVersionAndHub FViewerClient = nil");
    return false;
  }
  auto& lock = FViewerClient->Locker();
  const auto started = std::chrono::steady_clock::now();
  while (!lock.try_lock()) {
    if (Stopping()) return false;
    if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(5000)) {
      DebugOutput("Error SendCurrentVersionAndHub GetTickCount - iTime > 5000");
      return false;
    }
    Sleep(300);
  }
  std::lock_guard guard(lock, std::adopt_lock);
  std::string total = BuildControlFrame(BuildControlBody(MsgServerVersion, FCurrentVersion));
  total += BuildControlFrame(BuildControlBody(MsgHubAndHost, {}, AHostAddress));
  if (FViewerClient->Send(total) < 0) {
    DebugOutput("Error SendCurrentVersionAndHub msTotalData");
    FViewerClient->Disconnect();
    return false;
  }
  return true;
}

}  // namespace tarvox
