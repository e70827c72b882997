#include "uServiceMain.h"

#include <atomic>
#include <iostream>

#include "uInstanceLock.h"
#include "uLogonWatcher.h"
#include "uStopSignals.h"
#include "uSystemdNotify.h"

namespace tarvox {
namespace {

constexpr const char* kNotAssembled = "The server's main module is not assembled yet.";

// A missing hook and a hook that throws a standard exception both mean no, so unreadable settings
// do not take the server down.
bool AutostartWanted(const TServiceHooks& AHooks) {
  try {
    return AHooks.AutostartAdminModule && AHooks.AutostartAdminModule();
  } catch (const std::exception& error) {
    DebugOutput(std::string("AutostartAdminModule: ") + error.what());
    return false;
  }
}

}  // namespace

TAdminConsoleStarter::TAdminConsoleStarter(const TServiceHooks& AHooks)
    : FConsolePath(ServerProgramPath(AHooks).parent_path() / AHooks.ConsoleName),
      FDelay(AHooks.ConsoleStartDelay),
      FRunner(&ServerRunner(AHooks)) {}

void TAdminConsoleStarter::StartAdminConsole(bool AHidden, const std::string& ASessionId) {
  std::vector<std::string> command{FConsolePath.string()};
  if (AHidden) command.emplace_back("-hidden");
  std::lock_guard hold(FLock);
  FStarts.remove_if([](const auto& AStart) { return AStart->Finished(); });
  FStarts.push_back(std::make_unique<TStartProcessThread>(
      std::move(command), TMyStartProcessType::stUser, FDelay, ASessionId, false, FRunner));
}

void TAdminConsoleStarter::CancelAll() {
  std::lock_guard hold(FLock);
  FStarts.clear();
}

int RunServiceMode(const TServiceHooks& AHooks) {
  TInstanceLock instance;
  if (!instance.TryAcquire(kServerInstanceEvent)) return 0;  // a server runs: leave silently
  if (!AHooks.RunService) {
    std::cerr << kNotAssembled << '\n';
    return 1;
  }
  TStopSignals signals;
  // Declared before the watcher, whose callback uses it, so the watcher is destroyed first.
  TAdminConsoleStarter consoles(AHooks);
  TLogonWatcher logons(
      ServerRunner(AHooks),
      [&](const std::string& ASessionId) {
        // The settings are read afresh at each logon: a change needs no restart.
        if (AutostartWanted(AHooks)) consoles.StartAdminConsole(true, ASessionId);
      },
      AHooks.LogonPollInterval);
  std::stop_callback stopping(signals.Token(), [] { NotifyServiceManager("STOPPING=1"); });
  std::atomic<bool> ready{false};
  auto onReady = [&] {
    // exchange returns the previous value, so only the first call gets past this line.
    if (ready.exchange(true)) return;
    NotifyServiceManager("READY=1");
    if (AutostartWanted(AHooks)) consoles.StartAdminConsole(true);
    logons.Start();
  };
  int code = AHooks.RunService(signals.Token(), onReady);
  // Stopped before CancelAll, so that no later logon adds a start to the cleared list.
  logons.Stop();
  consoles.CancelAll();
  return code;
}

int RunPlainMode(const TServiceHooks& AHooks) {
  if (!AHooks.RunPlain) {
    std::cerr << kNotAssembled << '\n';
    return 1;
  }
  TStopSignals signals;
  return AHooks.RunPlain(signals.Token());
}

}  // namespace tarvox
