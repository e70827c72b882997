#include "uServiceControl.h"

#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "uAtomicFile.h"
#include "uPrivileges.h"
#include "uProgramPaths.h"
#include "uTextTrim.h"

namespace tarvox {
namespace {

// The path as one quoted word of ExecStart: systemd expands "%" specifiers and "$" variables and
// reads C escapes inside quotes, so each is written so that it stands for itself. A control
// character (a line break would start a new unit line) cannot be written: empty result.
std::string QuoteForExecStart(const std::string& APath) {
  std::string quoted = "\"";
  for (char c : APath) {
    // Where char is signed, bytes of UTF-8 text from 0x80 up would be negative and be taken for
    // control characters without this cast.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return {};
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    if (c == '$') quoted += '$';
    quoted += c;
  }
  return quoted + "\"";
}

std::string Trimmed(std::string_view AText) { return std::string(Trim(AText, " \t\r\n")); }

}  // namespace

TServiceControl::TServiceControl(TServiceControlOptions AOptions) : FOptions(std::move(AOptions)) {
  if (FOptions.ProgramPath.empty()) FOptions.ProgramPath = TProgramPaths::ExecutablePath();
  if (FOptions.UnitDir.empty()) {
    const char* dir = std::getenv("TARVOX_SYSTEMD_UNIT_DIR");
    // A variable that is set but empty counts as not set.
    FOptions.UnitDir = (dir && *dir) ? dir : "/etc/systemd/system";
  }
  if (!FOptions.Runner) FOptions.Runner = &TProcessRunner::Default();
}

std::string TServiceControl::UnitText(const std::filesystem::path& AProgramPath) {
  if (!AProgramPath.is_absolute()) return {};
  std::string program = QuoteForExecStart(AProgramPath.string());
  // A quoted path has at least its two quotes, so an empty result can only mean that the path was
  // refused.
  if (program.empty()) return {};
#ifdef TARVOX_HAVE_SYSTEMD
  const char* type = "notify";  // the server reports READY=1 once it listens
#else
  const char* type = "simple";
#endif
  std::string text;
  text += "# " + std::string(kServiceDisplayName) + "\n";
  text += "[Unit]\n";
  text += "Description=" + std::string(kServiceDescription) + "\n";
  text += "Wants=network-online.target\n";
  text += "After=network-online.target\n";
  text += "\n[Service]\n";
  text += "Type=" + std::string(type) + "\n";
  text += "ExecStart=" + program + " -service\n";
  // An exit with code 0 is not restarted, which covers a service that leaves because another
  // server instance already runs.
  text += "Restart=on-failure\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

std::filesystem::path TServiceControl::UnitFilePath() const {
  return FOptions.UnitDir / kServiceUnitName;
}

// Searches PATH itself instead of asking FOptions.Runner, so a substitute runner still needs a
// systemctl on PATH.
bool TServiceControl::HasServiceManager() const { return !FindOnPath("systemctl").empty(); }

TCommandResult TServiceControl::Systemctl(std::initializer_list<std::string_view> AArguments) {
  std::vector<std::string> argv{"systemctl"};
  for (auto argument : AArguments) argv.emplace_back(argument);
  return FOptions.Runner->Run(argv);
}

bool TServiceControl::Step(std::initializer_list<std::string_view> AArguments) {
  auto result = Systemctl(AArguments);
  if (result.Succeeded()) return true;
  std::string command = "systemctl";
  // Appended in place: g++ 12 at -O3 reports a false -Wrestrict overlap on " " + std::string.
  for (auto argument : AArguments) command.append(" ").append(argument);
  FLastError = command + " failed";
  if (auto errors = Trimmed(result.Errors); !errors.empty()) FLastError += ": " + errors;
  return false;
}

bool TServiceControl::IsServiceInstalled() {
  std::error_code error;
  // A file in UnitDir is enough. Otherwise systemd is asked, which also knows units loaded from
  // other directories.
  if (std::filesystem::exists(UnitFilePath(), error)) return true;
  auto result = Systemctl({"show", "--property=LoadState", "--value", kServiceUnitName});
  return result.Succeeded() && Trimmed(result.Output) == "loaded";
}

bool TServiceControl::IsServiceRunning() {
  auto result = Systemctl({"is-active", kServiceUnitName});
  return result.Succeeded() && Trimmed(result.Output) == "active";
}

int TServiceControl::TerminateConsoleProcesses() {
  // The qualifier is needed because the member of the same name hides the free function.
  return tarvox::TerminateConsoleProcesses(FOptions.ConsoleName, FOptions.StopDelay);
}

TServiceResult TServiceControl::UninstallService() {
  FLastError.clear();
  if (!HasServiceManager()) return TServiceResult::NoServiceManager;
  if (!IsServiceInstalled()) return TServiceResult::NotInstalled;
  // Stopped through systemd first: a server killed behind its back would count as a failure and
  // be restarted. What is left (a hung server, one in plain mode) is ended by name.
  Systemctl({"stop", kServiceUnitName});
  TerminateOtherServerProcesses(FOptions.ProgramPath, FOptions.StopDelay);
  // From here on a failure is only remembered in ok, so the unit file is still removed and systemd
  // still reloaded.
  bool ok = Step({"disable", kServiceUnitName});
  std::error_code error;
  // A file that does not exist is no error here, so a unit known only to systemd passes this step.
  std::filesystem::remove(UnitFilePath(), error);
  if (error) {
    FLastError = "cannot remove " + UnitFilePath().string() + ": " + error.message();
    ok = false;
  }
  // Step stands left of "&&" so that the reload runs even when ok is already false.
  ok = Step({"daemon-reload"}) && ok;
  return ok ? TServiceResult::Done : TServiceResult::Failed;
}

TServiceResult TServiceControl::InstallService() {
  FLastError.clear();
  if (!HasServiceManager()) return TServiceResult::NoServiceManager;
  // The result is dropped: NotInstalled is normal on a first install. The error text is cleared
  // again so that it cannot be mistaken for one of this installation.
  UninstallService();
  FLastError.clear();
  std::string text = UnitText(FOptions.ProgramPath);
  if (text.empty()) {
    FLastError = "the program path cannot be used in a unit: " + FOptions.ProgramPath.string();
    return TServiceResult::Failed;
  }
  std::error_code error;
  std::filesystem::create_directories(FOptions.UnitDir, error);
  if (!WriteFileAtomically(UnitFilePath(), text, 0644)) {
    FLastError = "cannot write " + UnitFilePath().string();
    return TServiceResult::Failed;
  }
  if (!Step({"daemon-reload"}) || !Step({"enable", kServiceUnitName})) {
    return TServiceResult::Failed;
  }
  return TServiceResult::Done;
}

TServiceResult TServiceControl::ControlServerService(bool AStart) {
  FLastError.clear();
  if (!HasServiceManager()) return TServiceResult::NoServiceManager;
  EnablePrivilege("SeDebugPrivilege", true);
  if (!IsServiceInstalled()) return TServiceResult::NotInstalled;
  if (AStart)
    return Step({"start", kServiceUnitName}) ? TServiceResult::Done : TServiceResult::Failed;
  // A failed stop does not end the work: the wait and the ending of stray servers still follow,
  // but the result depends on the stop alone.
  bool ok = Step({"stop", kServiceUnitName});
  std::this_thread::sleep_for(FOptions.StopDelay);
  TerminateOtherServerProcesses(FOptions.ProgramPath, FOptions.StopDelay);
  return ok ? TServiceResult::Done : TServiceResult::Failed;
}

}  // namespace tarvox
