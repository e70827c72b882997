// What each role does once the hello has given it (uChannelRoles.h): the step it runs for every
// data arrival (host idle and data channels, viewer requests, echo, address-book and viewer message
// channels) and what it gives back when it closes; and the pairing of a viewer with its host's
// data channel, from the viewer's wait to the two linked sides (relaying itself: uRelayPath).
#include "uChannelRoles.h"

#include <string>

#include "MessageTransport.h"
#include "uBoundedTaskPool.h"
#include "uByteOrder.h"
#include "uCommonUtils.h"
#include "uHashAndBase64.h"
#include "uIocpSocketManager.h"
#include "uRelayFlowControl.h"
#include "uRelayFraming.h"
#include "uRelayPath.h"
#include "uServThread.h"
#include "uServerCounters.h"
#include "uTickSource.h"
#include "uUniversalLog.h"

namespace tarvox {
namespace {

// The bytes of a paired data or viewer channel go along the relay path, and those of a registered
// one wait for its pairing: true only when AClient has just been identified and its role's first
// step is due.
bool FirstStepDue(TRelayPath& APath, const TMyIOCPClientPtr& AClient) {
  const TChannelStep state = AClient->State();
  if (state == TChannelStep::Paired) APath.Step(AClient);
  return state == TChannelStep::Started;
}

}  // namespace

// Code 1 with AVersionData.
bool TMySocketManager::SendServerVersion(const TMyIOCPClientPtr& AClient,
                                         const std::string& AVersionData) {
  return AClient->SendControlFrame(BuildControlBody(MsgServerVersion, AVersionData));
}

bool TMySocketManager::RegisterAndAnswer(const TMyIOCPClientPtr& AClient) {
  AClient->SetState(TChannelStep::Registered);
  if (SendServerVersion(AClient, CurrentVersion().Serialize())) return true;
  AClient->MarkClosing();
  AClient->Disconnect();
  return false;
}

void TMySocketManager::ProcessIdleChannel(const TMyIOCPClientPtr& AClient) {
  // Registered channels keep what their host sends unread.
  auto* idle = AClient->As<THostIdleRole>();
  if (!idle || AClient->State() != TChannelStep::Started) return;
  idle->LastKeepAlive = TTickSource::Now();
  AClient->InputWatermark.Unwatch();  // its bytes are never kept (HoldIdleChannelBytes)
  FServThread->RegisterIdleNow(AClient);
}

void TMySocketManager::ProcessHostDataChannel(const TMyIOCPClientPtr& AClient) {
  if (!FirstStepDue(*FRelayPath, AClient)) return;
  // Registered before the answer leaves: the host may act on it at once, and a wait task
  // looking for its data channel must then find it.
  AClient->SetState(TChannelStep::Registered);
  if (!SendServerVersion(AClient, CurrentVersionData()) || !AClient->InWorkList.load()) {
    AClient->MarkClosing();
    AClient->Disconnect();
    return;
  }
  FDataChannelArrivals->Announce(AClient->InternetId());
}

void TMySocketManager::ProcessViewerChannel(const TMyIOCPClientPtr& AClient) {
  if (!FirstStepDue(*FRelayPath, AClient)) return;
  auto& role = *AClient->As<TViewerRequestRole>();
  role.LogRecord = std::make_unique<TMyStatLogRecord>();
  auto& record = *role.LogRecord;
  record.ViewerIP = AClient->PeerIP();
  record.ViewerID = AClient->InternetId();
  record.HostID = role.ConnectTo;
  record.ViewerVersion = std::to_string(AClient->Version.Version);
  record.Timestamp = FormatTimeHhNnSsDdMmYyyy(TLogClock::Now());
  AClient->SetState(TChannelStep::Registered);
  // One address must not take every wait slot; the slot goes back at pairing or close.
  if (!role.WaitSlot.Take(FWaitingViewersPerAddress, AClient->PeerIP())) {
    TMyStatLogRecord refused = record;
    refused.Comment = kTooManyWaitingViewersComment;
    FStatLog->Log(refused);
    AClient->MarkClosing();
    return;
  }
  const bool started = StartViewerWait ? StartViewerWait(AClient) : DefaultViewerWait(AClient);
  if (!started) {  // closed at once, without a message
    ServerCounters().Refuse(TRefusal::WaitSlots);
    AClient->MarkClosing();
  }
}

void TMySocketManager::ProcessAddressBookChannel(const TMyIOCPClientPtr& AClient) {
  if (AClient->State() == TChannelStep::Started) {
    if (!RegisterAndAnswer(AClient)) return;
    // Bytes that came with the hello are the service's already.
    if (!AClient->InputBuffer.empty() && OnProcessAddressBook) OnProcessAddressBook(*this, AClient);
    return;
  }
  if (AClient->State() == TChannelStep::Registered && OnProcessAddressBook) {
    OnProcessAddressBook(*this, AClient);
  }
}

void TMySocketManager::ProcessEchoChannel(const TMyIOCPClientPtr& AClient) {
  if (AClient->InputBuffer.size() < 8) return;
  char block[8];
  AClient->ReadBuffer(block, sizeof(block));
  AClient->Send(block, sizeof(block));  // one block per arrival; the result is not examined
}

void TMySocketManager::ProcessViewerMessageChannel(const TMyIOCPClientPtr& AClient) {
  if (AClient->State() == TChannelStep::Started && !RegisterAndAnswer(AClient)) return;
  if (AClient->State() != TChannelStep::Registered) return;
  auto& role = *AClient->As<TViewerMessageRole>();
  for (;;) {
    std::string data;
    bool keepAlive = false;
    {
      auto& buffer = AClient->InputBuffer;
      if (buffer.size() < 8) return;
      const std::int64_t length = LoadBigEndian<std::int64_t>(buffer);
      if (length < 0 || length > kMaxViewerMessageFrame) {
        AClient->MarkClosing();  // more than a status query can need
        return;
      }
      const std::size_t before = buffer.size();
      bool extracted = false;
      try {
        extracted =
            transport::ExtractSizeAndData(buffer, data, keepAlive, 0, kMaxViewerMessageInflated);
      } catch (const EZlibError&) {
        AClient->MarkClosing();  // broken, or far more than a status query needs
        return;
      }
      if (!extracted) {
        if (keepAlive && AClient->Send(std::string(8, '\0')) < 0) {
          AClient->MarkClosing();
          AClient->Disconnect();
          return;
        }
        if (buffer.size() == before) return;  // incomplete: wait for more
        continue;                             // consumed (keep-alive or empty): next frame
      }
    }
    std::string_view records(data);
    std::uint32_t code = 0;
    std::string body;
    while (transport::ReadMessage(code, body, records)) {
      if (body.empty()) continue;
      const std::uint64_t sequence = ++role.MessageSequence;
      FMessagePool->Submit([this, body, AClient, sequence] {
        TMyViewerMsgProcThread::Run(*this, body, AClient, sequence);
      });
    }
  }
}

bool TMySocketManager::SendViewerMessage(TQvexMessage& AMsg, const TMyIOCPClientPtr& AClient) {
  if (!AClient || AClient->IsClosed() || AClient->Closing()) return false;
  std::string records;
  transport::WriteMessage(AMsg.Code, AMsg.Serialize(), records);
  const std::string compressed = TMyHashUtils::Compress(records);
  // One write, so that no other frame (a keep-alive's answer on the connection's own thread, a
  // reply from another thread) can come between the length and the body.
  const bool sent =
      AClient->Send(BigEndianBytes<std::uint64_t>(compressed.size()) + compressed) >= 0;
  if (!sent) AClient->MarkClosing();
  return sent;
}

// ---- The viewer's wait (TMyWaitDataChannelThread) ----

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

// ---- Pairing ----

bool TMySocketManager::ClaimHost(const TMyIOCPClientPtr& AViewer, const TMyIOCPClientPtr& AHost) {
  if (AViewer->IsClosed() || AHost->IsClosed()) return false;
  auto* host = AHost->As<THostDataRole>();
  if (!host || AHost->Closing() || AHost->State() != TChannelStep::Registered) return false;
  if (!AViewer->Is(TChannelRole::ViewerRequest) || AViewer->State() != TChannelStep::Registered)
    return false;
  return !host->PairingClaimed.exchange(true);
}

void TMySocketManager::LinkPair(const TMyIOCPClientPtr& AViewer, const TMyIOCPClientPtr& AHost) {
  if (AViewer->IsClosed() || !AViewer->Is(TChannelRole::ViewerRequest) ||
      AViewer->State() != TChannelStep::Registered) {
    return;  // the claimed host waits for the 20 s rule, as one whose viewer went
  }
  auto& role = *AViewer->As<TViewerRequestRole>();
  // Both directions of the pair are charged to the viewer's side; made before either side relays.
  role.PairRate = std::make_unique<TRateLimiter::TPairState>();
  AViewer->SetPeerClient(AHost);
  TRelayFlowControl::Couple(AViewer, AHost);
  // From the pairing on, the counters count relayed bytes, for the back-pressure and the console
  // alike: what each side sent before the pairing and still holds unread is relayed next, so it
  // counts as read (both sides of a pair then agree); the hello and the server's answers do not.
  // Nothing leaves for the host before its own half has run (its State is not 30 yet).
  AViewer->SetBytesRead(static_cast<std::int64_t>(AViewer->InputBuffer.size()));
  AViewer->SetBytesWritten(0);
  AViewer->SetState(TChannelStep::Paired);
  role.WaitSlot.Give(FWaitingViewersPerAddress, AViewer->PeerIP());
  std::weak_ptr<TMyIOCPClient> viewer = AViewer;
  AHost->Post([this, host = AHost, viewer] { LinkHostSide(host, viewer); });
}

void TMySocketManager::LinkHostSide(const TMyIOCPClientPtr& AHost,
                                    const std::weak_ptr<TMyIOCPClient>& AViewer) {
  auto viewer = AViewer.lock();
  if (!viewer) return;
  // A host that closed meanwhile ends the pair its viewer has joined already.
  if (AHost->IsClosed() || AHost->State() != TChannelStep::Registered) {
    viewer->Unlink();
    return;
  }
  AHost->SetPeerClient(viewer);
  AHost->SetBytesRead(static_cast<std::int64_t>(AHost->InputBuffer.size()));
  AHost->SetBytesWritten(0);
  AHost->SetState(TChannelStep::Paired);
  // Whatever each side sent meanwhile goes out now, each on its own thread; then one thread
  // relays both ways.
  ProcessHostDataChannel(AHost);
  viewer->Post([this, viewer] { ProcessViewerChannel(viewer); });
  AHost->MoveToThreadOf(*viewer);
}

bool TMySocketManager::PairClients(const TMyIOCPClientPtr& AViewer, const TMyIOCPClientPtr& AHost) {
  if (!AViewer->InWorkList.load() && !AHost->InWorkList.load()) return false;
  if (!ClaimHost(AViewer, AHost)) return false;
  AViewer->Post([this, AViewer, AHost] { LinkPair(AViewer, AHost); });
  return true;
}

// ---- Each role's step and close ----

void TChannelRoleState::Step(TMySocketManager&, const TMyIOCPClientPtr&) {}

void TChannelRoleState::Closed(TMySocketManager&, const TMyIOCPClientPtr&) {}

void THelloRole::Closed(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) {
  HelloSlot.Give(AManager.UnidentifiedPerAddress(), AClient->PeerIP());
}

void THostIdleRole::Step(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) {
  AManager.ProcessIdleChannel(AClient);
}

void THostIdleRole::Closed(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) {
  // The next maintenance cycle takes it out of the online snapshot, in the idle list or not.
  ListedOnline = false;
  if (HoldsInternetId) {
    HoldsInternetId = false;
    AManager.InternetIdDirectory().Release(AClient->InternetId(), *AClient);
  }
}

void THostDataRole::Step(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) {
  AManager.ProcessHostDataChannel(AClient);
}

void THostDataRole::Closed(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) {
  AManager.RelayPath().EndPair(AClient);
}

void TViewerRequestRole::Step(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) {
  AManager.ProcessViewerChannel(AClient);
}

void TViewerRequestRole::Closed(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) {
  AManager.RelayPath().EndPair(AClient);
  WaitSlot.Give(AManager.WaitingViewersPerAddress(), AClient->PeerIP());
}

void TViewerMessageRole::Step(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) {
  AManager.ProcessViewerMessageChannel(AClient);
}

void TEchoRole::Step(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) {
  AManager.ProcessEchoChannel(AClient);
}

void TAddressBookRole::Step(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) {
  AManager.ProcessAddressBookChannel(AClient);
}

void TAddressBookRole::Closed(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) {
  ServerCounters().AddressBookSessionsClosed.Add();
  if (AManager.OnDisconnectAddressBook) AManager.OnDisconnectAddressBook(AManager, AClient);
}

void TLinkedRole::Closed(TMySocketManager&, const TMyIOCPClientPtr&) {
  if (auto link = std::move(Link)) link->ViewerClosed();
}

}  // namespace tarvox
