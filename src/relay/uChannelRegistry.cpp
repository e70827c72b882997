#include "uChannelRegistry.h"

#include <algorithm>
#include <chrono>

#include "uAsciiCase.h"
#include "uLockRetry.h"

namespace tarvox {

namespace {

// The snapshot's order: the Internet-IDs compared as if in upper case.
bool UpperLess(std::string_view A, std::string_view B) {
  return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(),
                                      [](char x, char y) { return UpperAscii(x) < UpperAscii(y); });
}

bool EntryLess(const TMyIdleIdEntry& A, const TMyIdleIdEntry& B) {
  return UpperLess(A.InternetId, B.InternetId);
}

bool LockWithin(std::recursive_timed_mutex& ALock, unsigned AWaitMs) {
  // No wait at all for an I/O thread's try: never a sleep between attempts.
  if (AWaitMs == 0) return TryLockYielding(ALock);
  // A bounded wait (a waiting viewer's) holds no other lock, so it may queue for this one; it
  // takes it the moment it is free instead of polling in steps that add up for every viewer.
  if (AWaitMs != kWaitForever) {
    return TryLockYielding(ALock) || ALock.try_lock_for(std::chrono::milliseconds(AWaitMs));
  }
  ALock.lock();
  return true;
}

}  // namespace

std::atomic<bool>& TLocalChannelRegistry::Membership(TChannelList AList, TMyIOCPClient& AClient) {
  return AList == TChannelList::Work ? AClient.InWorkList : AClient.InIdleList;
}

void TLocalChannelRegistry::AddLocked(TChannelList AList, TGuardedList& AGuarded,
                                      const TMyIOCPClientPtr& AClient) {
  if (Membership(AList, *AClient).exchange(true)) return;
  AGuarded.Channels.push_back(AClient);
}

bool TLocalChannelRegistry::RemoveLocked(TChannelList AList, TGuardedList& AGuarded,
                                         const TMyIOCPClientPtr& AClient) {
  auto& channels = AGuarded.Channels;
  auto it = std::find(channels.begin(), channels.end(), AClient);
  if (it == channels.end()) return false;
  channels.erase(it);
  Membership(AList, *AClient) = false;
  return true;
}

void TLocalChannelRegistry::Add(TChannelList AList, const TMyIOCPClientPtr& AClient) {
  auto& guarded = Of(AList);
  std::lock_guard lock(guarded.Lock);
  AddLocked(AList, guarded, AClient);
}

bool TLocalChannelRegistry::Remove(TChannelList AList, const TMyIOCPClientPtr& AClient) {
  auto& guarded = Of(AList);
  std::lock_guard lock(guarded.Lock);
  return RemoveLocked(AList, guarded, AClient);
}

bool TLocalChannelRegistry::TryPromoteToIdle(const TMyIOCPClientPtr& AClient) {
  std::lock_guard work(FWork.Lock);
  std::unique_lock idle(FIdle.Lock, std::try_to_lock);
  if (!idle) return false;
  RemoveLocked(TChannelList::Work, FWork, AClient);
  AddLocked(TChannelList::Idle, FIdle, AClient);
  return true;
}

TMyIOCPClientPtr TLocalChannelRegistry::Find(TChannelList AList, const std::string& AID) {
  auto& guarded = Of(AList);
  std::lock_guard lock(guarded.Lock);
  for (const auto& client : guarded.Channels) {
    if (client->ID() == AID) return client;
  }
  return nullptr;
}

bool TLocalChannelRegistry::ForEach(TChannelList AList, const TVisitor& AVisit, unsigned AWaitMs) {
  auto& guarded = Of(AList);
  if (!LockWithin(guarded.Lock, AWaitMs)) return false;
  std::lock_guard lock(guarded.Lock, std::adopt_lock);
  auto& channels = guarded.Channels;
  // Visited from the newest; removals are marked and compacted afterwards, so the pass stays
  // linear however many channels go. A visitor may add to the list (the lock is re-entrant):
  // what it adds is not visited.
  std::vector<bool> removed(channels.size(), false);
  bool anyRemoved = false;
  for (std::size_t i = removed.size(); i-- > 0;) {
    const TMyIOCPClientPtr client = channels[i];
    const TVisit verdict = AVisit(client);
    if (verdict == TVisit::Remove) {
      removed[i] = true;
      anyRemoved = true;
      Membership(AList, *client) = false;
    } else if (verdict == TVisit::Stop) {
      break;
    }
  }
  if (anyRemoved) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < channels.size(); ++i) {
      if (i < removed.size() && removed[i]) continue;
      channels[kept++] = std::move(channels[i]);
    }
    channels.resize(kept);
  }
  return true;
}

bool TLocalChannelRegistry::WhileUnchanged(TChannelList AList, unsigned AWaitMs,
                                           const std::function<void()>& AStep) {
  auto& guarded = Of(AList);
  if (!LockWithin(guarded.Lock, AWaitMs)) return false;
  std::lock_guard lock(guarded.Lock, std::adopt_lock);
  AStep();
  return true;
}

std::vector<TMyIOCPClientPtr> TLocalChannelRegistry::Snapshot(TChannelList AList,
                                                              std::size_t AMax) {
  auto& guarded = Of(AList);
  std::lock_guard lock(guarded.Lock);
  const std::size_t count = std::min(guarded.Channels.size(), AMax);
  return {guarded.Channels.begin(), guarded.Channels.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::size_t TLocalChannelRegistry::Count(TChannelList AList) {
  auto& guarded = Of(AList);
  std::lock_guard lock(guarded.Lock);
  return guarded.Channels.size();
}

void TLocalChannelRegistry::RetainOnline(const std::function<bool(const TMyIdleIdEntry&)>& AKeep) {
  std::lock_guard lock(FOnlineLock);
  std::erase_if(FOnline, [&](const TMyIdleIdEntry& AEntry) { return !AKeep(AEntry); });
}

void TLocalChannelRegistry::AddOnline(TMyIdleIdEntry AEntry) {
  std::lock_guard lock(FOnlineLock);
  auto [first, last] = std::equal_range(FOnline.begin(), FOnline.end(), AEntry, EntryLess);
  for (auto it = first; it != last; ++it) {
    if (it->Client == AEntry.Client) return;
  }
  // First among its equals: lookups find the newest channel of an ID.
  FOnline.insert(first, std::move(AEntry));
}

TMyIOCPClientPtr TLocalChannelRegistry::FindOnline(const std::string& AID) {
  if (AID.empty()) return nullptr;
  std::lock_guard lock(FOnlineLock);
  auto it = std::lower_bound(FOnline.begin(), FOnline.end(), AID,
                             [](const TMyIdleIdEntry& AEntry, const std::string& AKey) {
                               return UpperLess(AEntry.InternetId, AKey);
                             });
  if (it == FOnline.end() || !SameIgnoreCase(it->InternetId, AID)) return nullptr;
  return it->Client;
}

std::vector<std::string> TLocalChannelRegistry::OnlineIds() {
  std::lock_guard lock(FOnlineLock);
  std::vector<std::string> ids;
  ids.reserve(FOnline.size());
  for (const auto& entry : FOnline) ids.push_back(entry.InternetId);
  return ids;
}

}  // namespace tarvox
