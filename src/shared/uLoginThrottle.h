#pragma once
// Slows down password guessing per source address. The first few failed attempts of an address
// cost nothing; after them each further attempt waits a delay that doubles with every failure,
// up to a ceiling. A success forgets the address. Time is passed in (TTickSource milliseconds),
// so tests drive it by hand.
//
// Attempts are counted as failed when they are admitted (Attempt), not when their outcome is
// known: parallel attempts from one address (several connections at once) can never all slip
// through on the same turn. Succeeded takes the count back.
//
// Memory stays bounded: an address is forgotten once its last attempt is ForgetAfterMs old, and
// at most MaxAddresses are tracked (beyond that the longest-quiet addresses are dropped).
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvox {

class TLoginThrottle {
 public:
  struct TOptions {
    std::uint32_t FreeFailures = 3;        // failures of an address that cost no delay
    std::uint64_t FirstDelayMs = 1000;     // the delay after them; doubles with every failure
    std::uint64_t MaxDelayMs = 60000;      // the ceiling of the delay
    std::uint64_t ForgetAfterMs = 900000;  // an address quiet this long starts afresh
    std::size_t MaxAddresses = 65536;
  };

  TLoginThrottle() : TLoginThrottle(TOptions{}) {}
  explicit TLoginThrottle(TOptions AOptions) : FOptions(AOptions) {}

  // Milliseconds AAddress must still wait before its next password may be checked; 0: now.
  std::uint64_t Delay(std::string_view AAddress, std::uint64_t ANow) const;
  // Asks for the turn of AAddress. 0: the password may be checked now, and the attempt counts as
  // a failure until Succeeded says otherwise. Otherwise the milliseconds still to wait (nothing
  // is counted).
  std::uint64_t Attempt(std::string_view AAddress, std::uint64_t ANow);
  // The attempt admitted last was right: the address is forgotten.
  void Succeeded(std::string_view AAddress);

  std::size_t TrackedAddresses() const;

 private:
  struct TEntry {
    std::uint32_t Failures = 0;
    std::uint64_t NextAllowed = 0;  // tick before which no attempt is admitted
    std::uint64_t LastAttempt = 0;
  };
  std::uint64_t DelayAfter(std::uint32_t AFailures) const;
  void Prune(std::uint64_t ANow);

  const TOptions FOptions;
  mutable std::mutex FLock;
  std::unordered_map<std::string, TEntry> FEntries;
};

}  // namespace tarvox
