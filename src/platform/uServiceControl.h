#pragma once
// Registration and control of the server as a systemd service: the unit "tarvox-id.service",
// written by -install, run as "<program> -service", started and stopped through systemctl.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "uProcessList.h"
#include "uProcessRunner.h"

namespace tarvox {

inline constexpr std::string_view kServiceUnitName = "tarvox-id.service";
inline constexpr std::string_view kServiceDisplayName = "Quorvex - Tarvox ID Server";
inline constexpr std::string_view kServiceDescription = "Corporate Internet-ID server for Quorvex.";

struct TServiceControlOptions {
  std::filesystem::path ProgramPath;  // the server program; empty: the running executable
  std::filesystem::path UnitDir;      // empty: $TARVOX_SYSTEMD_UNIT_DIR, else /etc/systemd/system
  std::string ConsoleName = std::string(kConsoleProgramName);
  // Wait after the stop request before stray servers are ended, and the grace they get between
  // SIGTERM and SIGKILL.
  std::chrono::milliseconds StopDelay{3000};
  ICommandRunner* Runner = nullptr;  // nullptr: the real runner
};

enum class TServiceResult {
  Done,
  NoServiceManager,  // systemctl is not on PATH
  NotInstalled,      // the unit is not known
  Failed             // a step failed; LastError() says which
};

class TServiceControl {
 public:
  explicit TServiceControl(TServiceControlOptions AOptions = {});

  // The unit text for AProgramPath; empty when the path cannot be written into a unit safely.
  static std::string UnitText(const std::filesystem::path& AProgramPath);
  std::filesystem::path UnitFilePath() const;
  const std::filesystem::path& ProgramPath() const { return FOptions.ProgramPath; }

  bool HasServiceManager() const;
  // Removes an existing registration (stopping the service and ending every server process
  // first), writes the unit, reloads systemd and enables the unit. The service is not started.
  TServiceResult InstallService();
  // Stops the service, ends every other server process, disables and deletes the unit.
  TServiceResult UninstallService();
  // Starts the service; or stops it, waits StopDelay and ends stray server processes.
  TServiceResult ControlServerService(bool AStart);
  // Ends the consoles of all sessions (the first step of -stop).
  int TerminateConsoleProcesses();
  bool IsServiceInstalled();
  bool IsServiceRunning();
  const std::string& LastError() const { return FLastError; }

 private:
  TCommandResult Systemctl(std::initializer_list<std::string_view> AArguments);
  bool Step(std::initializer_list<std::string_view> AArguments);

  TServiceControlOptions FOptions;
  std::string FLastError;
};

}  // namespace tarvox
