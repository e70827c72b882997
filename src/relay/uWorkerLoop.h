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
    Stop();
    // The stop source exists before the thread does, so the thread never reads a half-made one.
    FStop = std::stop_source();
    FThread = std::jthread([this, token = FStop.get_token(), cycle = std::move(ACycle)] {
      while (!token.stop_requested()) {
        const unsigned delay = cycle();
        std::unique_lock lock(FLock);
        FWake.wait_for(lock, token, std::chrono::milliseconds(delay), [] { return false; });
      }
    });
  }
  void Stop() {
    if (FThread.joinable()) {
      FStop.request_stop();
      FThread.join();
    }
  }
  bool Running() const { return FThread.joinable(); }
  // Sleeps up to AMs on the worker's thread; false when the worker was asked to stop.
  bool Sleep(unsigned AMs) {
    const auto token = FStop.get_token();
    std::unique_lock lock(FLock);
    FWake.wait_for(lock, token, std::chrono::milliseconds(AMs), [] { return false; });
    return !token.stop_requested();
  }
  ~TMyWorkerLoop() { Stop(); }

 private:
  std::mutex FLock;
  std::condition_variable_any FWake;
  std::stop_source FStop;
  std::jthread FThread;
};

}  // namespace tarvox
