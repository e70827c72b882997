#pragma once
// A long-lived worker: a std::jthread that runs a cycle, then sleeps for the delay the cycle
// returns, until it is stopped. The sleep ends at once on Stop.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tarvox {

class TMyWorkerLoop {
 public:
  // ACycle returns the milliseconds to sleep before the next cycle.
  void Start(std::function<unsigned()> ACycle) {
    FThread = std::jthread([this, cycle = std::move(ACycle)](std::stop_token AStop) {
      while (!AStop.stop_requested()) {
        const unsigned delay = cycle();
        std::unique_lock lock(FLock);
        FWake.wait_for(lock, AStop, std::chrono::milliseconds(delay), [] { return false; });
      }
    });
  }
  void Stop() {
    if (FThread.joinable()) {
      FThread.request_stop();
      FThread.join();
    }
  }
  bool Running() const { return FThread.joinable(); }
  // Sleeps up to AMs; false when the worker was asked to stop meanwhile.
  bool Sleep(unsigned AMs) {
    std::unique_lock lock(FLock);
    auto token = FThread.get_stop_token();
    FWake.wait_for(lock, token, std::chrono::milliseconds(AMs), [] { return false; });
    return !token.stop_requested();
  }
  ~TMyWorkerLoop() { Stop(); }

 private:
  std::mutex FLock;
  std::condition_variable_any FWake;
  std::jthread FThread;
};

}  // namespace tarvox
