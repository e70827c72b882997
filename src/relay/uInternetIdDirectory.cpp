#include "uInternetIdDirectory.h"

#include "uViewerScreening.h"

namespace tarvox {

bool TLocalInternetIdDirectory::TLessIgnoreCase::operator()(std::string_view A,
                                                            std::string_view B) const {
  return LessIgnoreCase(A, B);
}

TMyIOCPClientPtr TLocalInternetIdDirectory::LiveHolder(const THolder& AEntry) {
  auto channel = AEntry.Channel.lock();
  if (!channel || channel->IsClosed() || channel->Closing()) return nullptr;
  return channel;
}

IInternetIdDirectory::TClaim TLocalInternetIdDirectory::Claim(const std::string& AInternetId,
                                                              const std::string& AFingerprint,
                                                              const TMyIOCPClientPtr& AChannel) {
  std::lock_guard lock(FLocker);
  auto it = FHolders.find(AInternetId);
  if (it == FHolders.end()) {
    FHolders.emplace(AInternetId, THolder{AChannel});
    return {true, nullptr};
  }
  auto holder = LiveHolder(it->second);
  // Only another live channel with a different fingerprint blocks the claim; a holder that claims
  // again passes.
  if (holder && holder != AChannel && holder->Version.SystemHash() != AFingerprint)
    return {false, nullptr};
  it->second = THolder{AChannel};
  // A channel that claims again is not reported as replaced, because the caller closes the channel
  // it finds there.
  return {true, holder == AChannel ? nullptr : holder};
}

void TLocalInternetIdDirectory::Release(const std::string& AInternetId,
                                        const TMyIOCPClient& AChannel) {
  std::lock_guard lock(FLocker);
  auto it = FHolders.find(AInternetId);
  if (it == FHolders.end()) return;
  auto holder = it->second.Channel.lock();
  // After a takeover the old channel's release may come while the new one holds the ID; that entry
  // must stay. An expired entry goes whoever asks.
  if (!holder || holder.get() == &AChannel) FHolders.erase(it);
}

bool TLocalInternetIdDirectory::Admits(const std::string& AInternetId,
                                       const std::string& AFingerprint, const TMyIOCPClient&) {
  std::lock_guard lock(FLocker);
  auto it = FHolders.find(AInternetId);
  if (it == FHolders.end()) return true;
  const auto holder = LiveHolder(it->second);
  return !holder || holder->Version.SystemHash() == AFingerprint;
}

std::size_t TLocalInternetIdDirectory::HeldCount() {
  std::lock_guard lock(FLocker);
  return FHolders.size();
}

}  // namespace tarvox
