#pragma once
// Wakes the wait of a viewer as soon as a data channel of its host has said hello, so that the
// pairing follows the host's answer at once instead of at the next look at the work list.
//
// A wait watches its host's Internet-ID (exact, as the work list is searched) for as long as the
// watch lives, from before it asks the host for a data channel, so no arrival is missed. The
// watch's wake function runs on the announcing thread, outside the arrivals' lock, and must only
// hand the work on (post it to the viewer's I/O thread). Held by shared_ptr: a watch may outlive
// the manager that made the arrivals (it sits in work posted to a connection).
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tarvox {

class TDataChannelArrivals : public std::enable_shared_from_this<TDataChannelArrivals> {
 public:
  using TWake = std::function<void()>;

  class TWatch {
   public:
    // AWake runs for every data channel of AHostId announced while the watch lives, and once when
    // the arrivals are closed (at once when they are closed already).
    TWatch(std::shared_ptr<TDataChannelArrivals> AArrivals, std::string AHostId, TWake AWake);
    ~TWatch();
    TWatch(const TWatch&) = delete;
    TWatch& operator=(const TWatch&) = delete;

   private:
    std::shared_ptr<TDataChannelArrivals> FArrivals;
    std::multimap<std::string, TWake>::iterator FEntry;
    bool FListed = false;
  };

  // A data channel of AHostId has been answered and waits for its viewer.
  void Announce(const std::string& AHostId);
  // Wakes every watch once, for good (the manager stops); later watches are woken at once.
  void Close();
  std::size_t WatchCount();

 private:
  std::mutex FLock;
  std::multimap<std::string, TWake> FWatches;
  bool FClosed = false;
};

}  // namespace tarvox
