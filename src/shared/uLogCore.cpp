/*
 * Formats log entries and appends them to a file chosen by the current day. Log checks the global
 * switch, then WriteEntry builds the whole entry, optionally echoes it, and writes it to the file.
 * The switches are atomics and are read without a lock, while FLocker guards the root path and
 * keeps entries from different threads apart.
 */
#include "uLogCore.h"

#include <atomic>
#include <cstdio>
#include <fstream>

#include "uLogText.h"
#include "uProgramPaths.h"
#include "uServerCounters.h"
#include "uUniversalLog.h"

namespace tarvox {
namespace {

std::atomic<bool> gEnabled{false};
std::atomic<bool> gEchoToStderr{false};

// The additional text may span lines: each of its lines is made safe on its own.
std::string AdditionalLines(std::string_view AText) {
  // The limit applies to the whole additional text, not to each line. Splitting has to come before
  // escaping, which would turn the line breaks into visible "\n".
  const std::string cut = CutPeerText(AText, kMaxLogLineChars);
  std::string lines;
  std::string_view rest = cut;
  while (true) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines += EscapeLogText(line) + "\r\n";
    if (end == std::string_view::npos) return lines;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace

TMyLogCore& TMyLogCore::Instance() {
  // Never destroyed, so code that runs during static destruction can still log.
  static TMyLogCore* instance = new TMyLogCore();  // lives until the program ends
  return *instance;
}

void TMyLogCore::InitLogCore(const std::filesystem::path& ARootPath) {
  Instance().SetRootPath(ARootPath);
}

void TMyLogCore::SetEnabled(bool AEnabled) { gEnabled = AEnabled; }
bool TMyLogCore::Enabled() { return gEnabled; }
void TMyLogCore::SetEchoToStderr(bool AEcho) { gEchoToStderr = AEcho; }

std::filesystem::path TMyLogCore::RootPath() {
  std::lock_guard lock(FLocker);
  // Setting an empty root later makes the next call look up the program's folder again.
  if (FRootPath.empty()) FRootPath = TProgramPaths::Home();
  return FRootPath;
}

void TMyLogCore::SetRootPath(const std::filesystem::path& ARootPath) {
  std::lock_guard lock(FLocker);
  FRootPath = ARootPath;
}

bool TMyLogCore::Log(std::string_view AText, std::string_view AdditionalText) {
  if (!gEnabled) return false;
  return Instance().WriteEntry(AText, AdditionalText);
}

bool TMyLogCore::WriteEntry(std::string_view AText, std::string_view AdditionalText) {
  // The clock is read once, so the entry's time and the file's day agree even around midnight.
  const TLocalTime now = TLogClock::Now();
  std::string entry;
  if (AText.empty()) {
    entry = " \r\n";
  } else {
    entry = FormatTimeHhNnSsDdMmYyyy(now) + " T: " + LogLineText(AText) + "\r\n";
    if (!AdditionalText.empty()) entry += AdditionalLines(AdditionalText) + "_____\r\n";
  }
  // Must come before the lock: RootPath takes FLocker itself, and a std::mutex cannot be locked
  // twice by one thread.
  const auto root = RootPath();
  std::lock_guard lock(FLocker);
  if (gEchoToStderr) {
    std::string echo;
    for (char c : entry) {
      if (c != '\r') echo += c;
    }
    std::fwrite(echo.data(), 1, echo.size(), stderr);
  }
  const auto folder = root / "Logs" / FormatFourDigits(now.Year) / FormatTwoDigits(now.Month);
  std::error_code error;
  // The error is not examined here; if the folder is missing, opening the file fails and is
  // reported below.
  std::filesystem::create_directories(folder, error);
  const auto file = folder / ("server_log_" + FormatFourDigits(now.Year) + "-" +
                              FormatTwoDigits(now.Month) + "-" + FormatTwoDigits(now.Day) + ".txt");
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (out) {
    out << entry;
    // Flushing brings a write error, such as a full disk, to light before out is tested.
    out.flush();
  }
  if (!out) {
    ServerCounters().LogWriteFailed(TLogKind::Event);
    DebugOutput("Event log not written: " + file.string());
    return false;
  }
  return true;
}

}  // namespace tarvox
