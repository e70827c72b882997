/*
 * Supplies a millisecond count from the steady clock or from an installed replacement. The
 * replacement is shared by the whole process: a mutex guards it, and an atomic flag lets readers
 * skip that mutex while none is installed. The manual source installs itself on construction and
 * uninstalls on destruction.
 */
#include "uTickSource.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace tarvox {
namespace {

std::mutex gOverrideLock;
std::shared_ptr<std::function<std::uint64_t()>> gOverride;  // guarded by gOverrideLock
std::atomic<bool> gHasOverride{false};

std::uint64_t MonotonicMilliseconds() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

std::uint64_t TTickSource::Now() {
  if (!gHasOverride.load(std::memory_order_acquire)) return MonotonicMilliseconds();
  std::shared_ptr<std::function<std::uint64_t()>> source;
  {
    std::lock_guard lock(gOverrideLock);
    // The copy keeps the function alive if it is replaced meanwhile, and lets it run without the
    // lock.
    source = gOverride;
  }
  return source ? (*source)() : MonotonicMilliseconds();
}

void TTickSource::Override(std::function<std::uint64_t()> ASource) {
  std::lock_guard lock(gOverrideLock);
  if (ASource) {
    gOverride = std::make_shared<std::function<std::uint64_t()>>(std::move(ASource));
  } else {
    gOverride.reset();
  }
  // Stored under the lock, so the flag agrees with gOverride when two calls compete.
  gHasOverride.store(gOverride != nullptr, std::memory_order_release);
}

struct TManualTickSource::State {
  std::atomic<std::uint64_t> Now;
};

TManualTickSource::TManualTickSource(std::uint64_t AStart) : FState(new State{AStart}) {
  State* state = FState;
  TTickSource::Override([state] { return state->Now.load(); });
}

TManualTickSource::~TManualTickSource() {
  // Detaches the source before its state is freed.
  TTickSource::Override({});
  delete FState;
}

void TManualTickSource::Advance(std::uint64_t AMilliseconds) { FState->Now += AMilliseconds; }
void TManualTickSource::Set(std::uint64_t ANow) { FState->Now = ANow; }
std::uint64_t TManualTickSource::Now() const { return FState->Now.load(); }

}  // namespace tarvox
