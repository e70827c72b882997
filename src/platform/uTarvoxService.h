#pragma once
// The entry of the TarvoxService program: the administrator check, the switch table and each
// mode (server in the foreground, service, configuration window, service control, firewall).
// The server itself comes in through TServiceHooks, so this library needs nothing of it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "uProcessList.h"
#include "uProcessRunner.h"

namespace tarvox {

struct TServiceHooks {
  // --- The server, filled in by the program's main. ---
  // Plain mode: runs the server until AStop is requested (SIGTERM, SIGINT); the exit code.
  std::function<int(std::stop_token AStop)> RunPlain;
  // Service mode: the same, and AReady is called once the server listens ("Server started.").
  std::function<int(std::stop_token AStop, const std::function<void()>& AReady)> RunService;
  // SecuritySettings.AutostartAdminModule, read afresh from the stored settings at each call.
  std::function<bool()> AutostartAdminModule;
  // The TCP ports the firewall command opens (the fixed relay port, PortList, the
  // administration port when it is on). Empty hook: the fixed relay port and 5655.
  std::function<std::vector<std::uint16_t>()> ServerPorts;

  // --- Seams of the platform; the defaults are what production uses. ---
  std::function<bool()> IsAdministrator;  // empty: effective uid 0
  std::filesystem::path ProgramPath;      // empty: the running executable
  // Replaces the process by AArgv (execv); returns only when that failed. Empty: execv.
  std::function<int(const std::vector<std::string>& AArgv)> ExecProgram;
  std::string ConsoleName = std::string(kConsoleProgramName);
  std::chrono::milliseconds StopDelay{3000};          // stop: wait before stray servers end
  std::chrono::milliseconds ConsoleStartDelay{5000};  // logon: wait before the console starts
  std::chrono::milliseconds LogonPollInterval{2000};  // how often logons are looked for
  ICommandRunner* Runner = nullptr;                   // nullptr: the real runner
};

// The hooks' program path and runner with their defaults applied.
std::filesystem::path ServerProgramPath(const TServiceHooks& AHooks);
ICommandRunner& ServerRunner(const TServiceHooks& AHooks);

// Runs TarvoxService with its command line; returns the process's exit code.
int RunTarvoxService(int argc, char** argv, const TServiceHooks& AHooks);

}  // namespace tarvox
