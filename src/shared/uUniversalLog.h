#pragma once
// The diagnostic log: the debugging output (standard error when TARVOX_DEBUG=1), the monthly
// diagnostic file for rare operational warnings, and the in-memory list of recent relay
// diagnostics. Also the local wall clock that every log uses for its lines and dated file names.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvox {

// A moment of local time, broken down.
struct TLocalTime {
  int Year = 1970;
  int Month = 1;  // 1..12
  int Day = 1;    // 1..31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

// The local wall clock of the logs. Tests replace it to cross midnight without waiting.
class TLogClock {
 public:
  TLogClock() = delete;
  static TLocalTime Now();
  // Replaces the clock; an empty function restores the system's local time.
  static void Override(std::function<TLocalTime()> AClock);
};

// Time texts of the log formats.
std::string FormatTimeHhNnSsDdMmYyyy(const TLocalTime& ATime);  // "hh-nn-ss dd-mm-yyyy"
std::string FormatTimeDebugStamp(const TLocalTime& ATime);      // "dd-mm-yyyy_hh:nn:ss:zzz"
std::string FormatTwoDigits(int AValue);                        // "07"
std::string FormatFourDigits(int AValue);                       // "2026"

// The system debugging output: one line to standard error when TARVOX_DEBUG=1, else nothing.
void DebugOutput(std::string_view AText);

// Writes the time stamp, "#T:" and the text to the debugging output; with AWriteToFile also
// appends AText as one line to "<home>/Logs/<program>_yyyy_mm_qxs_log.txt". True when the file
// was written.
bool UniversalLog(std::string_view AText, bool AWriteToFile);

// Recent relay diagnostics in memory, at most 4096 lines; the 4097th line empties the list.
class TMyDebugOutput {
 public:
  static constexpr std::size_t kMaxLines = 4096;

  // With AWriteTimeStamp the line is "dd-mm-yyyy_hh:nn:ss:zzz#: " followed by the text.
  void Log(std::string_view AText, bool AWriteTimeStamp);
  // Appends every collected line to ADestList and empties the list.
  void ReadOutput(std::vector<std::string>& ADestList);

 private:
  std::mutex FLocker;
  std::vector<std::string> FOutputList;
};

}  // namespace tarvox
