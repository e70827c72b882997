#pragma once
// The wait of one admitted viewer: screen its address, find the host's idle channel, ask the host
// for a data channel (code 5), wait up to 10 s for it in the work list, send the viewer codes 1
// and 7 in one write and pair the two. The wait looks at the work list as soon as a data channel
// of the host has said hello (uDataChannelArrivals.h), and every 700 ms besides. Every refusal goes
// to the statistics log with its comment; the viewer gets no message and is closed. Waits run as
// tasks on the manager's bounded pool; more than 200 running at once refuses new viewers. (Despite
// its name, TMyWaitDataChannelThread is a task on that pool, not a thread of its own.)
#include <atomic>
#include <cstdint>
#include <string>

#include "uDataChannelArrivals.h"
#include "uIocpSocketClient.h"
#include "uServerStatLog.h"

namespace tarvox {

class TMySocketManager;

inline constexpr std::uint64_t kWaitForHostMs = 10000;
inline constexpr unsigned kWaitPollMs = 700;
inline constexpr unsigned kWaitWorkLockMs = 7000;
inline constexpr unsigned kPairWorkLockMs = 5000;
// A data channel found while its or the viewer's lock was busy is tried again this soon.
inline constexpr unsigned kBusyCandidateRetryMs = 2;
// A viewer of this version is never paired with a host data channel of that version.
inline constexpr std::int32_t kBannedViewerVersion = 65008;
inline constexpr std::int32_t kBannedHostVersion = 63006;

class TMyWaitDataChannelThread {
 public:
  TMyWaitDataChannelThread(TMySocketManager& ASocketManager, std::string AHostID,
                           TMyIOCPClientPtr AViewerClient, std::string ACurrentVersion);

  // Starts a wait unless more than 200 are counted as running; false when refused (the caller
  // then closes the viewer without a message and without a statistics line).
  static bool Start(TMySocketManager& ASocketManager, const std::string& AHostID,
                    const TMyIOCPClientPtr& AViewerClient, std::string ACurrentVersion);
  static int GetMyInstanceCount();

  // The whole wait, on the calling thread.
  void Execute();

 private:
  enum class TCandidate { Chosen, Busy, Refused };
  void Wait(std::uint64_t AStarted, TDataChannelArrivals::TWatch& AWatch);
  void Refuse(const std::string& AComment);
  void WriteRecord(const std::string& AComment);
  TMyIOCPClientPtr CheckHost(int AAttempt);
  bool AskHostForDataChannel(const TMyIOCPClientPtr& AHost);
  TMyIOCPClientPtr FindDataChannel();
  TCandidate TryCandidate(const TMyIOCPClientPtr& ACandidate);
  void Pair(const TMyIOCPClientPtr& ACandidate);
  bool SendCurrentVersionAndHub(const std::string& AHostAddress);
  bool Sleep(unsigned AMs);
  bool Stopping() const;

  TMySocketManager& FSocketManager;
  TMyStatLog& FStatLog;
  const std::string FHostID;
  TMyIOCPClientPtr FViewerClient;
  const std::string FCurrentVersion;
  TMyStatLogRecord FRecord;
  bool FOutcomeWritten = false;  // the viewer's outcome has been counted

  static std::atomic<int> FInstanceCount;
};

}  // namespace tarvox
