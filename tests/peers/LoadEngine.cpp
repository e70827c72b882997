#include "LoadEngine.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "LoadNet.h"
#include "LoadWire.h"

namespace tarvox::peers {

struct TLoadEngine::TConn {
  TRole Role = TRole::IdleHost;
  int Fd = -1;
  std::string Id;
  std::string ConnectTo;
  std::string In;
  std::string Out;
  bool Connecting = true;
  bool InFlight = false;
  bool Closed = false;
  bool WantWrite = false;
  int Step = 0;   // role's protocol position
  int Tries = 0;  // earlier openings of this idle channel that the server refused
  std::int64_t StartUs = 0;
  std::int64_t HelloUs = 0;
};

namespace {

constexpr int kMaxEvents = 512;
// An idle channel closed this soon after its hello, with nothing received, was refused.
constexpr std::int64_t kRefusedWithinUs = 1000000;

}  // namespace

TLoadEngine::TLoadEngine(TLoadEngineOptions AOptions)
    : FOptions(std::move(AOptions)), FEpoll(::epoll_create1(EPOLL_CLOEXEC)) {
  FNextSource = 0;
}

TLoadEngine::~TLoadEngine() {
  CloseAll();
  if (FEpoll >= 0) ::close(FEpoll);
}

void TLoadEngine::AddIdleHost(const std::string& AId) { Enqueue(TRole::IdleHost, AId, {}); }

void TLoadEngine::AddViewer(const std::string& AViewerId, const std::string& AHostId) {
  Enqueue(TRole::Viewer, AViewerId, AHostId);
}

void TLoadEngine::AddHelloProbe(const std::string& AId) { Enqueue(TRole::Probe, AId, {}); }

void TLoadEngine::Enqueue(TRole ARole, const std::string& AId, const std::string& AConnectTo) {
  auto conn = std::make_unique<TConn>();
  conn->Role = ARole;
  conn->Id = AId;
  conn->ConnectTo = AConnectTo;
  FQueue.push_back(std::move(conn));
}

std::size_t TLoadEngine::OpenConnections() const { return FOpen.size(); }

std::size_t TLoadEngine::Queued() const { return FQueue.size() - FQueueHead; }

void TLoadEngine::Open(std::unique_ptr<TConn> AConn) {
  TConn* raw = AConn.get();
  FOpen.emplace(raw, std::move(AConn));
  if (!Start(*raw)) {
    ++FCounters.ConnectFailures;
    raw->Closed = true;
    FDead.push_back(raw);
  }
}

void TLoadEngine::StartQueued() {
  while (FQueueHead < FQueue.size() && FInFlight < FOptions.MaxInFlight) {
    Open(std::move(FQueue[FQueueHead++]));
  }
  if (FQueueHead == FQueue.size()) {
    FQueue.clear();
    FQueueHead = 0;
  }
}

bool TLoadEngine::Start(TConn& AConn) {
  const std::string source = LoadSourceAddress(FOptions.FirstSource + FNextSource);
  FNextSource = (FNextSource + 1) % FOptions.SourceCount;
  AConn.StartUs = LoadNowUs();
  AConn.Fd = LoadConnect(source, FOptions.Dest, FOptions.Port, true);
  if (AConn.Fd < 0) return false;
  epoll_event event{};
  event.events = EPOLLOUT;
  event.data.ptr = &AConn;
  if (::epoll_ctl(FEpoll, EPOLL_CTL_ADD, AConn.Fd, &event) != 0) {
    ::close(AConn.Fd);
    AConn.Fd = -1;
    return false;
  }
  AConn.InFlight = true;
  ++FInFlight;
  return true;
}

void TLoadEngine::ReleaseSlot(TConn& AConn) {
  if (!AConn.InFlight) return;
  AConn.InFlight = false;
  --FInFlight;
}

bool TLoadEngine::RunUntil(const std::function<bool()>& ADone, int ATimeoutMs) {
  const std::int64_t deadline = LoadNowMs() + ATimeoutMs;
  epoll_event events[kMaxEvents];
  for (;;) {
    StartQueued();
    Reap();
    if (ADone && ADone()) return true;
    const std::int64_t left = deadline - LoadNowMs();
    if (left <= 0) return ADone ? ADone() : true;
    const int count = ::epoll_wait(FEpoll, events, kMaxEvents,
                                   static_cast<int>(std::min<std::int64_t>(left, 50)));
    for (int i = 0; i < count; ++i) {
      auto* conn = static_cast<TConn*>(events[i].data.ptr);
      if (!conn->Closed) OnEvent(*conn, events[i].events);
    }
  }
}

void TLoadEngine::RunFor(int AMs) { RunUntil(nullptr, AMs); }

void TLoadEngine::OnEvent(TConn& AConn, std::uint32_t AEvents) {
  if (AConn.Connecting) {
    if (AEvents & (EPOLLOUT | EPOLLERR | EPOLLHUP)) OnConnected(AConn);
    return;
  }
  if (AEvents & EPOLLOUT) Flush(AConn);
  if (!AConn.Closed && (AEvents & (EPOLLIN | EPOLLERR | EPOLLHUP))) OnReadable(AConn);
}

void TLoadEngine::OnConnected(TConn& AConn) {
  int error = 0;
  socklen_t size = sizeof(error);
  ::getsockopt(AConn.Fd, SOL_SOCKET, SO_ERROR, &error, &size);
  if (error != 0) {
    ++FCounters.ConnectFailures;
    Close(AConn, false);
    return;
  }
  AConn.Connecting = false;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = &AConn;
  ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, AConn.Fd, &event);
  AConn.HelloUs = LoadNowUs();
  switch (AConn.Role) {
    case TRole::IdleHost:
      Write(AConn, LoadHelloFrame(kLoadKindHost, kLoadChannelIdle, AConn.Id));
      ++FCounters.IdleOpen;
      ReleaseSlot(AConn);  // an idle channel gets no answer
      break;
    case TRole::DataHost:
    case TRole::Probe:
      Write(AConn, LoadHelloFrame(kLoadKindHost, kLoadChannelData, AConn.Id));
      break;
    case TRole::Viewer:
      if (FFirstViewerHello == 0) FFirstViewerHello = AConn.HelloUs;
      FViewerHelloByHost[AConn.ConnectTo] = AConn.HelloUs;
      Write(AConn, LoadHelloFrame(kLoadKindViewer, kLoadChannelData, AConn.Id, AConn.ConnectTo));
      break;
  }
}

