#pragma once
// The cluster directory called as the relay's hello calls it: the question first (Prepare), its
// answer awaited, then the call that answers at once.
#include <chrono>
#include <future>
#include <memory>

#include "uRedisInternetIdDirectory.h"

namespace tarvox {

inline void AskAsAHello(TRedisInternetIdDirectory& ADirectory,
                        IInternetIdDirectory::TQuestion AQuestion, const std::string& AInternetId,
                        const std::string& AFingerprint, const TMyIOCPClientPtr& AChannel) {
  auto answered = std::make_shared<std::promise<void>>();
  auto ready = answered->get_future();
  if (ADirectory.Prepare(AQuestion, AInternetId, AFingerprint, AChannel,
                         [answered] { answered->set_value(); })) {
    ready.wait_for(std::chrono::seconds(5));
  }
}

inline IInternetIdDirectory::TClaim ClaimAsAHello(TRedisInternetIdDirectory& ADirectory,
                                                  const std::string& AInternetId,
                                                  const std::string& AFingerprint,
                                                  const TMyIOCPClientPtr& AChannel) {
  AskAsAHello(ADirectory, IInternetIdDirectory::TQuestion::Claim, AInternetId, AFingerprint,
              AChannel);
  return ADirectory.Claim(AInternetId, AFingerprint, AChannel);
}

// A data channel whose host's idle channel is not on this node.
inline bool AdmitsAsAHello(TRedisInternetIdDirectory& ADirectory, const std::string& AInternetId,
                           const std::string& AFingerprint) {
  auto channel = std::make_shared<TMyIOCPClient>();
  AskAsAHello(ADirectory, IInternetIdDirectory::TQuestion::Holder, AInternetId, AFingerprint,
              channel);
  return ADirectory.Admits(AInternetId, AFingerprint, *channel);
}

// Where a viewer's hello for AInternetId finds its host.
inline std::optional<TDirectoryEntry> LookupAsAHello(TRedisInternetIdDirectory& ADirectory,
                                                     const std::string& AInternetId) {
  auto viewer = std::make_shared<TMyIOCPClient>();
  AskAsAHello(ADirectory, IInternetIdDirectory::TQuestion::Holder, AInternetId, "", viewer);
  return ADirectory.Lookup(*viewer);
}

}  // namespace tarvox
