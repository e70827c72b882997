#pragma once
// The one millisecond tick source of the programs. Production reads the monotonic clock; tests
// replace it so that timing rules (20 s, 30 s, 75 s, ...) are checked without sleeping.
#include <cstdint>
#include <functional>

namespace tarvox {

class TTickSource {
 public:
  // Milliseconds of the monotonic clock (or of the test's replacement).
  static std::uint64_t Now();
  // Replaces the source; an empty function restores the monotonic clock.
  static void Override(std::function<std::uint64_t()> ASource);
};

// A hand-driven clock for tests: install it, then move it forward.
class TManualTickSource {
 public:
  explicit TManualTickSource(std::uint64_t AStart = 1'000'000);
  ~TManualTickSource();
  TManualTickSource(const TManualTickSource&) = delete;
  TManualTickSource& operator=(const TManualTickSource&) = delete;
  void Advance(std::uint64_t AMilliseconds);
  void Set(std::uint64_t ANow);
  std::uint64_t Now() const;

 private:
  struct State;
  State* FState;
};

}  // namespace tarvox
