#pragma once
// The nonces of the node-link headers this node accepted, kept while their signatures could still
// pass the window, so that a header read off the wire and sent again is refused.
//
// Bound: only headers with a valid signature reach it (a peer without the link secret adds
// nothing), and an entry is forgotten once its signing time lies more than the window in the
// past. A signature may be dated up to the window ahead, so the memory holds at most the links
// the other nodes signed within twice the window: with link_window = 30 and 1,000 links a second,
// 60,000 entries of about 210 bytes each (12 MB).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tarvox {

class TLinkNonceMemory {
 public:
  explicit TLinkNonceMemory(std::int64_t AWindowSeconds);

  // Forgets what has aged out by ANowSeconds, then remembers ANonce (signed at ASignedAt). False
  // when it was remembered already: the header is a repeat.
  bool Remember(std::string_view ANonce, std::int64_t ASignedAt, std::int64_t ANowSeconds);
  std::size_t Size() const;

 private:
  void Forget(std::int64_t ANowSeconds);

  const std::int64_t FWindowSeconds;
  mutable std::mutex FLocker;
  std::unordered_set<std::string> FNonces;
  std::multimap<std::int64_t, std::string> FBySigningTime;
};

}  // namespace tarvox
