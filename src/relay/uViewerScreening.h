#pragma once
// The viewer side of the relay, which the server does not trust: one record per viewer address,
// the address black list, status queries on the viewer message channel (answered once a second
// from the online-host snapshot) and the background resolution of viewer addresses to names.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "uAsciiCase.h"
#include "uIocpSocketClient.h"
#include "uWorkerLoop.h"

namespace tarvox {

class TMySocketManager;

// IDs of one viewer address: 20 hours after its last query the list starts again.
inline constexpr std::uint64_t kViewerIdListLifeMs = 72000000;
// IDs one status query may ask about (more are not read), and IDs kept per viewer address.
inline constexpr std::size_t kMaxStatusQueryIds = 10000;
inline constexpr std::size_t kMaxViewerIds = kMaxStatusQueryIds;
inline constexpr unsigned kViewerCheckCycleMs = 1000;
inline constexpr unsigned kResolveCycleMs = 500;
inline constexpr std::uint64_t kResolveBudgetMs = 10000;

// One viewer address. Guarded by TMyViewerRecords (uViewerRecords.h).
class TMyViewer {
 public:
  std::string Address;
  std::string HostName;  // empty until resolved; "-" when it has none
  std::uint64_t LastCheck = 0;
  // Sorted, case ignored, without duplicates; at most kMaxViewerIds.
  std::vector<std::string> IDList;

  void AddID(const std::string& AID);
  // Merges AIDs in (O(n log n)); when the list would grow beyond kMaxViewerIds it starts again
  // with AIDs alone, as it does 20 hours after the last query.
  void AddIDList(std::vector<std::string> AIDs);
};

// The black-list file: UTF-16LE, one entry per line, a byte-order mark skipped.
std::vector<std::string> ParseBlackListFile(std::string_view ABytes);
// Lower case, blanks and control characters trimmed.
std::string NormalizeScreenedAddress(std::string_view AAddress);

// The text of a status request: encoding from the byte-order mark (UTF-8, UTF-16LE/BE), else
// the ANSI code page (Latin-1 here). One ID per line; reading stops after kMaxStatusQueryIds.
std::vector<std::string> ParseStatusRequest(std::string_view AData);
// The reply: UTF-16LE with byte-order mark, "ID=1" lines (online) then "ID=0" (offline), each
// group sorted case-insensitively without duplicates, every line ended by CR LF.
std::string BuildStatusReply(const std::vector<std::string>& AOnline,
                             const std::vector<std::string>& AOffline);

// Answers status queries once a second; collapses repeated requests of one channel.
class TMyViewerCheckIdThread {
 public:
  explicit TMyViewerCheckIdThread(TMySocketManager& AClientManager);
  ~TMyViewerCheckIdThread();

  // Replaces the pending request of AClient by a copy of AMsgData.
  // Replaces the pending request of AClient by a copy of AMsgData, unless ASequence shows it is
  // older than a request of the same channel already taken (0: always taken).
  void AddClient(const TMyIOCPClientPtr& AClient, std::string AMsgData,
                 std::uint64_t ASequence = 0);
  void RunCycle(std::uint64_t ANow);
  void Start();
  void Stop();
  std::size_t PendingCount();
  // The sequence number of the latest status message of AClient taken in (0: none yet).
  std::uint64_t LatestSequenceOf(const TMyIOCPClient& AClient);

 private:
  void Answer(const TMyIOCPClientPtr& AClient, const std::string& AData,
              const std::vector<std::string>& AOnlineSnapshot, std::uint64_t ANow);

  TMySocketManager& FClientManager;
  std::mutex FLocker;
  std::map<TMyIOCPClient*, std::pair<TMyIOCPClientPtr, std::string>> FClientDict;
  TMyWorkerLoop FLoop;
};

// Decodes one message-channel message: a task on the manager's bounded message pool, not a thread
// of its own despite its name.
class TMyViewerMsgProcThread {
 public:
  // Parses AMsgData as a message; code 10 goes to the manager's ViewerMsgTransportProcessor.
  static void Run(TMySocketManager& AClientManager, const std::string& AMsgData,
                  const TMyIOCPClientPtr& AClient, std::uint64_t ASequence = 0);
};

// Resolves viewer addresses to host names every 500 ms, outside all locks, 10 s per pass.
class TMyViewerResolveHostNameThread {
 public:
  explicit TMyViewerResolveHostNameThread(TMySocketManager& AClientManager);
  ~TMyViewerResolveHostNameThread();

  // The name a reverse lookup of the IPv4 address gives, or "".
  static std::string IPAddrToName(const std::string& AIPAddr);
  void RunCycle(std::uint64_t ANow);
  void Start();
  void Stop();
  // Replaces the resolver (tests).
  std::function<std::string(const std::string&)> Resolver;

 private:
  TMySocketManager& FClientManager;
  TMyWorkerLoop FLoop;
};

}  // namespace tarvox
