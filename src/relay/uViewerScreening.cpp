#include "uViewerScreening.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "uCommonUtils.h"
#include "uIocpSocketManager.h"
#include "uTextCodec.h"
#include "uTextTrim.h"
#include "uTickSource.h"
#include "uUniversalLog.h"

namespace tarvox {

namespace {

// Calls AVisit with each line (CR, LF or CR LF ended) until it returns false.
template <typename TVisit>
void ForEachLine(std::string_view AText, TVisit AVisit) {
  // A break at the very end yields no extra line, but blank lines in between are passed on.
  std::size_t start = 0;
  while (start < AText.size()) {
    std::size_t end = AText.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = AText.size();
    if (!AVisit(AText.substr(start, end - start))) return;
    // CR LF is one break; without this step its LF would yield an empty line.
    if (end < AText.size() && AText[end] == '\r' && end + 1 < AText.size() &&
        AText[end + 1] == '\n') {
      ++end;
    }
    start = end + 1;
  }
}

std::vector<std::string> SplitLines(std::string_view AText) {
  std::vector<std::string> lines;
  ForEachLine(AText, [&lines](std::string_view ALine) {
    lines.emplace_back(ALine);
    return true;
  });
  return lines;
}

// Sorted case-insensitively, one of each.
void SortUnique(std::vector<std::string>& AList) {
  // The sort is stable and unique keeps the first of a run, so of "ab" and "AB" the one given
  // first survives.
  std::stable_sort(AList.begin(), AList.end(), LessIgnoreCase);
  AList.erase(std::unique(AList.begin(), AList.end(), SameIgnoreCase), AList.end());
}

std::string Latin1ToUtf8(std::string_view AText) {
  std::u16string units;
  units.reserve(AText.size());
  // A Latin-1 byte equals its Unicode code point; unsigned char keeps 0xE9 from becoming a
  // negative value first.
  for (unsigned char ch : AText) units.push_back(static_cast<char16_t>(ch));
  return Utf16ToUtf8(units);
}

}  // namespace

void TMyViewer::AddID(const std::string& AID) { AddIDList({AID}); }

void TMyViewer::AddIDList(std::vector<std::string> AIDs) {
  // set_union below needs both inputs sorted by the same comparison.
  SortUnique(AIDs);
  if (AIDs.size() > kMaxViewerIds) AIDs.resize(kMaxViewerIds);
  std::vector<std::string> merged;
  merged.reserve(IDList.size() + AIDs.size());
  std::set_union(IDList.begin(), IDList.end(), AIDs.begin(), AIDs.end(), std::back_inserter(merged),
                 LessIgnoreCase);
  // With 9999 IDs kept and 2 new ones the union holds 10001, so the list becomes those 2. An ID
  // present in both counts once.
  IDList = merged.size() > kMaxViewerIds ? std::move(AIDs) : std::move(merged);
}

std::vector<std::string> ParseBlackListFile(std::string_view ABytes) {
  // Without the mark the bytes are still read as UTF-16LE.
  if (ABytes.size() >= 2 && static_cast<unsigned char>(ABytes[0]) == 0xFF &&
      static_cast<unsigned char>(ABytes[1]) == 0xFE) {
    ABytes.remove_prefix(2);
  }
  std::vector<std::string> entries;
  for (auto& line : SplitLines(Utf16LEToUtf8(ABytes))) {
    if (!line.empty()) entries.push_back(std::move(line));
  }
  return entries;
}

std::string NormalizeScreenedAddress(std::string_view AAddress) {
  return LowerAscii(Trim(AAddress));
}

std::vector<std::string> ParseStatusRequest(std::string_view AData) {
  auto byteAt = [&AData](std::size_t i) { return static_cast<unsigned char>(AData[i]); };
  std::string text;
  if (AData.size() >= 3 && byteAt(0) == 0xEF && byteAt(1) == 0xBB && byteAt(2) == 0xBF) {
    text = AData.substr(3);
  } else if (AData.size() >= 2 && byteAt(0) == 0xFF && byteAt(1) == 0xFE) {
    text = Utf16LEToUtf8(AData.substr(2));
  } else if (AData.size() >= 2 && byteAt(0) == 0xFE && byteAt(1) == 0xFF) {
    std::string swapped(AData.substr(2));
    // Swapping each pair turns big-endian into little-endian: 00 41 becomes 41 00. A lone last
    // byte stays where it is.
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    text = Utf16LEToUtf8(swapped);
  } else {
    text = Latin1ToUtf8(AData);
  }
  std::vector<std::string> ids;
  ForEachLine(text, [&ids](std::string_view ALine) {
    std::string id = TMyCommonUtils::NormalizeInternetId(ALine);
    if (!id.empty()) ids.push_back(std::move(id));
    // Lines that normalize to nothing do not count towards the limit, but repeated IDs do.
    return ids.size() < kMaxStatusQueryIds;
  });
  return ids;
}

std::string BuildStatusReply(const std::vector<std::string>& AOnline,
                             const std::vector<std::string>& AOffline) {
  std::string text;
  // IDs are written in the order given; Answer has already sorted them and removed duplicates.
  for (const auto& id : AOnline) text += id + "=1\r\n";
  for (const auto& id : AOffline) text += id + "=0\r\n";
  return std::string("\xFF\xFE", 2) + Utf8ToUtf16LE(text);
}

// ---- TMyViewerCheckIdThread ----

TMyViewerCheckIdThread::TMyViewerCheckIdThread(TMySocketManager& AClientManager)
    : FClientManager(AClientManager) {}

// The loop's function captures this, so the loop has to stop before the members go.
TMyViewerCheckIdThread::~TMyViewerCheckIdThread() { Stop(); }

void TMyViewerCheckIdThread::AddClient(const TMyIOCPClientPtr& AClient, std::string AMsgData,
                                       std::uint64_t ASequence) {
  std::lock_guard lock(FLocker);
  // Numbered queries come from message channels only.
  auto* messages = AClient->As<TViewerMessageRole>();
  if (ASequence != 0 && messages) {
    auto& latest = messages->LastStatusSequence;
    if (ASequence <= latest) return;
    latest = ASequence;
  }
  FClientDict[AClient.get()] = {AClient, std::move(AMsgData)};
}

std::size_t TMyViewerCheckIdThread::PendingCount() {
  std::lock_guard lock(FLocker);
  return FClientDict.size();
}

std::uint64_t TMyViewerCheckIdThread::LatestSequenceOf(const TMyIOCPClient& AClient) {
  std::lock_guard lock(FLocker);
  const auto* messages = AClient.As<TViewerMessageRole>();
  return messages ? messages->LastStatusSequence : 0;
}

void TMyViewerCheckIdThread::RunCycle(std::uint64_t ANow) {
  std::vector<std::string> snapshot = FClientManager.OnlineIdsForStatusQueries();
  for (auto& id : snapshot) id = UpperAscii(id);
  std::sort(snapshot.begin(), snapshot.end());
  std::map<TMyIOCPClient*, std::pair<TMyIOCPClientPtr, std::string>> requests;
  {
    std::lock_guard lock(FLocker);
    requests.swap(FClientDict);
  }
  for (const auto& [key, request] : requests) Answer(request.first, request.second, snapshot, ANow);
}

void TMyViewerCheckIdThread::Answer(const TMyIOCPClientPtr& AClient, const std::string& AData,
                                    const std::vector<std::string>& AOnlineSnapshot,
                                    std::uint64_t ANow) {
  std::vector<std::string> ids;
  bool refused = false;
  FClientManager.Viewers().WithViewer(AClient->PeerIP(), ANow, [&](TMyViewer& AViewer) {
    if (static_cast<std::int64_t>(ANow - AViewer.LastCheck) >
        static_cast<std::int64_t>(kViewerIdListLifeMs)) {
      AViewer.IDList.clear();
    }
    const std::string hostName = AViewer.HostName;
    refused =
        !hostName.empty() && hostName != "-" && FClientManager.Viewers().IsBlackListed(hostName);
    AViewer.LastCheck = ANow;
    if (refused) {
      FClientManager.DebugOutput().Log("=== Black listed by domain name: S: " + hostName +
                                           "  Addr: " + AViewer.Address + "   Host: " + hostName +
                                           "   ===",
                                       true);
      return;
    }
    ids = ParseStatusRequest(AData);
    if (!ids.empty()) AViewer.AddIDList(ids);
  });
  if (refused) {
    AClient->MarkClosing();  // closed by the maintenance cycle, without a reply
    return;
  }
  if (ids.empty()) return;
  std::vector<std::string> online;
  std::vector<std::string> offline;
  for (const auto& id : ids) {
    const bool isOnline =
        std::binary_search(AOnlineSnapshot.begin(), AOnlineSnapshot.end(), UpperAscii(id));
    (isOnline ? online : offline).push_back(id);
  }
  SortUnique(online);
  SortUnique(offline);
  std::erase_if(offline, [&online](const std::string& AId) {
    return std::binary_search(online.begin(), online.end(), AId, LessIgnoreCase);
  });
  TQvexMessage reply(MsgCheckIds);
  reply.Data = BuildStatusReply(online, offline);
  TMySocketManager::SendViewerMessage(reply, AClient);
}

void TMyViewerCheckIdThread::Start() {
  FLoop.Start([this]() -> unsigned {
    RunCycle(TTickSource::Now());
    return kViewerCheckCycleMs;
  });
}

void TMyViewerCheckIdThread::Stop() { FLoop.Stop(); }

// ---- TMyViewerMsgProcThread ----

void TMyViewerMsgProcThread::Run(TMySocketManager& AClientManager, const std::string& AMsgData,
                                 const TMyIOCPClientPtr& AClient, std::uint64_t ASequence) {
  TQvexMessage message;
  try {
    message.UnSerialize(AMsgData);
  } catch (const std::exception&) {
    return;  // a body that does not read is ignored
  }
  if (message.Code == MsgCheckIds)
    AClientManager.ViewerMsgTransportProcessor(message, AClient, ASequence);
}

// ---- TMyViewerResolveHostNameThread ----

TMyViewerResolveHostNameThread::TMyViewerResolveHostNameThread(TMySocketManager& AClientManager)
    : FClientManager(AClientManager) {}

TMyViewerResolveHostNameThread::~TMyViewerResolveHostNameThread() { Stop(); }

std::string TMyViewerResolveHostNameThread::IPAddrToName(const std::string& AIPAddr) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  // The text is tried as IPv4, then as IPv6; anything else gives an empty name without a lookup.
  if (inet_pton(AF_INET, AIPAddr.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    length = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, AIPAddr.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    length = sizeof(sockaddr_in6);
  } else {
    return std::string();
  }
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes the call fail when there is no name, instead of returning the address as
  // text.
  if (getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof(host), nullptr, 0,
                  NI_NAMEREQD) != 0) {
    return std::string();
  }
  return host;
}

