#pragma once
// SIGTERM (systemd's stop, kill) and SIGINT (Ctrl+C) become a stop request that the server's
// loops can wait on. The handler only writes a byte to a pipe; a watcher thread turns it into
// std::stop_source::request_stop, which is not safe to call from a signal handler.
#include <stop_token>
#include <thread>

namespace tarvox {

class TStopSignals {
 public:
  // Installs the handlers (and ignores SIGPIPE: a peer that goes away is no reason to die).
  // Only one object may exist at a time.
  TStopSignals();
  // Restores the previous handlers.
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  std::stop_token Token() const { return FSource.get_token(); }
  void RequestStop() { FSource.request_stop(); }
  // The signal that asked for the stop; 0 while none did.
  int StopSignal() const { return FSignal.load(); }

 private:
  std::stop_source FSource;
  std::atomic<int> FSignal{0};
  int FPipe[2] = {-1, -1};
  std::thread FWatcher;
};

}  // namespace tarvox
