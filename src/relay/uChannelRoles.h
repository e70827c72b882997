#pragma once
// The roles a connection's hello may give it, each a type holding only what that role needs
// (TMyIOCPClient holds one), and the wait of a viewer for its host's data channel.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "uDataChannelArrivals.h"
#include "uIocpSocketClient.h"
#include "uNodeLinkOpener.h"
#include "uPerAddressLimit.h"
#include "uRateLimiter.h"
#include "uServerStatLog.h"
#include "uTinyLock.h"

namespace tarvox {

// What both sides of a relayed pair hold: the partner while paired, a weak reference (a partner
// that the kit has taken back can never be reached through it). The maintenance thread reads it
// to unlink closed pairs, so it is copied under a four-byte lock held for that copy alone (the
// standard library's atomic weak_ptr of GCC 12 orders its own lock too weakly for that).
class TRelaySide {
 public:
  std::weak_ptr<TMyIOCPClient> Partner() const {
    std::lock_guard lock(FLock);
    return FPartner;
  }
  void SetPartner(std::weak_ptr<TMyIOCPClient> APartner) {
    {
      std::lock_guard lock(FLock);
      FPartner.swap(APartner);
    }
    // The reference replaced is let go outside the lock.
  }

 private:
  mutable TTinyLock FLock;
  std::weak_ptr<TMyIOCPClient> FPartner;
};

// One role's state and steps. The hello makes the role object and publishes it with the role
// (TMyIOCPClient::TakeRole); it lives until the kit takes the connection back.
class TChannelRoleState {
 public:
  virtual ~TChannelRoleState() = default;
  // The role's step for what the connection has buffered (run for every arrival, and once more
  // after pairing); on the connection's thread.
  virtual void Step(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient);
  // The connection closed (its disconnected event, on its thread): what the role holds elsewhere
  // goes back.
  virtual void Closed(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient);
  // The relay side of a viewer request or host data channel; null for the other roles.
  virtual TRelaySide* Relay() { return nullptr; }
};

// No role yet: where the hello is. The owner's alone.
struct THelloRole final : TChannelRoleState {
  static constexpr TChannelRole kRole = TChannelRole::Unidentified;
  void Closed(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) override;

  // The hello body's declared length, once its length field is read.
  std::int64_t BodySize = 0;
  // The start of the connection was looked at for a PROXY header; and the admission of a
  // connection whose header names its real address waits for that header.
  bool ProxyPreludeDone = false;
  bool AdmissionDeferred = false;
  // The hello waits for the directory's answer (uHelloClassifier.cpp); the answer is in and the
  // hello is read again.
  bool AwaitingDirectory = false;
  bool DirectoryAnswered = false;
  // The share of the address's connections that may wait for their hello.
  TAddressSlot HelloSlot;
};

// A host's idle channel.
struct THostIdleRole final : TChannelRoleState {
  static constexpr TChannelRole kRole = TChannelRole::HostIdle;
  void Step(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) override;
  void Closed(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) override;

  // When the last keep-alive went (or is due to be counted from); the maintenance and keep-alive
  // threads read and write it.
  std::atomic<std::uint64_t> LastKeepAlive{0};
  // The owner's: bytes the registered channel sent since it was last paused for a flood.
  std::uint32_t BytesHeld = 0;
  // The owner's: the channel holds its Internet-ID in the manager's directory.
  bool HoldsInternetId = false;
  // Set while a keep-alive scheduler holds the channel, so that it is queued once without a
  // search of the queue.
  std::atomic<bool> KeepAliveQueued{false};
  // Set while the channel is listed in the online snapshot; the maintenance cycle clears it for
  // channels that are no longer online, and the snapshot then lets them go.
  std::atomic<bool> ListedOnline{false};
};

// What the two roles that relay share: their side of the pair.
struct TRelayRoleState : TChannelRoleState {
  TRelaySide* Relay() override { return &Side; }

  TRelaySide Side;
};

// A host's data channel, waiting for its viewer and then relaying.
struct THostDataRole final : TRelayRoleState {
  static constexpr TChannelRole kRole = TChannelRole::HostData;
  void Step(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) override;
  void Closed(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) override;

  // Claimed by the viewer it is being paired with: set once, by whichever viewer's pairing takes
  // it first (see TMySocketManager::ClaimHost).
  std::atomic<bool> PairingClaimed{false};
};

// A viewer's request for a host, waiting for its data channel and then relaying.
struct TViewerRequestRole final : TRelayRoleState {
  static constexpr TChannelRole kRole = TChannelRole::ViewerRequest;
  void Step(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) override;
  void Closed(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) override;

  // The Internet-ID of the host the viewer asks for.
  std::string ConnectTo;
  // The viewer's "OK" statistics line is written (it goes before its first relayed bytes).
  bool LogSend = false;
  // The viewer's statistics record, from its registration on.
  std::unique_ptr<TMyStatLogRecord> LogRecord;
  // The pair under the bandwidth caps (both directions are charged here), made at pairing.
  std::unique_ptr<TRateLimiter::TPairState> PairRate;
  // The share of the address's viewers that may wait for their hosts, held while it waits.
  TAddressSlot WaitSlot;
};

// A viewer's message channel: its status messages in arrival order (numbered on its receive
// path), and the newest one the status-query thread took (under that thread's lock).
struct TViewerMessageRole final : TChannelRoleState {
  static constexpr TChannelRole kRole = TChannelRole::ViewerMessage;
  void Step(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) override;

  std::atomic<std::uint64_t> MessageSequence{0};
  std::uint64_t LastStatusSequence = 0;
};

// An echo peer: 8-byte blocks back as they come.
struct TEchoRole final : TChannelRoleState {
  static constexpr TChannelRole kRole = TChannelRole::Echo;
  void Step(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) override;
};

// An address-book client and the worker the address-book service attached to it.
struct TAddressBookRole final : TChannelRoleState {
  static constexpr TChannelRole kRole = TChannelRole::AddressBook;
  ~TAddressBookRole() override;
  void Step(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) override;
  void Closed(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) override;

  std::shared_ptr<TMyAddressBookWorker> Worker;
};

// A connection carried by a node link to the server that holds its host or the books; its bytes
// go to the link as they come (the connection's I/O thread only).
struct TLinkedRole final : TChannelRoleState {
  static constexpr TChannelRole kRole = TChannelRole::Linked;
  void Closed(TMySocketManager& AManager, const TMyIOCPClientPtr& AClient) override;

  std::shared_ptr<IViewerLink> Link;
};

class TMySocketManager;

// ---- The viewer's wait ----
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
