#pragma once
// Notices users' graphical logons by polling systemd-logind (loginctl) and reports each new
// graphical session once. The first poll only learns the sessions that exist already.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "uProcessRunner.h"

namespace tarvox {

class TLogonWatcher {
 public:
  using TOnLogon = std::function<void(const std::string& ASessionId)>;
  TLogonWatcher(ICommandRunner& ARunner, TOnLogon AOnLogon,
                std::chrono::milliseconds AInterval = std::chrono::seconds(2));
  ~TLogonWatcher();
  TLogonWatcher(const TLogonWatcher&) = delete;
  TLogonWatcher& operator=(const TLogonWatcher&) = delete;

  // One poll when AInterval has passed since the last one (ANow in tick milliseconds).
  void RunCycle(std::uint64_t ANow);
  // Polls on a thread of its own until Stop() or destruction.
  void Start();
  void Stop();

 private:
  void Poll();

  ICommandRunner& FRunner;
  TOnLogon FOnLogon;
  std::chrono::milliseconds FInterval;
  std::optional<std::uint64_t> FLastPoll;
  bool FPrimed = false;
  std::set<std::string> FKnown;
  std::jthread FThread;
};

}  // namespace tarvox
