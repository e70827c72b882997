// The TarvoxService program: the command line and service control come from the platform layer;
// the server itself is the main module, run until SIGTERM or SIGINT asks it to stop.
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <stop_token>

#include "MainDataModule.h"
#include "uLogCore.h"
#include "uOperationsSettings.h"
#include "uProgramPaths.h"
#include "uServiceSettings.h"
#include "uTarvoxService.h"

namespace {

// Starts the server, reports it ready, serves until a stop is asked for, then stops it cleanly.
int RunServer(const std::stop_token& AStop, bool AEchoToStderr,
              const std::function<void()>& AReady) {
  tarvox::TMyLogCore::SetEchoToStderr(AEchoToStderr);
  std::unique_ptr<tarvox::TdmMain> server;
  try {
    server = std::make_unique<tarvox::TdmMain>();
  } catch (const std::exception& error) {
    std::cerr << "The server could not start: " << error.what() << '\n';
    return 1;
  }
  if (AReady) AReady();
  std::mutex lock;
  std::condition_variable_any wake;
  std::unique_lock hold(lock);
  wake.wait(hold, AStop, [] { return false; });
  hold.unlock();
  server.reset();
  return 0;
}

std::vector<std::uint16_t> ServerPorts() {
  tarvox::TMyServiceSettings settings;
  std::vector<std::uint16_t> ports{tarvox::TProgramPaths::FixedRelayPort()};
  for (std::uint16_t port : settings.ConfigSettings.Ports()) ports.push_back(port);
  const auto& security = settings.SecuritySettings;
  if (security.AllowTCPSettings && security.TCPSettingsPort > 0 && security.TCPSettingsPort < 65536)
    ports.push_back(static_cast<std::uint16_t>(security.TCPSettingsPort));
  // The metrics port, when it listens on more than loopback.
  tarvox::TOperationsSettings operations;
  std::string error;
  if (tarvox::TOperationsSettings::Load(tarvox::TProgramPaths::Home(), operations, error) &&
      operations.MetricsReachableFromOutside())
    ports.push_back(operations.MetricsPort);
  return ports;
}

}  // namespace

int main(int argc, char** argv) {
  tarvox::TServiceHooks hooks;
  hooks.RunPlain = [](std::stop_token AStop) { return RunServer(AStop, true, {}); };
  hooks.RunService = [](std::stop_token AStop, const std::function<void()>& AReady) {
    return RunServer(AStop, false, AReady);
  };
  hooks.AutostartAdminModule = [] {
    return tarvox::TMyServiceSettings().SecuritySettings.AutostartAdminModule;
  };
  hooks.ServerPorts = ServerPorts;
  // The plain server (no arguments) runs as any user: its ports are unprivileged and its files
  // lie in its own folder. Installing, starting and stopping the service and changing the
  // firewall need root.
  const bool plainServer = argc <= 1;
  hooks.IsAdministrator = [plainServer] { return plainServer || ::geteuid() == 0; };
  return tarvox::RunTarvoxService(argc, argv, hooks);
}
