#pragma once
// The wait of one admitted viewer: screen its address, find the host's idle channel, ask the host
// for a data channel (code 5), wait up to 10 s for it in the work list, send the viewer codes 1
// and 7 in one write and pair the two. Every refusal goes to the statistics log with its comment;
// the viewer gets no message and is closed. More than 200 waits at once refuses new viewers.
//
// A wait is not a thread (despite the class's name) and blocks none: it is a series of steps on
// the viewer's I/O thread, each posted to the viewer connection (TIocpSocketConnection::Post,
// PostAfter), so they run between the viewer's own events and never at the same time as them.
// A step looks at the work list as soon as a data channel of the host has said hello
// (uDataChannelArrivals.h), every 700 ms besides, and 2 ms later when another viewer had claimed
// the channel it found. The wait lives in the work posted for it and ends when that is done
// or dropped with the connection.
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "uDataChannelArrivals.h"
#include "uIocpSocketClient.h"
#include "uServerStatLog.h"

namespace tarvox {

class TMySocketManager;

inline constexpr std::uint64_t kWaitForHostMs = 10000;
inline constexpr unsigned kWaitPollMs = 700;
// A data channel that another viewer claimed between the look-up and the claim: looked again
// this soon (the next one may be free).
inline constexpr unsigned kClaimedCandidateRetryMs = 2;
// A viewer of this version is never paired with a host data channel of that version.
inline constexpr std::int32_t kBannedViewerVersion = 65008;
inline constexpr std::int32_t kBannedHostVersion = 63006;

// Lets the waits' steps reach their manager only while it runs: a step holds it shared; the
// manager's stop takes it once exclusively (waiting for the steps running then, which never
// block) and closes it, so that a step left in a connection's queue finds it closed.
class TWaitStepGate {
 public:
  // Runs AStep unless the gate is closed; false when it is.
  template <class TStep>
  bool Run(TStep&& AStep) {
    std::shared_lock lock(FLock);
    if (FClosed) return false;
    AStep();
    return true;
  }
  void Close() {
    std::unique_lock lock(FLock);
    FClosed = true;
  }

 private:
  std::shared_mutex FLock;
  bool FClosed = false;
};

class TMyWaitDataChannelThread : public std::enable_shared_from_this<TMyWaitDataChannelThread> {
 public:
  TMyWaitDataChannelThread(TMySocketManager& ASocketManager, std::string AHostID,
                           TMyIOCPClientPtr AViewerClient, std::string ACurrentVersion);
  ~TMyWaitDataChannelThread();

  // Starts a wait on the viewer's I/O thread unless more than 200 are counted as running; false
  // when refused (the caller then closes the viewer without a message and without a statistics
  // line).
  static bool Start(TMySocketManager& ASocketManager, const std::string& AHostID,
                    const TMyIOCPClientPtr& AViewerClient, std::string ACurrentVersion);
  static int GetMyInstanceCount();

 private:
  // The steps, on the viewer's I/O thread.
  void Begin();
  void Look();
  // Runs Look on the viewer's thread after AMs (0: as soon as it can), unless one is queued.
  void LookAfter(unsigned AMs);
  // Look every 700 ms until the wait ends.
  void PollAfter(unsigned AMs);
  void RunStep(void (TMyWaitDataChannelThread::*AStep)());
  // The wait is over: uncounted, its watch gone. Idempotent.
  void Finish();
  void Refuse(const std::string& AComment);
  void WriteRecord(const std::string& AComment);
  TMyIOCPClientPtr CheckHost(int AAttempt);
  bool AskHostForDataChannel(const TMyIOCPClientPtr& AHost);
  TMyIOCPClientPtr FindDataChannel();
  bool TryCandidate(const TMyIOCPClientPtr& ACandidate);
  bool SendCurrentVersionAndHub(const std::string& AHostAddress);

  TMySocketManager& FSocketManager;
  std::shared_ptr<TWaitStepGate> FGate;
  TMyStatLog& FStatLog;
  const std::string FHostID;
  TMyIOCPClientPtr FViewerClient;
  const std::string FCurrentVersion;
  TMyStatLogRecord FRecord;
  std::unique_ptr<TDataChannelArrivals::TWatch> FWatch;
  std::uint64_t FStarted = 0;          // when the host was asked: the 10 s count from here
  bool FOutcomeWritten = false;        // the viewer's outcome has been counted
  std::atomic<bool> FFinished{false};  // read by the arrivals' thread
  std::atomic<bool> FLookQueued{false};

  static std::atomic<int> FInstanceCount;
};

}  // namespace tarvox
