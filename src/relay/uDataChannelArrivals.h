#pragma once
// Wakes the wait of a viewer as soon as a data channel of its host has said hello, so that the
// pairing follows the host's answer at once instead of at the next look at the work list.
//
// A wait watches its host's Internet-ID (exact, as the work list is searched) for as long as the
// watch lives, from before it asks the host for a data channel, so no arrival is missed.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace tarvox {

class TDataChannelArrivals {
 public:
  class TWatch {
   public:
    TWatch(TDataChannelArrivals& AArrivals, std::string AHostId);
    ~TWatch();
    TWatch(const TWatch&) = delete;
    TWatch& operator=(const TWatch&) = delete;

    // Waits until a data channel of the host arrived since the last call, ADeadline passed or
    // the arrivals were closed; true when one arrived.
    bool WaitUntil(std::chrono::steady_clock::time_point ADeadline);

   private:
    friend class TDataChannelArrivals;
    TDataChannelArrivals& FArrivals;
    const std::string FHostId;
    std::condition_variable FWake;
    std::uint64_t FArrived = 0;  // under FArrivals.FLock
    std::uint64_t FSeen = 0;
  };

  // A data channel of AHostId has been answered and waits for its viewer.
  void Announce(const std::string& AHostId);
  // Wakes every watch for good (the manager stops).
  void Close();
  std::size_t WatchCount();

 private:
  std::mutex FLock;
  std::multimap<std::string, TWatch*> FWatches;
  bool FClosed = false;
};

}  // namespace tarvox