void TLoadEngine::OnReadable(TConn& AConn) {
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::recv(AConn.Fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got > 0) {
      AConn.In.append(buffer, static_cast<std::size_t>(got));
      if (static_cast<std::size_t>(got) < sizeof(buffer)) break;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Process(AConn);  // what came before the close still counts
    if (!AConn.Closed) Close(AConn, true);
    return;
  }
  Process(AConn);
}

void TLoadEngine::Process(TConn& AConn) {
  switch (AConn.Role) {
    case TRole::IdleHost:
      ProcessIdle(AConn);
      break;
    case TRole::DataHost:
      ProcessData(AConn);
      break;
    case TRole::Viewer:
      ProcessViewer(AConn);
      break;
    case TRole::Probe:
      ProcessProbe(AConn);
      break;
  }
}

void TLoadEngine::ProcessIdle(TConn& AConn) {
  TPeerMessage message;
  for (;;) {
    const TLoadCut cut = CutControlFrame(AConn.In, message);
    if (cut == TLoadCut::Incomplete) return;
    if (cut != TLoadCut::Frame) {
      ++FCounters.ProtocolErrors;
      AConn.In.clear();
      return;
    }
    AConn.Step = 1;  // admitted: a close from now on is a drop
    if (message.Code == kLoadKeepAlive) {
      ++FCounters.KeepAlives;
    } else if (message.Code == kLoadConnectToServer) {
      ++FCounters.ConnectRequests;
      if (FOptions.AnswerConnect) {
        // The data channel goes ahead of anything queued: a viewer is waiting for it.
        auto conn = std::make_unique<TConn>();
        conn->Role = TRole::DataHost;
        conn->Id = AConn.Id;
        Open(std::move(conn));
      }
    } else {
      ++FCounters.ProtocolErrors;
    }
  }
}

void TLoadEngine::ProcessData(TConn& AConn) {
  if (AConn.Step == 0) {
    TPeerMessage message;
    const TLoadCut cut = CutControlFrame(AConn.In, message);
    if (cut == TLoadCut::Incomplete) return;
    if (cut != TLoadCut::Frame || message.Code != kLoadServerVersion) {
      ++FCounters.ProtocolErrors;
      Close(AConn, false);
      return;
    }
    ++FCounters.DataReady;
    ReleaseSlot(AConn);
    AConn.Step = 1;
  }
  if (AConn.Step == 1 && !AConn.In.empty()) {
    // The first relayed byte: the pairing is complete. Closing ends the pair on both sides.
    const std::int64_t now = LoadNowUs();
    ++FCounters.Pairings;
    FLastPairing = now;
    auto it = FViewerHelloByHost.find(AConn.Id);
    if (it != FViewerHelloByHost.end()) {
      FPairingLatencies.push_back(now - it->second);
      FViewerHelloByHost.erase(it);
    }
    Close(AConn, false);
  }
}

