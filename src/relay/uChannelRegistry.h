#pragma once
// Who is connected to this relay: the work list (every connection until its host idle channel
// registers), the idle list (registered host idle channels) and the online snapshot (the idle
// channels' Internet-IDs, read by waiting viewers and status queries). A channel enters the
// snapshot when it registers and leaves it when a maintenance cycle finds it no longer online.
//
// The lists' locks never leave this unit. Lock order, kept here: the work list before the idle
// list; a list before any connection's lock. So a visitor called under a list's lock may only try
// a connection's lock (try_lock), never wait for it.
//
// An interface, so that a directory shared by several servers can stand beside
// uInternetIdDirectory.h; TLocalChannelRegistry keeps the lists for this process.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "uIocpSocketClient.h"

namespace tarvox {

enum class TChannelList { Work, Idle };

// A wait for a list's lock without a time limit.
inline constexpr unsigned kWaitForever = ~0u;

class IChannelRegistry {
 public:
  // What a visitor wants done with the channel it was shown.
  enum class TVisit { Keep, Remove, Stop };
  using TVisitor = std::function<TVisit(const TMyIOCPClientPtr&)>;

  virtual ~IChannelRegistry() = default;

  // Adds AClient to AList; nothing when it is there already.
  virtual void Add(TChannelList AList, const TMyIOCPClientPtr& AClient) = 0;
  // Removes AClient from AList; false when it was not there.
  virtual bool Remove(TChannelList AList, const TMyIOCPClientPtr& AClient) = 0;
  // Moves AClient from the work list to the idle list; false (and nothing moved) when the idle
  // list is busy, so that maintenance never waits for a console reading it.
  virtual bool TryPromoteToIdle(const TMyIOCPClientPtr& AClient) = 0;
  // The first channel of AList whose ID is AID (exact), or null.
  virtual TMyIOCPClientPtr Find(TChannelList AList, const std::string& AID) = 0;
  // Shows AVisit every channel of AList from the newest to the oldest under the list's lock, and
  // removes those it answers Remove for (in one linear pass). With AWaitMs, the lock is tried for
  // at most that long; false when it could not be taken (nothing visited).
  virtual bool ForEach(TChannelList AList, const TVisitor& AVisit,
                       unsigned AWaitMs = kWaitForever) = 0;
  // Runs AStep while AList cannot change, waiting at most AWaitMs for the lock and taking it as
  // soon as it is free (0: tried a few times without sleeping); false when it could not be taken.
  // AStep may only try connection locks; it may call the registry again.
  virtual bool WhileUnchanged(TChannelList AList, unsigned AWaitMs,
                              const std::function<void()>& AStep) = 0;
  // A copy of the first AMax channels of AList, oldest first.
  virtual std::vector<TMyIOCPClientPtr> Snapshot(TChannelList AList,
                                                 std::size_t AMax = ~std::size_t{0}) = 0;
  virtual std::size_t Count(TChannelList AList) = 0;

  // Keeps the entries of the online snapshot that AKeep answers true for, in their order, and
  // drops the others: one linear pass, no sort (the snapshot stays sorted as it was built). AKeep
  // must not call the registry.
  virtual void RetainOnline(const std::function<bool(const TMyIdleIdEntry&)>& AKeep) = 0;
  // A host idle channel has registered: lists it in the online snapshot at once, ahead of older
  // channels of the same ID; nothing when that channel is listed already.
  virtual void AddOnline(TMyIdleIdEntry AEntry) = 0;
  // The idle channel of AID (case ignored) in the online snapshot; null when none. Called on I/O
  // threads: the snapshot's lock is only ever held for a look-up, an insertion or a swap.
  virtual TMyIOCPClientPtr FindOnline(const std::string& AID) = 0;
  // The Internet-IDs of the online snapshot, in order.
  virtual std::vector<std::string> OnlineIds() = 0;
};

class TLocalChannelRegistry final : public IChannelRegistry {
 public:
  void Add(TChannelList AList, const TMyIOCPClientPtr& AClient) override;
  bool Remove(TChannelList AList, const TMyIOCPClientPtr& AClient) override;
  bool TryPromoteToIdle(const TMyIOCPClientPtr& AClient) override;
  TMyIOCPClientPtr Find(TChannelList AList, const std::string& AID) override;
  bool ForEach(TChannelList AList, const TVisitor& AVisit,
               unsigned AWaitMs = kWaitForever) override;
  bool WhileUnchanged(TChannelList AList, unsigned AWaitMs,
                      const std::function<void()>& AStep) override;
  std::vector<TMyIOCPClientPtr> Snapshot(TChannelList AList,
                                         std::size_t AMax = ~std::size_t{0}) override;
  std::size_t Count(TChannelList AList) override;
  void RetainOnline(const std::function<bool(const TMyIdleIdEntry&)>& AKeep) override;
  void AddOnline(TMyIdleIdEntry AEntry) override;
  TMyIOCPClientPtr FindOnline(const std::string& AID) override;
  std::vector<std::string> OnlineIds() override;

 private:
  struct TGuardedList {
    // Timed: a bounded wait for a list sleeps in the lock's queue and wakes as soon as it is free.
    std::recursive_timed_mutex Lock;
    std::vector<TMyIOCPClientPtr> Channels;
  };
  TGuardedList& Of(TChannelList AList) { return AList == TChannelList::Work ? FWork : FIdle; }
  static std::atomic<bool>& Membership(TChannelList AList, TMyIOCPClient& AClient);
  // Under the list's lock.
  static void AddLocked(TChannelList AList, TGuardedList& AGuarded,
                        const TMyIOCPClientPtr& AClient);
  static bool RemoveLocked(TChannelList AList, TGuardedList& AGuarded,
                           const TMyIOCPClientPtr& AClient);

  TGuardedList FWork;
  TGuardedList FIdle;
  // Held for a look-up, an insertion, a trim or a copy (RetainOnline's AKeep runs under it and
  // must not call the registry).
  std::mutex FOnlineLock;
  std::vector<TMyIdleIdEntry> FOnline;
};

}  // namespace tarvox
