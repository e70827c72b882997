#include "uRelayPath.h"

#include "uIocpSocketManager.h"
#include "uRelayFlowControl.h"
#include "uServerCounters.h"
#include "uTickSource.h"

namespace tarvox {

namespace {

bool IsRelayed(const TMyIOCPClient& AClient) {
  return (AClient.Is(TChannelRole::ViewerRequest) || AClient.Is(TChannelRole::HostData)) &&
         AClient.State() == TChannelStep::Paired;
}

// A viewer whose "OK" statistics line is not written yet (its first bytes wait for it).
bool ViewerLineDue(const TMyIOCPClient& AClient) {
  const auto* viewer = AClient.As<TViewerRequestRole>();
  return viewer && !viewer->LogSend;
}

}  // namespace

TSpliceResult TRelayPath::Splice(const TMyIOCPClientPtr& AClient) {
  if (!IsRelayed(*AClient)) return {};
  if (!AClient->InputBuffer.empty() || AClient->PauseRead()) return {};
  // The first bytes of a viewer take the copying path, which writes its statistics line.
  if (ViewerLineDue(*AClient)) return {};
  TResult whyNot = TResult::Sent;
  auto peer = ReadyPartner(AClient, whyNot);
  if (!peer) return {};
  const TSpliceResult result = AClient->SpliceTo(*peer);
  if (result.Status == TSpliceResult::TStatus::TargetFailed) {
    AClient->MarkClosing();
  } else if (result.Status == TSpliceResult::TStatus::Moved) {
    AfterRelayed(AClient, peer, result.Bytes);
  }
  return result;
}

bool TRelayPath::Arrival(const TMyIOCPClientPtr& AClient, std::string_view ABytes) {
  if (!IsRelayed(*AClient) || !AClient->InputBuffer.empty()) return false;
  const auto result = Forward(AClient, ABytes);
  if (result == TResult::Sent || result == TResult::Closing) return true;
  AClient->InputBuffer.append(ABytes);
  TRelayFlowControl::InputHeld(*AClient);
  return true;
}

void TRelayPath::Step(const TMyIOCPClientPtr& AClient) {
  if (AClient->InputBuffer.empty()) {
    if (!AClient->HasPeerClient() || AClient->IsClosed() || AClient->Finalized()) {
      AClient->MarkClosing();
    }
    return;
  }
  if (Forward(AClient, AClient->InputBuffer) == TResult::Sent) {
    AClient->InputBuffer.clear();
    TRelayFlowControl::InputHeld(*AClient);
  }
}

// On AClosed's own thread, from its disconnected event.
void TRelayPath::EndPair(const TMyIOCPClientPtr& AClosed) {
  if (!IsRelayed(*AClosed)) return;
  auto peer = AClosed->PeerClient();
  if (!peer) return;
  // A viewer that sent its last bytes and closed before its host's half of the pairing ran still
  // has them here, its statistics line unwritten: this is its own thread, so both go now.
  if (!AClosed->InputBuffer.empty()) {
    if (ViewerLineDue(*AClosed)) WriteViewerStatLine(AClosed, *peer);
    if (peer->Send(AClosed->InputBuffer) >= 0) AClosed->InputBuffer.clear();
  }
  peer->CloseWhenDrained();
}

// A partner that has closed takes its sender along at once: what
// the sender still reads could never be delivered, and buffering it until the maintenance cycle
// unlinks the pair would let a flood grow without bound. What the partner sent before it closed
// still reaches the sender first (a drain).
TMyIOCPClientPtr TRelayPath::ReadyPartner(const TMyIOCPClientPtr& AClient, TResult& AWhyNot) {
  auto peer = AClient->PeerClient();
  if (!peer || peer->IsClosed() || AClient->IsClosed() || AClient->Finalized()) {
    if (peer && peer->IsClosed()) AClient->CloseWhenDrained();
    AClient->MarkClosing();
    AWhyNot = TResult::Closing;
    return nullptr;
  }
  if (peer->State() != TChannelStep::Paired) {
    AWhyNot = TResult::NotReady;
    return nullptr;
  }
  return peer;
}

// Sends ABytes to the partner and writes the viewer's "OK" line before its first relayed bytes
// (the partner's write queue pauses the sender when it falls behind). On AClient's thread; the
// partner may be owned by another thread until it has moved, so only its thread-safe surface is
// used: its socket takes sends in order, and only this connection's thread sends to it.
TRelayPath::TResult TRelayPath::Forward(const TMyIOCPClientPtr& AClient, std::string_view ABytes) {
  TResult whyNot = TResult::Sent;
  auto peer = ReadyPartner(AClient, whyNot);
  if (!peer) return whyNot;
  if (ViewerLineDue(*AClient)) WriteViewerStatLine(AClient, *peer);
  if (peer->Send(ABytes) < 0) {
    AClient->MarkClosing();
    return TResult::Closing;
  }
  AfterRelayed(AClient, peer, ABytes.size());
  return TResult::Sent;
}

// Of the partner only what its hello published is read.
void TRelayPath::WriteViewerStatLine(const TMyIOCPClientPtr& AClient, const TMyIOCPClient& APeer) {
  auto& role = *AClient->As<TViewerRequestRole>();
  role.LogSend = true;
  TMyStatLogRecord record = role.LogRecord ? *role.LogRecord : TMyStatLogRecord{};
  record.HostIP = APeer.PeerIP();
  record.HostVersion = std::to_string(APeer.Version.Version);
  record.Comment = "OK";
  FManager.StatLog().Log(record);
}

// Counts what went from AClient to APeer and pauses AClient while its pair is over its bandwidth
// cap.
void TRelayPath::AfterRelayed(const TMyIOCPClientPtr& AClient, const TMyIOCPClientPtr& APeer,
                              std::size_t ABytes) {
  const bool fromViewer = AClient->Role() == TChannelRole::ViewerRequest;
  (fromViewer ? ServerCounters().BytesViewerToHost : ServerCounters().BytesHostToViewer)
      .Add(ABytes);
  PauseForBandwidthCap(AClient, fromViewer ? *AClient : *APeer, ABytes);
}

// The bandwidth caps: a sender beyond its pair's cap or its share of the total stops reading for
// as long as the limiter says, then reads again (a pause for its partner's full write queue
// meanwhile still holds: it has a reason of its own).
void TRelayPath::PauseForBandwidthCap(const TMyIOCPClientPtr& AClient, TMyIOCPClient& AViewer,
                                      std::size_t ABytes) {
  const auto* viewer = AViewer.As<TViewerRequestRole>();
  if (!viewer || !viewer->PairRate) return;
  const unsigned pauseMs =
      FManager.RateLimiter().Charge(*viewer->PairRate, ABytes, TTickSource::Now());
  if (pauseMs == 0) return;
  AClient->PauseReading(TReadPause::BandwidthCap);
  std::weak_ptr<TMyIOCPClient> weak = AClient;
  AClient->PostAfter(pauseMs, [weak] {
    if (auto client = weak.lock()) client->ResumeReading(TReadPause::BandwidthCap);
  });
}

}  // namespace tarvox
