#pragma once
// One relay connection: the kit's connection plus the peer's identity, its role (Kind) and
// protocol position (State), the input buffer from which whole frames are cut, the partner while
// paired, keep-alive stamps, the statistics record of a viewer and the address-book attachment.
//
// Ownership: a connection belongs to the I/O thread that runs it (the one it was accepted on, or
// its viewer's after pairing moved it). Only that thread reads or writes its plain fields; another
// thread that wants something done to it posts the work (TIocpSocketConnection::Post). What other
// threads may touch is the kit's thread-safe surface (Send, Disconnect, Post, the counters), the
// atomics below, and the fields that the hello writes before it sets Kind and that never change
// afterwards (Version, the peer's address): a reader that saw the Kind may read them.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "uAdminCommands.h"
#include "uIocpTcpServer.h"
#include "uLockedValue.h"
#include "uNodeLinkOpener.h"
#include "uPeerVersion.h"
#include "uPerAddressLimit.h"
#include "uRateLimiter.h"
#include "uServerStatLog.h"
#include "uTinyLock.h"

namespace tarvox {

// Values of TMyIOCPClient::Kind.
enum TMyClientKind : int {
  kClientUnidentified = 0,
  kClientViewerRequest = 1,
  kClientHostIdle = 2,
  kClientHostData = 3,
  kClientAddressBook = 4,
  kClientEcho = 5,
  kClientViewerMessage = 6,
  kClientLinked = 7,  // carried to the server that holds its host (uNodeLinkOpener.h)
  kClientClosing = 100,
};

// Values of TMyIOCPClient::State.
enum TMyClientState : int {
  kStateIdentified = 1,  // Kind 0: waiting for the hello's length; else the role's first step
  kStateHelloBody = 2,   // Kind 0: waiting for NeedDataSize bytes of hello body
  kStateRegistered = 20,
  kStatePaired = 30,
};

// What a connection may buffer before its hello is parsed, length field included. Real hellos
// are a few KB; a longer one is refused rather than held.
inline constexpr std::size_t kMaxUnidentifiedBuffer = 65536;
// The largest hello body the relay accepts, and the largest single ReadBuffer.
inline constexpr std::int64_t kMaxHelloSize = kMaxUnidentifiedBuffer - 8;
inline constexpr std::size_t kMaxReadBufferSize = 104857600;

// The worker that serves an address-book connection (the address-book service supplies it).
// When the kit takes the connection back, Terminate is called and the reference is dropped.
class TMyAddressBookWorker {
 public:
  virtual ~TMyAddressBookWorker() = default;
  // Asks the worker to stop; must not block.
  virtual void Terminate() = 0;
};

// What only a viewer request channel holds. The hello classifier makes it when the hello names the
// connection a viewer request (before that role is published), so the many idle host channels
// carry none of it.
struct TViewerRequestRole {
  // The Internet-ID of the host the viewer asks for.
  std::string ConnectTo;
  // The viewer's "OK" statistics line is written (it goes before its first relayed bytes).
  bool LogSend = false;
  // The viewer's statistics record, from its registration on.
  std::unique_ptr<TMyStatLogRecord> LogRecord;
  // The pair under the bandwidth caps (both directions are charged here), made at pairing.
  std::unique_ptr<TRateLimiter::TPairState> PairRate;
};

// What only a viewer's message channel holds, made like TViewerRequestRole: its status messages
// in arrival order (numbered on its receive path), and the newest one the status-query thread took
// (under that thread's lock).
struct TViewerMessageRole {
  std::atomic<std::uint64_t> MessageSequence{0};
  std::uint64_t LastStatusSequence = 0;
};

class TMyIOCPClient : public TIocpSocketConnection {
 public:
  TMyIOCPClient();
  ~TMyIOCPClient() override;

  void Initialize() override;
  void Finalize() override;

  // Starts the object clean for a new connection (fresh ID, Kind 0, State 1, empty buffer).
  void Init();
  // Appends bytes to the input buffer.
  void WriteBuffer(const void* ABuffer, std::size_t ASize);
  // Takes up to ASize bytes from the front of the input buffer; 0 (and no change) for ASize 0 or
  // above 100 MiB.
  std::size_t ReadBuffer(void* ABuffer, std::size_t ASize);
  // Sends one control frame (see uRelayFraming.h) with ABody; false when the connection failed.
  // Any thread (one write of the kit's).
  bool SendControlFrame(std::string_view ABody);

  // The console's snapshot of this connection, from any thread once it has a role: only what the
  // hello published and the atomics are read.
  void AssignToInfo(TMyIOCPClientInfo& ADest) const;

  // The connection's identifier, a GUID text made fresh for every connection the object serves.
  std::string_view ID() const { return {FId.data(), FId.size()}; }

