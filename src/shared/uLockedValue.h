#pragma once
// A value that several threads read and replace: a read is a copy taken under the value's own
// lock, so no reader sees half of a write.
#include <mutex>
#include <utility>

namespace tarvox {

template <class T>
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
  mutable std::mutex FLock;
  T FValue{};
};

}  // namespace tarvox
