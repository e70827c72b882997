#include "LoadLinks.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "LoadNet.h"

namespace tarvox::peers {

namespace {

// IDs per status query: what the relay reads of one.
constexpr std::size_t kIdsPerQuery = 10000;

// The next control frame on AFd (frames already in ABuffer first). Codes in ASkip are passed over.
bool ReadControl(int AFd, std::string& ABuffer, TPeerMessage& AMessage, int ATimeoutMs,
                 std::uint32_t ASkip = 0xFFFFFFFFu) {
  // One deadline covers the whole call, so frames that are passed over do not extend the wait.
  const std::int64_t deadline = LoadNowMs() + ATimeoutMs;
  for (;;) {
    // Cutting comes before receiving: when codes 1 and 7 arrive together, the second call finds
    // its frame in the buffer and never touches the socket.
    const TLoadCut cut = CutControlFrame(ABuffer, AMessage);
    if (cut == TLoadCut::Error) return false;
    if (cut == TLoadCut::Frame) {
      if (AMessage.Code == ASkip) continue;
      return true;
    }
    const std::int64_t left = deadline - LoadNowMs();
    // A close, an error and a time-out all end the wait the same way.
    if (left <= 0 || LoadRecvSome(AFd, ABuffer, static_cast<int>(left)) <= 0) return false;
  }
}

// The first frame that is not passed over decides: a different code fails at once instead of
// waiting for the right one. AError tells the two failures apart, "no frame" for a time-out, close
// or broken frame, and "code N" for an unexpected one.
bool ExpectCode(int AFd, std::string& ABuffer, std::uint32_t ACode, int ATimeoutMs,
                const char* AWhat, std::string& AError, std::uint32_t ASkip = 0xFFFFFFFFu) {
  TPeerMessage message;
  if (!ReadControl(AFd, ABuffer, message, ATimeoutMs, ASkip)) {
    AError = std::string(AWhat) + ": no frame";
    return false;
  }
  if (message.Code != ACode) {
    AError = std::string(AWhat) + ": code " + std::to_string(message.Code);
    return false;
  }
  return true;
}

// Resetting to -1 makes a second close harmless; otherwise it could hit a number the system has
// since given to another socket.
void CloseFd(int& AFd) {
  if (AFd >= 0) ::close(AFd);
  AFd = -1;
}

}  // namespace

bool LoadExpectCode(int AFd, std::string& ABuffer, std::uint32_t ACode, int ATimeoutMs) {
  std::string error;
  return ExpectCode(AFd, ABuffer, ACode, ATimeoutMs, "", error, kLoadKeepAlive);
}

// This includes the idle channel, which LoadOpenRelayLink took from its caller, so the caller's
// own copy of that descriptor is stale afterwards.
void LoadCloseLink(TLoadLink& ALink) {
  CloseFd(ALink.A);
  CloseFd(ALink.B);
  CloseFd(ALink.Idle);
}

// ATimeoutMs applies to each of the four transfers separately. The link stays open on failure, and
// closing it is left to the caller.
bool LoadLinkReady(const TLoadLink& ALink, int ATimeoutMs, std::string& AError) {
  std::string got;
  if (!LoadSendAll(ALink.A, "a", ATimeoutMs) || !LoadRecvExact(ALink.B, got, 1, ATimeoutMs) ||
      got != "a") {
    AError = "first byte did not cross A to B";
    return false;
  }
  // LoadRecvExact appends, so without this the second answer would read "ab" and fail the
  // comparison.
  got.clear();
  if (!LoadSendAll(ALink.B, "b", ATimeoutMs) || !LoadRecvExact(ALink.A, got, 1, ATimeoutMs) ||
      got != "b") {
    AError = "first byte did not cross B to A";
    return false;
  }
  return true;
}

TLoadBackend::TLoadBackend() { FFd.Reset(LoadListen(FPort)); }

bool TLoadBackend::OpenLink(const std::string& ASource, std::uint16_t APort, TLoadLink& ALink,
                            int ATimeoutMs, std::string& AError) {
  ALink.A = LoadConnect(ASource, "127.0.0.1", APort, false);
  if (ALink.A < 0) {
    AError = "connect failed";
    return false;
  }
  // A proxy connects to the backend once its client arrived; wait for that accept.
  LoadSetNonBlocking(FFd.Get(), true);
  const std::int64_t deadline = LoadNowMs() + ATimeoutMs;
  while (ALink.B < 0 && LoadNowMs() < deadline) {
    ALink.B = ::accept4(FFd.Get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (ALink.B < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (ALink.B < 0) {
    AError = "backend saw no connection";
    LoadCloseLink(ALink);
    return false;
  }
  if (!LoadLinkReady(ALink, ATimeoutMs, AError)) {
    LoadCloseLink(ALink);
    return false;
  }
  return true;
}

// No answer is awaited, so a valid descriptor only means the hello was sent, not that the relay
// already lists the host; LoadWaitOnline checks that.
int LoadOpenIdleChannel(std::uint16_t APort, const std::string& ASource, const std::string& AId) {
  const int fd = LoadConnect(ASource, "127.0.0.1", APort, false);
  if (fd < 0) return -1;
  if (!LoadSendAll(fd, LoadHelloFrame(kLoadKindHost, kLoadChannelIdle, AId), 5000)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::int64_t LoadHelloLatencyMs(std::uint16_t APort, const std::string& ASource,
                                const std::string& AId, int ATimeoutMs) {
  const std::int64_t start = LoadNowMs();
  const int fd = LoadConnect(ASource, "127.0.0.1", APort, false);
  if (fd < 0) return -1;
  std::string in;
  const bool answered =
      LoadSendAll(fd, LoadHelloFrame(kLoadKindHost, kLoadChannelData, AId), ATimeoutMs) &&
      LoadExpectCode(fd, in, kLoadServerVersion, ATimeoutMs);
  ::close(fd);
  return answered ? LoadNowMs() - start : -1;
}

// On failure the ends opened so far stay in ALink for the caller to close, unlike in OpenLink.
// AError should come in empty, because the data channel step fills in its fallback text only then.
// Each step gets the full ATimeoutMs.
bool LoadOpenRelayLink(std::uint16_t APort, int AIdleFd, const std::string& AHostId,
                       const std::string& AViewerId, const std::string& AViewerSource,
                       const std::string& AHostSource, TLoadLink& ALink, int ATimeoutMs,
                       std::string& AError) {
  ALink.Idle = AIdleFd;
  ALink.A = LoadConnect(AViewerSource, "127.0.0.1", APort, false);
  if (ALink.A < 0 ||
      !LoadSendAll(ALink.A, LoadHelloFrame(kLoadKindViewer, kLoadChannelData, AViewerId, AHostId),
                   ATimeoutMs)) {
    AError = "viewer could not connect";
    return false;
  }
  std::string idleIn;
  // The viewer's hello above is what triggers this request. Keep-alives may have queued up on the
  // idle channel before it, so they are passed over.
  if (!ExpectCode(AIdleFd, idleIn, kLoadConnectToServer, ATimeoutMs, "idle channel", AError,
                  kLoadKeepAlive)) {
    return false;
  }
  ALink.B = LoadConnect(AHostSource, "127.0.0.1", APort, false);
  std::string hostIn;
  if (ALink.B < 0 ||
      !LoadSendAll(ALink.B, LoadHelloFrame(kLoadKindHost, kLoadChannelData, AHostId), ATimeoutMs) ||
      !ExpectCode(ALink.B, hostIn, kLoadServerVersion, ATimeoutMs, "data channel", AError)) {
    if (AError.empty()) AError = "data channel could not connect";
    return false;
  }
  std::string viewerIn;
  // Both answers share viewerIn, since a single receive may bring them together. No code is passed
  // over here, so the order 1, then 7 is strict.
  if (!ExpectCode(ALink.A, viewerIn, kLoadServerVersion, ATimeoutMs, "viewer", AError) ||
      !ExpectCode(ALink.A, viewerIn, kLoadHubAndHost, ATimeoutMs, "viewer", AError)) {
    return false;
  }
  // Neither end has sent payload yet, and from here on the sockets carry raw bytes. LoadLinkReady
  // reads only from the sockets, so anything left in these buffers would go unnoticed.
  if (!hostIn.empty() || !viewerIn.empty()) {
    AError = "bytes arrived before the pairing";
    return false;
  }
  return LoadLinkReady(ALink, ATimeoutMs, AError);
}

void TLoadMessageChannel::Close() {
  FFd.Reset();
  FIn.clear();
}

bool TLoadMessageChannel::Open(std::uint16_t APort, const std::string& ASource,
                               const std::string& AViewerId, int ATimeoutMs) {
  Close();
  FFd.Reset(LoadConnect(ASource, "127.0.0.1", APort, false));
  std::string error;
  if (!FFd.IsOpen() ||
      !LoadSendAll(FFd.Get(), LoadHelloFrame(kLoadKindViewer, kLoadChannelMessage, AViewerId),
                   ATimeoutMs) ||
      !ExpectCode(FFd.Get(), FIn, kLoadServerVersion, ATimeoutMs, "message channel", error)) {
    Close();
    return false;
  }
  return true;
}

bool TLoadMessageChannel::SendRaw(std::string_view ABytes, int ATimeoutMs) {
  return FFd.IsOpen() && LoadSendAll(FFd.Get(), ABytes, ATimeoutMs);
}

std::optional<TLoadStatusReply> TLoadMessageChannel::Query(const std::vector<std::string>& AIds,
                                                           int ATimeoutMs,
                                                           std::int64_t* ALatencyUs) {
  if (!FFd.IsOpen() || !LoadSendAll(FFd.Get(), LoadStatusQueryFrame(AIds), ATimeoutMs))
    return std::nullopt;
  const std::int64_t sent = LoadNowUs();
  const std::int64_t deadline = LoadNowMs() + ATimeoutMs;
  std::vector<TLoadRecord> records;
  for (;;) {
    const TLoadCut cut = CutStreamFrame(FIn, records);
    if (cut == TLoadCut::Error) return std::nullopt;
    for (const auto& record : records) {
      if (record.Code != kLoadCheckIds) continue;
      auto message = ParsePeerMessage(record.Data);
      if (!message) return std::nullopt;
      if (ALatencyUs) *ALatencyUs = LoadNowUs() - sent;
      return ParseStatusReply(message->Data);
    }
    records.clear();
    if (cut != TLoadCut::Incomplete) continue;
    const std::int64_t left = deadline - LoadNowMs();
    if (left <= 0 || LoadRecvSome(FFd.Get(), FIn, static_cast<int>(left)) <= 0) return std::nullopt;
  }
}

std::optional<std::size_t> TLoadMessageChannel::CountOnline(const std::vector<std::string>& AIds,
                                                            int ATimeoutMs) {
  const std::int64_t deadline = LoadNowMs() + ATimeoutMs;
  std::size_t online = 0;
  for (std::size_t first = 0; first < AIds.size(); first += kIdsPerQuery) {
    const auto last =
        AIds.begin() + static_cast<std::ptrdiff_t>(std::min(AIds.size(), first + kIdsPerQuery));
    const auto left = static_cast<int>(std::max<std::int64_t>(deadline - LoadNowMs(), 1));
    auto reply = Query(
        std::vector<std::string>(AIds.begin() + static_cast<std::ptrdiff_t>(first), last), left);
    if (!reply) return std::nullopt;
    online += reply->Online.size();
  }
  return online;
}

bool LoadWaitOnline(std::uint16_t APort, const std::vector<std::string>& AIds, int ATimeoutMs) {
  const std::int64_t deadline = LoadNowMs() + ATimeoutMs;
  TLoadMessageChannel channel;
  int attempt = 0;
  while (LoadNowMs() < deadline) {
    // A fresh channel now and then: the relay closes message channels that stay silent.
    if (attempt++ % 10 == 0 && !channel.Open(APort, "127.0.0.1", "100000001", 5000)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    const auto left = static_cast<int>(std::max<std::int64_t>(deadline - LoadNowMs(), 1));
    // Up to 5 s for each query of kIdsPerQuery IDs (each may wait for a status cycle).
    const int queries = static_cast<int>((AIds.size() + kIdsPerQuery - 1) / kIdsPerQuery);
    const auto online = channel.CountOnline(AIds, std::min(left, 5000 * std::max(queries, 1)));
    if (!online) {
      channel.Close();
      attempt = 0;
      continue;
    }
    if (*online >= std::set<std::string>(AIds.begin(), AIds.end()).size()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return false;
}

}  // namespace tarvox::peers
