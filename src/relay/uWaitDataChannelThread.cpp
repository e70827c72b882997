#include "uWaitDataChannelThread.h"

#include "uIocpSocketManager.h"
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
      FGate(ASocketManager.WaitStepGate()),
      FStatLog(ASocketManager.StatLog()),
      FHostID(std::move(AHostID)),
      FViewerClient(std::move(AViewerClient)),
      FCurrentVersion(std::move(ACurrentVersion)) {}

// The work queued for a wait is dropped with its connection: the wait then ends here.
TMyWaitDataChannelThread::~TMyWaitDataChannelThread() { Finish(); }

int TMyWaitDataChannelThread::GetMyInstanceCount() { return FInstanceCount.load(); }

bool TMyWaitDataChannelThread::Start(TMySocketManager& ASocketManager, const std::string& AHostID,
                                     const TMyIOCPClientPtr& AViewerClient,
                                     std::string ACurrentVersion) {
  if (GetMyInstanceCount() > kMaxWaitDataChannelThreads) return false;
  // Counted from the start, so a burst cannot pass the limit.
  ++FInstanceCount;
  auto wait = std::make_shared<TMyWaitDataChannelThread>(ASocketManager, AHostID, AViewerClient,
                                                         std::move(ACurrentVersion));
  AViewerClient->Post([wait] { wait->RunStep(&TMyWaitDataChannelThread::Begin); });
  return true;
}

void TMyWaitDataChannelThread::Finish() {
  if (FFinished.exchange(true)) return;
  FWatch.reset();
  --FInstanceCount;
}

void TMyWaitDataChannelThread::RunStep(void (TMyWaitDataChannelThread::*AStep)()) {
  if (FFinished) return;
  if (!FGate->Run([&] { (this->*AStep)(); })) Finish();  // the manager stopped
}

void TMyWaitDataChannelThread::LookAfter(unsigned AMs) {
  if (FFinished || FLookQueued.exchange(true)) return;
  auto step = [self = shared_from_this()] {
    self->FLookQueued = false;
    self->RunStep(&TMyWaitDataChannelThread::Look);
  };
  if (AMs == 0) {
    FViewerClient->Post(std::move(step));
  } else {
    FViewerClient->PostAfter(AMs, std::move(step));
  }
}

void TMyWaitDataChannelThread::PollAfter(unsigned AMs) {
  FViewerClient->PostAfter(AMs, [self = shared_from_this()] {
    self->RunStep(&TMyWaitDataChannelThread::Look);
    if (!self->FFinished) self->PollAfter(kWaitPollMs);
  });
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
  FViewerClient->MarkClosing();
  FViewerClient->Disconnect();
  Finish();
}

void TMyWaitDataChannelThread::Begin() {
  const auto* role = FViewerClient->As<TViewerRequestRole>();
  if (role && role->LogRecord) FRecord = *role->LogRecord;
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
  std::weak_ptr<TMyWaitDataChannelThread> weak = weak_from_this();
  FWatch = std::make_unique<TDataChannelArrivals::TWatch>(FSocketManager.DataChannelArrivals(),
                                                          FHostID, [weak] {
                                                            if (auto wait = weak.lock())
                                                              wait->LookAfter(0);
                                                          });
  FStarted = TTickSource::Now();
  if (!AskHostForDataChannel(host)) {
    Finish();
    return;
  }
  PollAfter(kWaitPollMs);
}

// The host's idle channel, or a refusal with the attempt's number.
TMyIOCPClientPtr TMyWaitDataChannelThread::CheckHost(int AAttempt) {
  auto host = FSocketManager.Channels().FindOnline(FHostID);
  const std::string n = std::to_string(AAttempt);
  if (!host) {
    Refuse("E: Host not found " + n);
    return nullptr;
  }
  if (host->IsClosed() || host->State() != TChannelStep::Registered) {
    Refuse("E: Ctrl channel is not ready " + n);
    return nullptr;
  }
  return host;
}

// Code 5 on the idle channel, in one write of the kit's from this thread; a failed send closes the
// idle channel and ends the wait, leaving the viewer to the 20 s rule.
bool TMyWaitDataChannelThread::AskHostForDataChannel(const TMyIOCPClientPtr& AHost) {
  const bool sent = AHost->SendControlFrame(BuildControlBody(MsgConnectToServer));
  if (!sent) AHost->MarkClosing();
  return sent;
}

// One look at the work list: the 10 s limit, then the newest data channel of the host, claimed for
// this viewer, screened and paired. A channel that another viewer claimed first is looked past
// shortly after.
void TMyWaitDataChannelThread::Look() {
  if (static_cast<std::int64_t>(TTickSource::Now() - FStarted) >
      static_cast<std::int64_t>(kWaitForHostMs)) {
    WriteRecord("E: Host channel not found");
    // Atomic, so no lock is needed: the viewer closes at the next step of any thread.
    if (FViewerClient->InWorkList.load()) FViewerClient->MarkClosing();
    Finish();
    return;
  }
  auto candidate = FindDataChannel();
  if (!candidate) return;
  if (!FViewerClient->InWorkList.load()) return;
  if (!FSocketManager.ClaimHost(FViewerClient, candidate)) {
    LookAfter(kClaimedCandidateRetryMs);
    return;
  }
  if (!TryCandidate(candidate)) {
    candidate->As<THostDataRole>()->PairingClaimed = false;  // another viewer may still take it
    return;
  }
  // Told where its host is, the viewer waits no more.
  Finish();
  FSocketManager.LinkPair(FViewerClient, candidate);
}

// The newest open data channel of the host that waits for its viewer and is not claimed.
TMyIOCPClientPtr TMyWaitDataChannelThread::FindDataChannel() {
  return FSocketManager.Channels().FindNewest(
      TChannelList::Work, [&](const TMyIOCPClient& AClient) {
        const auto* host = AClient.As<THostDataRole>();
        return host && !AClient.Closing() && !AClient.IsClosed() &&
               AClient.State() == TChannelStep::Registered && !host->PairingClaimed.load() &&
               AClient.InternetId() == FHostID;
      });
}

// A claimed data channel: screens the pair and tells the viewer where its host is. Of the host only
// what its hello published is read.
bool TMyWaitDataChannelThread::TryCandidate(const TMyIOCPClientPtr& ACandidate) {
  if (FViewerClient->IsClosed() || ACandidate->IsClosed() || FViewerClient->Removed() ||
      ACandidate->Removed()) {
    return false;
  }
  if (FViewerClient->Version.Version == kBannedViewerVersion &&
      ACandidate->Version.Version == kBannedHostVersion) {
    WriteRecord("E: banned by versions, host: " + std::to_string(ACandidate->Version.Version));
    FViewerClient->MarkClosing();
    ACandidate->MarkClosing();
    return false;
  }
  if (SendCurrentVersionAndHub(ACandidate->PeerIP())) return true;
  WriteRecord("E: Unable to send version");
  return false;
}

// Codes 1 and 7 in one write.
bool TMyWaitDataChannelThread::SendCurrentVersionAndHub(const std::string& AHostAddress) {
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