void TMyViewerResolveHostNameThread::RunCycle(std::uint64_t ANow) {
  const std::vector<std::string> addresses = FClientManager.Viewers().UnresolvedAddresses();
  // Lookups run outside every lock, for at most 10 s per pass.
  std::vector<std::pair<std::string, std::string>> resolved;
  for (const auto& address : addresses) {
    if (static_cast<std::int64_t>(TTickSource::Now() - ANow) >
        static_cast<std::int64_t>(kResolveBudgetMs)) {
      break;
    }
    std::string name = Resolver ? Resolver(address) : IPAddrToName(address);
    std::erase_if(name, [](char ACh) { return ACh == '\r' || ACh == '\n' || ACh == '\0'; });
    name = NormalizeScreenedAddress(name).empty() ? std::string() : name;
    name = std::string(Trim(name, " \t"));
    resolved.emplace_back(address, name.empty() ? "-" : name);
  }
  for (const auto& entry : resolved) {
    FClientManager.Viewers().WithExisting(
        entry.first, [&entry](TMyViewer& AViewer) { AViewer.HostName = entry.second; });
  }
}

void TMyViewerResolveHostNameThread::Start() {
  FLoop.Start([this]() -> unsigned {
    RunCycle(TTickSource::Now());
    return kResolveCycleMs;
  });
}

void TMyViewerResolveHostNameThread::Stop() { FLoop.Stop(); }

}  // namespace tarvox
