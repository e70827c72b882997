#include "uProcessList.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "uAsciiCase.h"

namespace tarvox {
namespace {

// State letter and start time from /proc/<pid>/stat; false when the process is gone.
bool ReadStat(pid_t APid, char& AState, std::uint64_t& AStartTime) {
  std::ifstream file("/proc/" + std::to_string(APid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) return false;
  // The command name in brackets may hold blanks and brackets: fields follow the last ')'.
  auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  // For "42 (a) b) S 1" the last bracket leaves " S 1", so the state is read first.
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  fields >> AState;
  // Field 3 was the state; the start time is field 22.
  for (int index = 4; index < 22 && fields >> field; ++index) {
  }
  // The loop has passed fields 4 to 21, so this reads field 22; a line that ends early gives
  // false.
  return static_cast<bool>(fields >> AStartTime);
}

std::filesystem::path ExecutableOf(pid_t APid) {
  std::error_code error;
  // Fails for kernel threads and for processes the caller may not inspect; the empty path makes
  // FindByName skip them.
  auto path = std::filesystem::read_symlink("/proc/" + std::to_string(APid) + "/exe", error);
  if (error) return {};
  // A program replaced on disk while it runs (an update) still counts as that program.
  std::string text = path.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.size() > kDeleted.size() && text.ends_with(kDeleted)) {
    text.resize(text.size() - kDeleted.size());
  }
  return text;
}

}  // namespace

std::vector<TProcessEntry> TProcessList::FindByName(std::string_view AName, pid_t ASkip) {
  std::vector<TProcessEntry> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() ||
        !std::ranges::all_of(name, [](char AChar) { return AChar >= '0' && AChar <= '9'; })) {
      continue;
    }
    pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ASkip) continue;
    auto executable = ExecutableOf(pid);
    if (executable.empty() || !SameIgnoreCase(executable.filename().string(), AName)) continue;
    TProcessEntry process{pid, 0, executable};
    char state = 0;
    if (!ReadStat(pid, state, process.StartTime) || state == 'Z') continue;
    found.push_back(process);
  }
  return found;
}

bool TProcessList::IsAlive(const TProcessEntry& AEntry) {
  char state = 0;
  std::uint64_t start = 0;
  if (!ReadStat(AEntry.Pid, state, start)) return false;
  // Pid 500 recorded with start 9000 and now showing 12000 is a different process, so the answer
  // is false.
  return state != 'Z' && state != 'X' && start == AEntry.StartTime;
}

int TProcessList::Terminate(const std::vector<TProcessEntry>& AEntries,
                            std::chrono::milliseconds AGrace) {
  int signalled = 0;
  for (const auto& process : AEntries) {
    // Only successful SIGTERMs are counted; the SIGKILLs below leave the number alone.
    if (IsAlive(process) && kill(process.Pid, SIGTERM) == 0) ++signalled;
  }
  auto deadline = std::chrono::steady_clock::now() + AGrace;
  auto anyAlive = [&] { return std::ranges::any_of(AEntries, IsAlive); };
  // Ends as soon as all are gone, so an empty list does not wait.
  while (anyAlive() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const auto& process : AEntries) {
    if (IsAlive(process)) kill(process.Pid, SIGKILL);
  }
  // SIGKILL cannot be refused; give the kernel a moment so the caller sees them gone.
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (anyAlive() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return signalled;
}

int TerminateOtherServerProcesses(const std::filesystem::path& AProgramPath,
                                  std::chrono::milliseconds AGrace) {
  // Only the file name is compared, so a copy running from another folder counts too.
  auto name = AProgramPath.filename().string();
  if (name.empty()) return 0;
  return TProcessList::Terminate(TProcessList::FindByName(name, getpid()), AGrace);
}

int TerminateConsoleProcesses(std::string_view AConsoleName, std::chrono::milliseconds AGrace) {
  return TProcessList::Terminate(TProcessList::FindByName(AConsoleName, getpid()), AGrace);
}

}  // namespace tarvox
