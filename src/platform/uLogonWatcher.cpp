#include "uLogonWatcher.h"

#include <condition_variable>
#include <mutex>

#include "uTickSource.h"
#include "uUserSessions.h"

namespace tarvox {

TLogonWatcher::TLogonWatcher(ICommandRunner& ARunner, TOnLogon AOnLogon,
                             std::chrono::milliseconds AInterval)
    : FRunner(ARunner), FOnLogon(std::move(AOnLogon)), FInterval(AInterval) {}

TLogonWatcher::~TLogonWatcher() { Stop(); }

void TLogonWatcher::RunCycle(std::uint64_t ANow) {
  if (FLastPoll && ANow - *FLastPoll < static_cast<std::uint64_t>(FInterval.count())) return;
  FLastPoll = ANow;
  Poll();
}

void TLogonWatcher::Poll() {
  TLoginSessions sessions(FRunner);
  auto ids = sessions.ListSessionIds();
  if (!ids) return;  // logind unreachable: try again next time
  std::set<std::string> current(ids->begin(), ids->end());
  std::erase_if(FKnown, [&](const std::string& AId) { return !current.contains(AId); });
  for (const auto& id : current) {
    if (!FKnown.insert(id).second || !FPrimed) continue;
    auto session = sessions.ShowSession(id);
    if (session && session->IsGraphical()) FOnLogon(id);
  }
  FPrimed = true;
}

void TLogonWatcher::Start() {
  if (FThread.joinable() || !TLoginSessions::Available()) return;
  FThread = std::jthread([this](std::stop_token AStop) {
    std::mutex lock;
    std::condition_variable_any wake;
    std::unique_lock hold(lock);
    while (!AStop.stop_requested()) {
      RunCycle(TTickSource::Now());
      // A stop request ends this wait early; FInterval, not this step, sets the polling rate.
      wake.wait_for(hold, AStop, std::chrono::milliseconds(200), [] { return false; });
    }
  });
}

void TLogonWatcher::Stop() {
  if (FThread.joinable()) {
    FThread.request_stop();
    FThread.join();
  }
}

}  // namespace tarvox
