#pragma once
// A value that several threads read and replace: a read is a copy taken under the value's own
// lock, so no reader sees half of a write. TLock: std::mutex, or a spin lock where the value is
// read on an I/O thread and held for a copy only.
#include <mutex>
#include <utility>

namespace tarvox {

template <class T, class TLock = std::mutex>
class TLockedValue {
 public:
  T Get() const {
    std::lock_guard lock(FLock);
    return FValue;
  }
  void Set(T AValue) {
    std::lock_guard lock(FLock);
    FValue = std::move(AValue);
  }

 private:
  mutable TLock FLock;
  T FValue{};
};

}  // namespace tarvox
