/*
 * Writes diagnostic lines to standard error and to a monthly file, and gathers lines in memory
 * until a reader collects them. Time stamps come from a replaceable local clock, which is guarded
 * by its own mutex. File writing and each in-memory list have separate locks, so they do not hold
 * each other up.
 */
#include "uUniversalLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "uLogText.h"
#include "uProgramPaths.h"

namespace tarvox {
namespace {

std::mutex gClockLock;
std::shared_ptr<std::function<TLocalTime()>> gClock;  // guarded by gClockLock

TLocalTime SystemLocalTime() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  TLocalTime time;
  // The C library counts years from 1900 and months from 0.
  time.Year = parts.tm_year + 1900;
  time.Month = parts.tm_mon + 1;
  time.Day = parts.tm_mday;
  time.Hour = parts.tm_hour;
  time.Minute = parts.tm_min;
  time.Second = parts.tm_sec;
  // Taken from the same instant as the seconds, so the two parts belong together.
  time.Millisecond =
      static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return time;
}

// Pads with zeros but never cuts: 7 at width 2 gives "07", and 123 at width 2 stays "123".
std::string Digits(int AValue, int AWidth) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", AWidth, AValue);
  return text;
}

std::mutex gFileLock;  // serialises the monthly diagnostic file

}  // namespace

TLocalTime TLogClock::Now() {
  std::shared_ptr<std::function<TLocalTime()>> clock;
  {
    std::lock_guard lock(gClockLock);
    // The clock is copied under the lock and called outside it, so a replacement running in one
    // thread does not block the others.
    clock = gClock;
  }
  return clock ? (*clock)() : SystemLocalTime();
}

void TLogClock::Override(std::function<TLocalTime()> AClock) {
  std::lock_guard lock(gClockLock);
  if (AClock) {
    gClock = std::make_shared<std::function<TLocalTime()>>(std::move(AClock));
  } else {
    gClock.reset();
  }
}

std::string FormatTwoDigits(int AValue) { return Digits(AValue, 2); }
std::string FormatFourDigits(int AValue) { return Digits(AValue, 4); }

std::string FormatTimeHhNnSsDdMmYyyy(const TLocalTime& ATime) {
  return Digits(ATime.Hour, 2) + "-" + Digits(ATime.Minute, 2) + "-" + Digits(ATime.Second, 2) +
         " " + Digits(ATime.Day, 2) + "-" + Digits(ATime.Month, 2) + "-" + Digits(ATime.Year, 4);
}

std::string FormatTimeDebugStamp(const TLocalTime& ATime) {
  return Digits(ATime.Day, 2) + "-" + Digits(ATime.Month, 2) + "-" + Digits(ATime.Year, 4) + "_" +
         Digits(ATime.Hour, 2) + ":" + Digits(ATime.Minute, 2) + ":" + Digits(ATime.Second, 2) +
         ":" + Digits(ATime.Millisecond, 3);
}

void DebugOutput(std::string_view AText) {
  if (!TProgramPaths::DebugOutputEnabled()) return;
  std::string line = LogLineText(AText);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

bool UniversalLog(std::string_view AText, bool AWriteToFile) {
  const TLocalTime now = TLogClock::Now();
  // Goes out before any file work, so the debugging output has the text even when the file cannot
  // be written.
  DebugOutput(FormatTimeDebugStamp(now) + "#T:" + std::string(AText));
  if (!AWriteToFile) return false;

  std::lock_guard lock(gFileLock);
  std::error_code error;
  const auto folder = TProgramPaths::Home() / "Logs";
  // A failure here is not tested, as it shows when the file fails to open below.
  std::filesystem::create_directories(folder, error);
  std::string program = TProgramPaths::ExecutablePath().stem().string();
  if (program.empty()) program = "TarvoxService";
  const auto file =
      folder / (program + "_" + Digits(now.Year, 4) + "_" + Digits(now.Month, 2) + "_qxs_log.txt");
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!out) return false;
  out << LogLineText(AText) << "\r\n";
  // Flushing before the state is tested lets a failed write show in the result.
  out.flush();
  return static_cast<bool>(out);
}

void TMyDebugOutput::Log(std::string_view AText, bool AWriteTimeStamp) {
  std::string line = AWriteTimeStamp
                         ? FormatTimeDebugStamp(TLogClock::Now()) + "#: " + LogLineText(AText)
                         : LogLineText(AText);
  // The line is built before the lock is taken, so lines of competing threads may be stored
  // slightly out of time order.
  std::lock_guard lock(FLocker);
  FOutputList.push_back(std::move(line));
  // The line that exceeds the limit is dropped along with the rest.
  if (FOutputList.size() > kMaxLines) FOutputList.clear();
}

void TMyDebugOutput::ReadOutput(std::vector<std::string>& ADestList) {
  std::lock_guard lock(FLocker);
  // Moves the strings out; the clear below then removes the emptied shells.
  for (auto& line : FOutputList) ADestList.push_back(std::move(line));
  FOutputList.clear();
}

}  // namespace tarvox
