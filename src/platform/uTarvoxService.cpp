/*
 * Turns the server program's command line into one action and an exit code. RunTarvoxService
 * answers help and version requests, then demands administrator rights, then picks one switch and
 * hands over to service control, the firewall, the configuration window, service mode or plain
 * mode. Program path and command runner come from TServiceHooks, with the running executable and
 * the real runner as defaults, so the handlers can also work with substitutes.
 */
#include "uTarvoxService.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "Firewall.h"
#include "ZelmUtils.h"
#include "uCommandLine.h"
#include "uInstanceLock.h"
#include "uPrivileges.h"
#include "uProgramPaths.h"
#include "uQXSProtocol.h"
#include "uServiceControl.h"
#include "uServiceMain.h"

namespace tarvox {
namespace {

constexpr std::string_view kConfigProgramName = "TarvoxConfig";

// Returns only when execv fails, and then gives errno; on success the new program replaces this
// process. execv does not search PATH, so AArgv[0] must be the path of the file itself.
int DefaultExec(const std::vector<std::string>& AArgv) {
  std::vector<char*> pointers;
  for (const auto& arg : AArgv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  execv(pointers[0], pointers.data());
  return errno;
}

// Plain mode while a server runs: the program again with "/config", as a process of its own.
int OpenConfigWindowInstead(const TServiceHooks& AHooks) {
  auto program = ServerProgramPath(AHooks);
  // Exit code 0 means that the new process was started; whether its window opens is not awaited.
  if (ServerRunner(AHooks).Spawn({program.string(), "/config"})) return 0;
  std::cerr << "A server runs already, and the configuration window could not be started.\n";
  return 1;
}

// -config: the window is the program TarvoxConfig beside this one, run with the same arguments.
// The window's instance lock is taken here and handed on across exec.
int RunConfigMode(const std::vector<std::string>& AArguments, const TServiceHooks& AHooks) {
  TInstanceLock lock;
  if (!lock.TryAcquire(kConfigInstanceEvent)) {
    std::cerr << "Config window already exists.\n";
    return 1;
  }
  auto window = ServerProgramPath(AHooks).parent_path() / kConfigProgramName;
  // Checked before the exec so that a missing window program gets a message of its own.
  if (access(window.c_str(), X_OK) != 0) {
    std::cerr << "The configuration window is not installed (" << window.string()
              << " is missing).\n";
    return 1;
  }
  std::vector<std::string> argv{window.string()};
  argv.insert(argv.end(), AArguments.begin(), AArguments.end());
  if (lock.Held()) {
    lock.KeepAcrossExec();
    // exec keeps the environment, so the new program can read from this variable which descriptor
    // holds the lock.
    setenv(kConfigLockFdVariable, std::to_string(lock.Descriptor()).c_str(), 1);
  }
  // A successful exec does not come back, so whatever is returned here is treated as an error
  // number, also when it comes from the hook.
  int error = AHooks.ExecProgram ? AHooks.ExecProgram(argv) : DefaultExec(argv);
  // The exec failed and nobody takes over the descriptor, so the variable is withdrawn again.
  unsetenv(kConfigLockFdVariable);
  std::cerr << "Cannot start " << window.string() << ": " << std::strerror(error) << '\n';
  return 1;
}

TServiceControl MakeServiceControl(const TServiceHooks& AHooks) {
  TServiceControlOptions options;
  options.ProgramPath = ServerProgramPath(AHooks);
  options.ConsoleName = AHooks.ConsoleName;
  options.StopDelay = AHooks.StopDelay;
  // Only a pointer is kept: a runner supplied through the hooks must outlive the returned control
  // object.
  options.Runner = &ServerRunner(AHooks);
  return TServiceControl(std::move(options));
}

// Tells the operator how a service-control command ended; the exit code.
int Report(TServiceResult AResult, TServiceControl& AControl, const std::string& ADone,
           bool ANotInstalledIsError) {
  switch (AResult) {
    case TServiceResult::Done:
      std::cout << ADone << '\n';
      return 0;
    case TServiceResult::NoServiceManager:
      std::cerr << "systemctl was not found: this machine has no systemd to run the service.\n";
      return 1;
    case TServiceResult::NotInstalled:
      std::cerr << "The service " << kServiceUnitName << " is not installed.\n";
      // Uninstalling passes false, since a missing service is already the wanted state and gives
      // 0; starting and stopping pass true and give 1.
      return ANotInstalledIsError ? 1 : 0;
    case TServiceResult::Failed:
      std::cerr << AControl.LastError() << '\n';
      return 1;
  }
  // The switch covers the named results; this return serves a value outside them.
  return 1;
}

// Uninstalling takes back what -firewall opened; nothing to take back is no error.
int CloseFirewall(const TServiceHooks& AHooks) {
  std::string error;
  switch (TMyFirewall::RemoveIntegration(kFirewallCaption, ServerRunner(AHooks), &error)) {
    case TFirewallResult::Done:
      std::cout << "Firewall rule \"" << kFirewallCaption << "\" is removed.\n";
      return 0;
    case TFirewallResult::Failed:
      std::cerr << error << '\n';
      return 1;
    // The other results mean that there was no rule to remove, which leaves the exit code of the
    // uninstall as it is.
    default:
      return 0;
  }
}

int RunServiceCommand(TServiceSwitch ASwitch, const TServiceHooks& AHooks) {
  auto control = MakeServiceControl(AHooks);
  const std::string unit(kServiceUnitName);
  switch (ASwitch) {
    case TServiceSwitch::Install:
      return Report(control.InstallService(), control,
                    "The service " + unit + " is installed and enabled (not started).", true);
    case TServiceSwitch::Uninstall: {
      int code = Report(control.UninstallService(), control, "The service " + unit + " is removed.",
                        false);
      // The firewall rule is taken back even when the uninstall failed, and the worse code wins: 1
      // from the service and 0 from the firewall give 1.
      return std::max(code, CloseFirewall(AHooks));
    }
    case TServiceSwitch::Start:
      return Report(control.ControlServerService(true), control,
                    "The service " + unit + " is started.", true);
    // RunTarvoxService passes only four switches to this function, so Stop is the one that arrives
    // here.
    default:
      // stop: the consoles of all sessions first, then the service and any stray server.
      control.TerminateConsoleProcesses();
      return Report(control.ControlServerService(false), control,
                    "The service " + unit + " is stopped.", true);
  }
}

// The ports in the order given, each once (a port list may repeat the fixed relay port).
std::string PortList(const std::vector<std::uint16_t>& APorts) {
  std::string text;
  for (auto at = APorts.begin(); at != APorts.end(); ++at) {
    // The search covers only the entries before this one; finding the port there means that it is
    // already in the text. For 8080, 5655, 8080 the third entry is found at the first place and
    // skipped, which gives "8080, 5655".
    if (std::find(APorts.begin(), at, *at) != at) continue;
    text += (text.empty() ? "" : ", ") + std::to_string(*at);
  }
  return text;
}

int RunFirewallCommand(const TServiceHooks& AHooks) {
  std::vector<std::uint16_t> ports =
      AHooks.ServerPorts ? AHooks.ServerPorts()
                         : std::vector<std::uint16_t>{TProgramPaths::FixedRelayPort(), 5655};
  auto& runner = ServerRunner(AHooks);
  std::string error;
  auto result =
      TMyFirewall::IntegrateFirewall(ServerProgramPath(AHooks), kFirewallCaption,
                                     kFirewallDescription, true, false, ports, runner, &error);
  switch (result) {
    case TFirewallResult::Done:
      std::cout << "Firewall rule \"" << kFirewallCaption << "\" accepts TCP ports "
                << PortList(ports) << " (table " << TMyFirewall::kFamily << ' '
                << TMyFirewall::kTable << ").\n";
      for (const auto& chain : TMyFirewall::DroppingInputChains(runner)) {
        std::cout << "The input chain " << chain << " drops by default: it holds the rule too.\n";
      }
      return 0;
    case TFirewallResult::NoFirewallTool:
      std::cerr << "nft was not found: nftables is not installed, the firewall was not changed.\n";
      return 1;
    case TFirewallResult::NotActive:
      // Reported as success, unlike a missing nft: without an input chain there is nothing to
      // which the rule would have to be added.
      std::cout << "No firewall is active (no nftables input chain): nothing was changed.\n";
      return 0;
    case TFirewallResult::Failed:
      std::cerr << error << '\n';
      return 1;
  }
  return 1;
}

}  // namespace

// The folder of this path is also where the configuration window and the admin console are looked
// for, so a path set in the hooks moves them as well.
std::filesystem::path ServerProgramPath(const TServiceHooks& AHooks) {
  return AHooks.ProgramPath.empty() ? TProgramPaths::ExecutablePath() : AHooks.ProgramPath;
}

// Returns a reference in both cases: to the caller's runner, or to the static one that lives until
// the program ends.
ICommandRunner& ServerRunner(const TServiceHooks& AHooks) {
  return AHooks.Runner ? *AHooks.Runner : TProcessRunner::Default();
}

int RunTarvoxService(int argc, char** argv, const TServiceHooks& AHooks) {
  // The program name is left out: argc 3 gives two arguments. With argc 0 both ends are argv
  // itself and the list is empty.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  constexpr std::string_view kProgram = "TarvoxService";
  // Handled before the check for administrator rights, so help and version work for any user.
  switch (FindInfoRequest(arguments)) {
    case TInfoRequest::Help:
      std::cout << UsageText(kProgram);
      return 0;
    case TInfoRequest::Version:
      std::cout << kProgram << ' ' << kTextVersion << '\n';
      return 0;
    case TInfoRequest::None:
      break;
  }
  bool admin = AHooks.IsAdministrator ? AHooks.IsAdministrator() : TImpersonateUtils::IsAdmin();
  if (!admin) {
    std::cerr << "Administrator rights required.\n";
    return 1;
  }
  const TServiceSwitch which = FindServiceSwitch(arguments);
  switch (which) {
    case TServiceSwitch::None: {
      // The lock object lives in this block, so the lock is held until RunPlainMode has returned.
      TInstanceLock instance;
      if (!instance.TryAcquire(kServerInstanceEvent)) return OpenConfigWindowInstead(AHooks);
      return RunPlainMode(AHooks);
    }
    case TServiceSwitch::Config:
      return RunConfigMode(arguments, AHooks);
    case TServiceSwitch::Install:
    case TServiceSwitch::Uninstall:
    case TServiceSwitch::Start:
    case TServiceSwitch::Stop:
      return RunServiceCommand(which, AHooks);
    case TServiceSwitch::Firewall:
      return RunFirewallCommand(AHooks);
    case TServiceSwitch::Service:
      // No lock is taken here because RunServiceMode acquires the same one itself and leaves with
      // 0 if it is taken.
      return RunServiceMode(AHooks);
    case TServiceSwitch::Unknown:
      // The message and the usage text both go to standard error, whereas requested help goes to
      // standard output.
      std::cerr << UnknownSwitchText(kProgram, arguments) << UsageText(kProgram);
      return kUsageErrorExitCode;
  }
  return 0;
}

}  // namespace tarvox
