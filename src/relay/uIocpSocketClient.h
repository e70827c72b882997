#pragma once
// One relay connection: the kit's connection plus the peer's identity (its version record and
// Internet-ID), the input buffer from which whole frames are cut, and one role object
// (uChannelRoles.h) that holds what only that role needs (the hello's progress, an idle channel's
// keep-alive stamps, a relay side's partner, a viewer's statistics record, the address-book worker,
// a node link). A host's idle channel, the connection held by the thousand, carries nothing of the
// other roles.
//
// Ownership: a connection belongs to the I/O thread that runs it (the one it was accepted on, or
// its viewer's after pairing moved it). Only that thread reads or writes its plain fields and its
// role object while the connection has no role; another thread that wants something done to it
// posts the work (TIocpSocketConnection::Post). What other threads may touch is the kit's
// thread-safe surface (Send, Disconnect, Post, the counters), the atomics below, and what the hello
// writes before it publishes the role and that never changes afterwards (Version, the peer's
// address, the role object itself): a reader that saw the role may read them, and the role's own
// atomics.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "uAdminCommands.h"
#include "uIocpTcpServer.h"
#include "uPeerVersion.h"
#include "uPerAddressLimit.h"

namespace tarvox {

class TMySocketManager;
class TMyIOCPClient;
using TMyIOCPClientPtr = std::shared_ptr<TMyIOCPClient>;

// What a connection's hello made it. The values are the numbers of the console's channel list
// ("kind") and of the hello counters.
enum class TChannelRole : std::uint8_t {
  Unidentified = 0,
  ViewerRequest = 1,
  HostIdle = 2,
  HostData = 3,
  AddressBook = 4,
  Echo = 5,
  ViewerMessage = 6,
  Linked = 7,  // carried to the server that holds its host (uNodeLinkOpener.h)
};
// The console's number for a connection that is closing, whatever its role.
inline constexpr int kClosingKindNumber = 100;

// Where a connection is: in its hello, then in its role.
enum class TChannelStep : std::uint8_t {
  Started,    // no role: waiting for the hello's length; a role: its first step is due
  HelloBody,  // no role: waiting for the hello body
  Registered,
  Paired,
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

class TRelaySide;
class TChannelRoleState;

class TMyIOCPClient : public TIocpSocketConnection {
 public:
  TMyIOCPClient();
  ~TMyIOCPClient() override;

  void Initialize() override;
  void Finalize() override;

  // Starts the object clean for a new connection (fresh ID, no role, in its hello, empty buffer).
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
  // The peer's version record, read from its hello (published with the role, see above).
  TPeerVersion Version;
  // Country identifiers are shown as numbers: there are no names for them here.
  std::string FriendlyCountryName() const { return std::to_string(Version.CountryCode); }

  // The role, from any thread.
  TChannelRole Role() const { return FRole.load(std::memory_order_acquire); }
  // The role is ARole and the connection is not closing.
  bool Is(TChannelRole ARole) const { return Role() == ARole && !Closing(); }
  // The role's state when the role is TRole (a type of uChannelRoles.h), else null. Another thread
  // may ask once the role is published (and reads only what that role shares: its atomics and what
  // never changes); a connection in its hello answers only its owner.
  template <class TRole>
  TRole* As() const {
    return Role() == TRole::kRole ? static_cast<TRole*>(FRoleState.get()) : nullptr;
  }
  TChannelRoleState& RoleState() const { return *FRoleState; }
  // On the owner's thread, from the hello: replaces the hello's state by a new TRole and
  // publishes the role. The hello's state is gone afterwards (give its slot back first).
  template <class TRole>
  TRole& TakeRole() {
    auto role = std::make_unique<TRole>();
    TRole& result = *role;
    FRoleState = std::move(role);
    FRole.store(TRole::kRole, std::memory_order_release);
    return result;
  }
  // The relay side of a viewer request or host data channel; null for the other roles.
  TRelaySide* Relay() const;

  // A refused, failed or closed connection is marked closing, from any thread; the next party
  // that sees it closes it. It stays so until the object serves its next connection.
  bool Closing() const { return FClosing.load(); }
  void MarkClosing() { FClosing = true; }
  // The number the console's channel list shows for this connection.
  int KindNumber() const { return Closing() ? kClosingKindNumber : static_cast<int>(Role()); }

  TChannelStep State() const { return FState.load(); }
  void SetState(TChannelStep AValue) { FState = AValue; }

  // The peer's Internet-ID, from any thread: its version record's (which the hello normalised)
  // once the connection has a role; empty before.
  std::string InternetId() const {
    return Role() == TChannelRole::Unidentified ? std::string() : std::string(Version.ID());
  }

  // The partner while paired (see TRelaySide); empty otherwise and for roles that relay nothing.
  std::shared_ptr<TMyIOCPClient> PeerClient() const;
  void SetPeerClient(const std::shared_ptr<TMyIOCPClient>& APeer);
  bool HasPeerClient() const;
  // From any thread: closing at once (an atomic), and the partner let go on the connection's own
  // thread. A connection the kit has dropped runs nothing any more, and its weak reference holds
  // nothing.
  void Unlink();

  std::shared_ptr<TMyIOCPClient> Self() {
    return std::static_pointer_cast<TMyIOCPClient>(shared_from_this());
  }

  // Membership of the manager's lists, changed under the list's lock, read without it.
  std::atomic<bool> InWorkList{false};
  std::atomic<bool> InIdleList{false};
  // The connection's share of its address, whatever its role, from its start to its close.
  TAddressSlot AddressSlot;

 private:
  // A GUID text always has this length; kept in place, it needs no allocation of its own.
  std::array<char, 38> FId{};
  std::atomic<TChannelRole> FRole{TChannelRole::Unidentified};
  std::atomic<TChannelStep> FState{TChannelStep::Started};
  std::atomic<bool> FClosing{false};
  std::unique_ptr<TChannelRoleState> FRoleState;
};

// One line of the online-host snapshot (kept in the order of the upper-case Internet-IDs, so that
// lookups ignore case). The ID is read from the channel's version record, which stays as it is
// while the line holds the channel: a copy of it would cost every idle channel another string.
struct TMyIdleIdEntry {
  TMyIOCPClientPtr Client;
  std::string_view InternetId() const { return Client->Version.ID(); }
};

}  // namespace tarvox
