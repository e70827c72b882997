#pragma once
// Who is connected to this relay: the work list (every connection until its host idle channel
// registers), the idle list (registered host idle channels) and the online snapshot (the idle
// channels' Internet-IDs, read by waiting viewers and status queries). A channel enters the
// snapshot when it registers and leaves it when a maintenance cycle finds it no longer online.
//
// Each list is guarded by a plain mutex that never leaves this unit and is held only for a few
// instructions: an insertion, a removal, a copy, or a scan that reads atomics (FindNewest). No
// caller's code runs under it, so nothing here ever waits on work: passes over a list (ForEach)
// visit a copy taken under the lock, and apply their removals under it afterwards. The work list's
// lock is taken before the idle list's (PromoteToIdle), never the other way.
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

class IChannelRegistry {
 public:
  // What a visitor wants done with the channel it was shown.
  enum class TVisit { Keep, Remove, Stop };
  using TVisitor = std::function<TVisit(const TMyIOCPClientPtr&)>;
  // Reads only what other threads may read of a connection (its atomics and its immutable
  // fields); runs under the list's lock, so it must not call the registry.
  using TMatch = std::function<bool(const TMyIOCPClient&)>;

  virtual ~IChannelRegistry() = default;

  // Adds AClient to AList; nothing when it is there already.
  virtual void Add(TChannelList AList, const TMyIOCPClientPtr& AClient) = 0;
  // Removes AClient from AList; false when it was not there.
  virtual bool Remove(TChannelList AList, const TMyIOCPClientPtr& AClient) = 0;
  // Moves AClient from the work list to the idle list.
  virtual void PromoteToIdle(const TMyIOCPClientPtr& AClient) = 0;
  // The first channel of AList whose ID is AID (exact), or null.
  virtual TMyIOCPClientPtr Find(TChannelList AList, const std::string& AID) = 0;
  // The newest channel of AList that AMatch answers true for, or null.
  virtual TMyIOCPClientPtr FindNewest(TChannelList AList, const TMatch& AMatch) = 0;
  // Shows AVisit the channels of AList from the newest to the oldest without the list's lock (a
  // visitor may call the registry): the list is copied a slice at a time, so a channel that
  // another thread removes or moves meanwhile may be shown twice or left to the next pass, and
  // one added meanwhile is not shown. Then removes those it answered Remove for (in one linear
  // pass); Stop ends the pass early.
  virtual void ForEach(TChannelList AList, const TVisitor& AVisit) = 0;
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
  void PromoteToIdle(const TMyIOCPClientPtr& AClient) override;
  TMyIOCPClientPtr Find(TChannelList AList, const std::string& AID) override;
  TMyIOCPClientPtr FindNewest(TChannelList AList, const TMatch& AMatch) override;
  void ForEach(TChannelList AList, const TVisitor& AVisit) override;
  std::vector<TMyIOCPClientPtr> Snapshot(TChannelList AList,
                                         std::size_t AMax = ~std::size_t{0}) override;
  std::size_t Count(TChannelList AList) override;
  void RetainOnline(const std::function<bool(const TMyIdleIdEntry&)>& AKeep) override;
  void AddOnline(TMyIdleIdEntry AEntry) override;
  TMyIOCPClientPtr FindOnline(const std::string& AID) override;
  std::vector<std::string> OnlineIds() override;

 private:
  struct TGuardedList {
    std::mutex Lock;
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
