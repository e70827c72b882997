#pragma once
// How many of one kind of connection each source address holds, with a cap per address: taken
// when a connection enters that kind (accepted without a finished hello, a viewer starts waiting)
// and given back when it leaves it. Only addresses that hold something have an entry, so the
// table is as large as the number of addresses with live connections. Never used on the paired
// relay path.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarvox {

class TPerAddressLimit {
 public:
  explicit TPerAddressLimit(std::size_t ALimitPerAddress) : FLimit(ALimitPerAddress) {}

  // A new cap for what is taken from now on; an address above it keeps what it holds.
  void SetLimit(std::size_t ALimitPerAddress) { FLimit = ALimitPerAddress; }

  // Counts one more for AAddress; false (and nothing counted) when it already holds the limit.
  bool TryAcquire(const std::string& AAddress);
  // Gives one back; the address's entry goes when its count drops to 0.
  void Release(const std::string& AAddress);

  std::size_t CountOf(const std::string& AAddress) const;
  // Addresses that hold at least one.
  std::size_t AddressCount() const;
  std::size_t Limit() const { return FLimit.load(); }

 private:
  std::atomic<std::size_t> FLimit;
  mutable std::mutex FLocker;
  std::unordered_map<std::string, std::size_t> FCounts;
};

// One connection's share of a TPerAddressLimit: taken once, given back once, whichever thread
// gives it back first (the connection's own I/O thread on close, a wait task at pairing).
class TAddressSlot {
 public:
  bool Take(TPerAddressLimit& ALimit, const std::string& AAddress) {
    if (FHeld.load() || !ALimit.TryAcquire(AAddress)) return false;
    FHeld = true;
    return true;
  }
  void Give(TPerAddressLimit& ALimit, const std::string& AAddress) {
    if (FHeld.exchange(false)) ALimit.Release(AAddress);
  }
  bool Held() const { return FHeld.load(); }

 private:
  std::atomic<bool> FHeld{false};
};

}  // namespace tarvox
