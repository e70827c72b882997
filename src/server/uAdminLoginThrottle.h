#pragma once
// Slows password guessing on the administration TCP port, per source address. The first three
// failures from an address cost nothing; after them, each further attempt from it waits a delay
// that starts at 1 s after the last failure and doubles up to 60 s, so an address gets at most
// 3 + 5 guesses in its first minute and one a minute after that. Attempts from one address are
// evaluated one at a time: connections that arrive together each wait for their own turn. The
// right password clears the address; an address quiet for 15 minutes is forgotten.
//
// Time is passed in (milliseconds of the tick source), so the rule is tested without waiting.
// Memory is bounded: at most kMaxAddresses addresses are remembered; beyond that the quietest is
// forgotten first. Thread-safe.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarvox {

class TAdminLoginThrottle {
 public:
  static constexpr unsigned kFreeFailures = 3;
  static constexpr std::uint64_t kFirstDelayMs = 1000;
  static constexpr std::uint64_t kMaxDelayMs = 60000;
  static constexpr std::uint64_t kForgetAfterMs = 15 * 60 * 1000;
  static constexpr std::size_t kMaxAddresses = 4096;
  // The wait given to an attempt while another one from its address is being evaluated.
  static constexpr std::uint64_t kTurnTakenMs = 5;

  // How long an attempt from AAddress must still wait before it is evaluated; 0 means now, and
  // then the address's turn belongs to this attempt until Failed or Succeeded reports its outcome
  // (which the caller does at once, with no I/O in between).
  std::uint64_t Delay(const std::string& AAddress, std::uint64_t ANow);
  void Failed(const std::string& AAddress, std::uint64_t ANow);
  void Succeeded(const std::string& AAddress);

  // The delay that follows the AFailures-th failure in a row.
  static std::uint64_t DelayAfter(unsigned AFailures);
  std::size_t AddressCount();

 private:
  struct TEntry {
    unsigned Failures = 0;
    std::uint64_t NextAttempt = 0;  // tick before which no attempt is evaluated
    std::uint64_t LastSeen = 0;
    bool Evaluating = false;  // an attempt holds the turn
  };
  // The entry of AAddress, made (room first) when missing; a forgotten one starts afresh.
  TEntry& EntryFor(const std::string& AAddress, std::uint64_t ANow);
  void MakeRoom(std::uint64_t ANow);

  std::mutex FLocker;
  std::unordered_map<std::string, TEntry> FEntries;
};

}  // namespace tarvox
