// The step each role runs for every data arrival once a connection is identified: host idle and
// data channels, viewer requests, echo, address-book and viewer message channels, and the
// pairing of a viewer with its host's data channel (relaying itself: uRelayPath).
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
#include "uWaitDataChannelThread.h"

namespace tarvox {
namespace {

// The bytes of a paired data or viewer channel go along the relay path, and those of a registered
// one wait for its pairing: true only when AClient has just been identified and its role's first
// step is due.
bool FirstStepDue(TRelayPath& APath, const TMyIOCPClientPtr& AClient) {
  const int state = AClient->State();
  if (state == kStatePaired) APath.Step(AClient);
  return state == kStateIdentified;
}

}  // namespace

// Code 1 with AVersionData; the connection's InternetId is taken from its version record.
bool TMySocketManager::SendServerVersion(const TMyIOCPClientPtr& AClient,
                                         const std::string& AVersionData) {
  AClient->SetInternetId(TMyCommonUtils::NormalizeInternetId(AClient->Version.ID()));
  return AClient->SendControlFrame(BuildControlBody(MsgServerVersion, AVersionData));
}

bool TMySocketManager::RegisterAndAnswer(const TMyIOCPClientPtr& AClient) {
  AClient->SetState(kStateRegistered);
  if (SendServerVersion(AClient, CurrentVersion().Serialize())) return true;
  AClient->SetKind(kClientClosing);
  AClient->Disconnect();
  return false;
}

void TMySocketManager::ProcessIdleChannel(const TMyIOCPClientPtr& AClient) {
  // Registered channels keep what their host sends unread.
  if (AClient->State() != kStateIdentified) return;
  AClient->SetLastKeepAlive(TTickSource::Now());
  AClient->InputWatermark.Unwatch();  // its bytes are never kept (HoldIdleChannelBytes)
  FServThread->RegisterIdleNow(AClient);
}

void TMySocketManager::ProcessHostDataChannel(const TMyIOCPClientPtr& AClient) {
  if (!FirstStepDue(*FRelayPath, AClient)) return;
  // Registered before the answer leaves: the host may act on it at once, and a wait task
  // looking for its data channel must then find it.
  AClient->SetState(kStateRegistered);
  if (!SendServerVersion(AClient, CurrentVersionData()) || !AClient->InWorkList.load()) {
    AClient->SetKind(kClientClosing);
    AClient->Disconnect();
    return;
  }
  FDataChannelArrivals->Announce(AClient->InternetId());
}

void TMySocketManager::ProcessViewerChannel(const TMyIOCPClientPtr& AClient) {
  if (!FirstStepDue(*FRelayPath, AClient)) return;
  auto& role = *AClient->ViewerRole;
  role.LogRecord = std::make_unique<TMyStatLogRecord>();
  auto& record = *role.LogRecord;
  record.ViewerIP = AClient->PeerIP();
  record.ViewerID = AClient->InternetId();
  record.HostID = role.ConnectTo;
  record.ViewerVersion = std::to_string(AClient->Version.Version);
  record.Timestamp = FormatTimeHhNnSsDdMmYyyy(TLogClock::Now());
  AClient->SetState(kStateRegistered);
  // One address must not take every wait slot; the slot goes back at pairing or close.
  if (!AClient->WaitSlot.Take(FWaitingViewersPerAddress, AClient->PeerIP())) {
    TMyStatLogRecord refused = record;
    refused.Comment = kTooManyWaitingViewersComment;
    FStatLog->Log(refused);
    AClient->SetKind(kClientClosing);
    return;
  }
  const bool started = StartViewerWait ? StartViewerWait(AClient) : DefaultViewerWait(AClient);
  if (!started) {  // closed at once, without a message
    ServerCounters().Refuse(TRefusal::WaitSlots);
    AClient->SetKind(kClientClosing);
  }
}

void TMySocketManager::ProcessAddressBookChannel(const TMyIOCPClientPtr& AClient) {
  if (AClient->State() == kStateIdentified) {
    if (!RegisterAndAnswer(AClient)) return;
    // Bytes that came with the hello are the service's already.
    if (!AClient->InputBuffer.empty() && OnProcessAddressBook) OnProcessAddressBook(*this, AClient);
    return;
  }
  if (AClient->State() == kStateRegistered && OnProcessAddressBook) {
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
  if (AClient->State() == kStateIdentified && !RegisterAndAnswer(AClient)) return;
  if (AClient->State() != kStateRegistered) return;
  for (;;) {
    std::string data;
    bool keepAlive = false;
    {
      auto& buffer = AClient->InputBuffer;
      if (buffer.size() < 8) return;
      const std::int64_t length = LoadBigEndian<std::int64_t>(buffer);
      if (length < 0 || length > kMaxViewerMessageFrame) {
        AClient->SetKind(kClientClosing);  // more than a status query can need
        return;
      }
      const std::size_t before = buffer.size();
      bool extracted = false;
      try {
        extracted =
            transport::ExtractSizeAndData(buffer, data, keepAlive, 0, kMaxViewerMessageInflated);
      } catch (const EZlibError&) {
        AClient->SetKind(kClientClosing);  // broken, or far more than a status query needs
        return;
      }
      if (!extracted) {
        if (keepAlive && AClient->Send(std::string(8, '\0')) < 0) {
          AClient->SetKind(kClientClosing);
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
      const std::uint64_t sequence = ++AClient->MessageRole->MessageSequence;
      FMessagePool->Submit([this, body, AClient, sequence] {
        TMyViewerMsgProcThread::Run(*this, body, AClient, sequence);
      });
    }
  }
}

bool TMySocketManager::SendViewerMessage(TQvexMessage& AMsg, const TMyIOCPClientPtr& AClient) {
  if (!AClient || AClient->IsClosed() || AClient->Kind() == kClientClosing) return false;
  std::string records;
  transport::WriteMessage(AMsg.Code, AMsg.Serialize(), records);
  const std::string compressed = TMyHashUtils::Compress(records);
  // One write, so that no other frame (a keep-alive's answer on the connection's own thread, a
  // reply from another thread) can come between the length and the body.
  const bool sent =
      AClient->Send(BigEndianBytes<std::uint64_t>(compressed.size()) + compressed) >= 0;
  if (!sent) AClient->SetKind(kClientClosing);
  return sent;
}

// ---- Pairing ----

bool TMySocketManager::ClaimHost(const TMyIOCPClientPtr& AViewer, const TMyIOCPClientPtr& AHost) {
  if (AViewer->IsClosed() || AHost->IsClosed()) return false;
  if (AHost->Kind() != kClientHostData || AHost->State() != kStateRegistered) return false;
  if (AViewer->Kind() != kClientViewerRequest || AViewer->State() != kStateRegistered) return false;
  return !AHost->PairingClaimed.exchange(true);
}

void TMySocketManager::LinkPair(const TMyIOCPClientPtr& AViewer, const TMyIOCPClientPtr& AHost) {
  if (AViewer->IsClosed() || AViewer->Kind() != kClientViewerRequest ||
      AViewer->State() != kStateRegistered) {
    return;  // the claimed host waits for the 20 s rule, as one whose viewer went
  }
  const auto now = TTickSource::Now();
  // Both directions of the pair are charged to the viewer's side; made before either side relays.
  AViewer->ViewerRole->PairRate = std::make_unique<TRateLimiter::TPairState>();
  AViewer->SetPeerClient(AHost);
  TRelayFlowControl::Couple(AViewer, AHost);
  AViewer->SetLastWriteCompletion(now);
  // From the pairing on, the counters count relayed bytes, for the back-pressure and the console
  // alike: what each side sent before the pairing and still holds unread is relayed next, so it
  // counts as read (both sides of a pair then agree); the hello and the server's answers do not.
  // Nothing leaves for the host before its own half has run (its State is not 30 yet).
  AViewer->SetBytesRead(static_cast<std::int64_t>(AViewer->InputBuffer.size()));
  AViewer->SetBytesWritten(0);
  AViewer->SetState(kStatePaired);
  AViewer->WaitSlot.Give(FWaitingViewersPerAddress, AViewer->PeerIP());
  std::weak_ptr<TMyIOCPClient> viewer = AViewer;
  AHost->Post([this, host = AHost, viewer] { LinkHostSide(host, viewer); });
}

void TMySocketManager::LinkHostSide(const TMyIOCPClientPtr& AHost,
                                    const std::weak_ptr<TMyIOCPClient>& AViewer) {
  auto viewer = AViewer.lock();
  if (!viewer) return;
  // A host that closed meanwhile ends the pair its viewer has joined already.
  if (AHost->IsClosed() || AHost->State() != kStateRegistered) {
    viewer->Unlink();
    return;
  }
  AHost->SetPeerClient(viewer);
  AHost->SetLastWriteCompletion(TTickSource::Now());
  AHost->SetBytesRead(static_cast<std::int64_t>(AHost->InputBuffer.size()));
  AHost->SetBytesWritten(0);
  AHost->SetState(kStatePaired);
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

}  // namespace tarvox
