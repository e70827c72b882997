#pragma once
// What is left of the process's open-files limit for relay connections. Two reserves are kept
// back from the relay's new connections: the last one for everything else of the process (the
// administration sockets, log and settings files, Redis), and one before it that only a host's
// data channel may use, so that a host asked for by a waiting viewer still gets in while
// unproven connections fill the rest. The process's own descriptors (files, pipes, event loops)
// are counted from /proc/self/fd now and then; the relay's sockets are counted by the caller.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace tarvox {

class TDescriptorBudget {
 public:
  enum class TZone {
    Open,     // plenty left
    Reserve,  // only the reserves are left: a new connection stays only as a host data channel
    Full,     // only the last reserve is left: the relay takes no more
  };

  struct TSources {
    // The soft open-files limit; nullopt when it cannot be read (or there is none).
    std::function<std::optional<std::size_t>()> Limit;
    // Descriptors the process holds now; nullopt when they cannot be counted (no descriptor
    // left to read the folder with).
    std::function<std::optional<std::size_t>()> OpenNow;
  };

  // The process's own limit and descriptors.
  TDescriptorBudget();
  explicit TDescriptorBudget(TSources ASources);

  // The zone with AHeld relay sockets open. Thread-safe.
  TZone ZoneFor(std::size_t AHeld);

  // The size of each reserve for a limit of ALimit descriptors.
  static std::size_t ReserveFor(std::size_t ALimit);

 private:
  TSources FSources;
  std::mutex FLock;
  std::optional<std::size_t> FOthers;  // descriptors not counted as relay sockets, when measured
  std::uint64_t FMeasuredAt = 0;
};

}  // namespace tarvox
