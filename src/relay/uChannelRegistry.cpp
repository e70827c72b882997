#include "uChannelRegistry.h"

#include <algorithm>
#include <unordered_set>

#include "uAsciiCase.h"

namespace tarvox {

namespace {

// Channels a pass copies at a time.
constexpr std::size_t kPassSlice = 1024;

// The snapshot's order: the Internet-IDs compared as if in upper case.
bool UpperLess(std::string_view A, std::string_view B) {
  return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(),
                                      [](char x, char y) { return UpperAscii(x) < UpperAscii(y); });
}

bool EntryLess(const TMyIdleIdEntry& A, const TMyIdleIdEntry& B) {
  return UpperLess(A.InternetId(), B.InternetId());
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

void TLocalChannelRegistry::PromoteToIdle(const TMyIOCPClientPtr& AClient) {
  std::scoped_lock lock(FWork.Lock, FIdle.Lock);
  RemoveLocked(TChannelList::Work, FWork, AClient);
  AddLocked(TChannelList::Idle, FIdle, AClient);
}

TMyIOCPClientPtr TLocalChannelRegistry::Find(TChannelList AList, const std::string& AID) {
  auto& guarded = Of(AList);
  std::lock_guard lock(guarded.Lock);
  for (const auto& client : guarded.Channels) {
    if (client->ID() == AID) return client;
  }
  return nullptr;
}

TMyIOCPClientPtr TLocalChannelRegistry::FindNewest(TChannelList AList, const TMatch& AMatch) {
  auto& guarded = Of(AList);
  std::lock_guard lock(guarded.Lock);
  const auto& channels = guarded.Channels;
  for (auto it = channels.rbegin(); it != channels.rend(); ++it) {
    if (AMatch(**it)) return *it;
  }
  return nullptr;
}

void TLocalChannelRegistry::ForEach(TChannelList AList, const TVisitor& AVisit) {
  auto& guarded = Of(AList);
  std::unordered_set<const TMyIOCPClient*> removed;
  // Copied a slice at a time, newest first: each channel is referenced, visited and let go while
  // its memory is still in the cache, and the lock is held for one slice's copy.
  std::vector<TMyIOCPClientPtr> slice;
  slice.reserve(kPassSlice);
  std::size_t end = ~std::size_t{0};
  bool stopped = false;
  while (!stopped) {
    slice.clear();
    {
      std::lock_guard lock(guarded.Lock);
      end = std::min(end, guarded.Channels.size());
      const std::size_t begin = end > kPassSlice ? end - kPassSlice : 0;
      slice.assign(guarded.Channels.begin() + static_cast<std::ptrdiff_t>(begin),
                   guarded.Channels.begin() + static_cast<std::ptrdiff_t>(end));
      end = begin;
    }
    for (auto it = slice.rbegin(); it != slice.rend() && !stopped; ++it) {
      const TVisit verdict = AVisit(*it);
      if (verdict == TVisit::Remove) {
        removed.insert(it->get());
      } else if (verdict == TVisit::Stop) {
        stopped = true;
      }
    }
    if (end == 0) break;
  }
  slice.clear();
  if (removed.empty()) return;
  // Whatever the visitors added or removed meanwhile stays as it is.
  std::lock_guard lock(guarded.Lock);
  std::erase_if(guarded.Channels, [&](const TMyIOCPClientPtr& AClient) {
    if (removed.count(AClient.get()) == 0) return false;
    Membership(AList, *AClient) = false;
    return true;
  });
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
                               return UpperLess(AEntry.InternetId(), AKey);
                             });
  if (it == FOnline.end() || !SameIgnoreCase(it->InternetId(), AID)) return nullptr;
  return it->Client;
}

std::vector<std::string> TLocalChannelRegistry::OnlineIds() {
  std::lock_guard lock(FOnlineLock);
  std::vector<std::string> ids;
  ids.reserve(FOnline.size());
  for (const auto& entry : FOnline) ids.emplace_back(entry.InternetId());
  return ids;
}

}  // namespace tarvox