void TLoadEngine::ProcessViewer(TConn& AConn) {
  TPeerMessage message;
  while (AConn.Step < 2) {
    const TLoadCut cut = CutControlFrame(AConn.In, message);
    if (cut == TLoadCut::Incomplete) return;
    const std::uint32_t expected = AConn.Step == 0 ? kLoadServerVersion : kLoadHubAndHost;
    if (cut != TLoadCut::Frame || message.Code != expected) {
      ++FCounters.ProtocolErrors;
      Close(AConn, false);
      return;
    }
    ++AConn.Step;
  }
  if (AConn.Step == 2) {
    ++FCounters.ViewersTold;
    ReleaseSlot(AConn);
    AConn.Step = 3;
    Write(AConn, std::string(1, 'v'));
  }
  AConn.In.clear();  // nothing comes back in this exchange
}

void TLoadEngine::ProcessProbe(TConn& AConn) {
  TPeerMessage message;
  const TLoadCut cut = CutControlFrame(AConn.In, message);
  if (cut == TLoadCut::Incomplete) return;
  if (cut == TLoadCut::Frame && message.Code == kLoadServerVersion) {
    ++FCounters.HelloAnswers;
    FHelloLatencies.push_back(LoadNowUs() - AConn.StartUs);
  } else {
    ++FCounters.ProtocolErrors;
  }
  Close(AConn, false);
}

void TLoadEngine::Write(TConn& AConn, const std::string& ABytes) {
  AConn.Out += ABytes;
  Flush(AConn);
}

void TLoadEngine::Flush(TConn& AConn) {
  while (!AConn.Out.empty()) {
    const ssize_t sent =
        ::send(AConn.Fd, AConn.Out.data(), AConn.Out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      AConn.Out.erase(0, static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Close(AConn, true);
    return;
  }
  const bool want = !AConn.Out.empty();
  if (want == AConn.WantWrite) return;
  AConn.WantWrite = want;
  epoll_event event{};
  event.events = EPOLLIN | (want ? EPOLLOUT : 0u);
  event.data.ptr = &AConn;
  ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, AConn.Fd, &event);
}

void TLoadEngine::Close(TConn& AConn, bool AByPeer) {
  if (AConn.Closed) return;
  AConn.Closed = true;
  if (AByPeer) {
    if (AConn.Role == TRole::IdleHost) IdleClosedByServer(AConn);
    if (AConn.Role == TRole::Viewer && AConn.Step < 2) ++FCounters.ViewersRefused;
  }
  ReleaseSlot(AConn);
  if (AConn.Fd >= 0) {
    ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, AConn.Fd, nullptr);
    ::close(AConn.Fd);
    AConn.Fd = -1;
  }
  FDead.push_back(&AConn);
}

void TLoadEngine::IdleClosedByServer(const TConn& AConn) {
  const bool refused =
      !AConn.Connecting && AConn.Step == 0 && LoadNowUs() - AConn.HelloUs < kRefusedWithinUs;
  if (!refused || AConn.Tries >= FOptions.IdleRetries) {
    ++FCounters.IdleDropped;
    return;
  }
  ++FCounters.IdleRefused;
  --FCounters.IdleOpen;  // counted again when its next hello goes out
  Enqueue(TRole::IdleHost, AConn.Id, {});
  FQueue.back()->Tries = AConn.Tries + 1;
}

void TLoadEngine::Reap() {
  for (TConn* conn : FDead) FOpen.erase(conn);
  FDead.clear();
}

void TLoadEngine::CloseTransient() {
  for (auto& [raw, conn] : FOpen) {
    if (conn->Role != TRole::IdleHost) Close(*conn, false);
  }
  Reap();
}

void TLoadEngine::CloseAll() {
  for (auto& [raw, conn] : FOpen) Close(*conn, false);
  Reap();
  FQueue.clear();
  FQueueHead = 0;
}

}  // namespace tarvox::peers