  // The owner's fields.
  std::string InputBuffer;
  // What InputBuffer holds against its marks (TRelayFlowControl::WatchInput, InputHeld).
  TBufferWatermark InputWatermark;
  std::int64_t NeedDataSize = 0;
  bool IsAddressBookClient = false;
  // The peer's version record, read from its hello (published with Kind, see above).
  TPeerVersion Version;
  // Set for a viewer request channel, and only for one (see TViewerRequestRole).
  std::unique_ptr<TViewerRequestRole> ViewerRole;
  // Set for a viewer's message channel, and only for one.
  std::unique_ptr<TViewerMessageRole> MessageRole;
  // Country identifiers are shown as numbers: there are no names for them here.
  std::string FriendlyCountryName() const { return std::to_string(Version.CountryCode); }
  std::shared_ptr<TMyAddressBookWorker> AddressBookThread;
  // The link that carries a connection of Kind kClientLinked; the connection's I/O thread only.
  std::shared_ptr<IViewerLink> Link;

  // Atomic fields: read and written without the connection's lock.
  int Kind() const { return FKind.load(); }
  void SetKind(int AValue) { FKind = AValue; }
  int State() const { return FState.load(); }
  void SetState(int AValue) { FState = AValue; }
  std::uint64_t LastKeepAlive() const { return FLastKeepAlive.load(); }
  void SetLastKeepAlive(std::uint64_t AValue) { FLastKeepAlive = AValue; }
  std::uint64_t LastWriteCompletion() const { return FLastWriteCompletion.load(); }
  void SetLastWriteCompletion(std::uint64_t AValue) { FLastWriteCompletion = AValue; }

  // Guarded by its own leaf lock.
  std::string InternetId() const { return FInternetId.Get(); }
  void SetInternetId(const std::string& AValue) { FInternetId.Set(AValue); }

  // The partner while paired; empty otherwise. A weak reference: a partner that the kit has taken
  // back can never be reached through it. Set by the owner, published to the maintenance thread
  // (which unlinks closed pairs) through an atomic.
  std::shared_ptr<TMyIOCPClient> PeerClient() const { return FPeerClient.load().lock(); }
  void SetPeerClient(const std::shared_ptr<TMyIOCPClient>& APeer) { FPeerClient = APeer; }
  bool HasPeerClient() const { return !FPeerClient.load().expired(); }
  // From any thread: closing at once (an atomic), and the partner let go on the connection's own
  // thread. A connection the kit has dropped runs nothing any more, and its weak reference holds
  // nothing.
  void Unlink();

  std::shared_ptr<TMyIOCPClient> Self() {
    return std::static_pointer_cast<TMyIOCPClient>(shared_from_this());
  }

  // A host data channel claimed by the viewer it is being paired with: set once, by whichever
  // viewer's pairing takes it first (see TMySocketManager::ClaimHost).
  std::atomic<bool> PairingClaimed{false};
  // Membership of the manager's lists, changed under the list's lock, read without it.
  std::atomic<bool> InWorkList{false};
  std::atomic<bool> InIdleList{false};
  // Set while a keep-alive scheduler holds this idle channel, so that it is queued once without a
  // search of the queue.
  std::atomic<bool> KeepAliveQueued{false};
  // Set while this idle channel is listed in the online snapshot; the maintenance cycle clears it
  // for channels that are no longer online, and the snapshot then lets them go.
  std::atomic<bool> ListedOnline{false};
  // Shares of the per-address limits: held from the connection's start until its hello is
  // parsed, and while a viewer request waits for its host.
  TAddressSlot HelloSlot;
  TAddressSlot WaitSlot;
  // The connection's share of its address, whatever its role, from its start to its close.
  TAddressSlot AddressSlot;
  // The owner's: bytes a registered idle channel sent since it was last paused for a flood.
  std::size_t IdleBytesHeld = 0;
  // The owner's: the start of the connection was looked at for a PROXY header; and the admission
  // of a connection whose header names its real address waits for that header.
  bool ProxyPreludeDone = false;
  bool AdmissionDeferred = false;
  // The owner's: the hello waits for the directory's answer (uHelloClassifier.cpp); the answer
  // is in and the hello is read again.
  bool AwaitingDirectory = false;
  bool DirectoryAnswered = false;
  // Set while this idle channel holds its Internet-ID in the manager's directory.
  std::atomic<bool> HoldsInternetId{false};

 private:
  // A GUID text always has this length; kept in place, it needs no allocation of its own.
  std::array<char, 38> FId{};
  TLockedValue<std::string, TTinyLock> FInternetId;
  std::atomic<int> FState{kStateIdentified};
  std::atomic<int> FKind{kClientUnidentified};
  std::atomic<std::uint64_t> FLastKeepAlive{0};
  std::atomic<std::uint64_t> FLastWriteCompletion{0};
  std::atomic<std::weak_ptr<TMyIOCPClient>> FPeerClient;
};

using TMyIOCPClientPtr = std::shared_ptr<TMyIOCPClient>;

// One line of the online-host snapshot (kept in the order of the upper-case Internet-IDs, so that
// lookups ignore case).
struct TMyIdleIdEntry {
  std::string InternetId;
  TMyIOCPClientPtr Client;
};

}  // namespace tarvox
