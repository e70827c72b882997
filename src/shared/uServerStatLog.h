#pragma once
// The connection statistics log: one CSV line per viewer connection outcome, in
// "<stat>/yyyy/mm/dd-mm-yyyy-internet-id-log.csv" (UTF-8, CRLF, a header line once per file).
// Relay threads only append to memory; a writer thread writes to disk every 5 s.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvox {

// One outcome of a viewer connection, in column order.
struct TMyStatLogRecord {
  std::string ViewerIP;
  std::string HostID;
  std::string HostIP;
  std::string HostVersion;
  std::string ViewerID;
  std::string ViewerVersion;
  std::string Timestamp;  // "hh-nn-ss dd-mm-yyyy"
  std::string Hash5;      // always empty
  std::string Comment;    // "OK" or the reason of the failure
  // Not written: false for a viewer's later line, so that the counters take one outcome per viewer.
  bool CountsAsOutcome = true;
};

inline constexpr const char* kStatLogHeader =
    "ViewerIP;HostID;HostIP;HostVersion;ViewerID;ViewerVersion;Timestamp;H;Comment";

// Writes the text handed over in Data to the day's file. The loop body is RunCycle, so tests
// drive it one cycle at a time (with TLogClock replaced for the day).
class TMyStatLogWorkThread {
 public:
  static constexpr std::uint64_t kCycleMs = 5000;

  explicit TMyStatLogWorkThread(std::filesystem::path ALogPath);
  ~TMyStatLogWorkThread();  // stops the loop (writing what is in Data) and closes the file
  TMyStatLogWorkThread(const TMyStatLogWorkThread&) = delete;
  TMyStatLogWorkThread& operator=(const TMyStatLogWorkThread&) = delete;

  // Called at the start of each cycle to pull lines still waiting elsewhere (the owner's list).
  std::function<void(std::uint64_t ANow)> OnCollect;

  std::mutex& Locker() { return FLocker; }
  std::string& Data() { return FData; }  // guarded by Locker

  // One cycle: collect, write Data to the open file (header first when the file is empty), then
  // switch to the new day's file when the date changed. False when the writer has to end (its
  // folder or file cannot be made); it is then Finished.
  bool RunCycle(std::uint64_t ANow);

  // Runs RunCycle every 5 s on its own thread until Stop; Stop runs a last cycle and joins.
  void Start();
  void Stop();
  bool Finished() const;
  // The file the writer writes to now (empty before the first cycle).
  std::filesystem::path CurrentFileName() const;
  // Today's file name below the base folder.
  std::filesystem::path FileNameFor(int AYear, int AMonth, int ADay) const;

 private:
  bool OpenFile(const std::filesystem::path& AFileName);
  void CloseFile();
  void Loop(std::stop_token AStop);

  const std::filesystem::path FLogPath;
  std::mutex FLocker;
  std::string FData;
  mutable std::mutex FCycleLocker;  // one cycle at a time; guards the file fields
  std::filesystem::path FFileName;
  int FFile = -1;
  std::atomic<bool> FFinished{false};
  std::mutex FWakeLocker;
  std::condition_variable_any FWake;
  std::jthread FThread;
};

class TMyStatLog {
 public:
  static constexpr std::uint64_t kHandOverMs = 5000;
  static constexpr std::size_t kMaxPendingLines = 500000;

  // APath: the base folder (the server uses "<home>/stat"). With ARunWriterThread false the
  // writer is created but its loop is not started; tests then call RunWriterCycle.
  explicit TMyStatLog(std::filesystem::path APath, bool ARunWriterThread = true);
  ~TMyStatLog();  // disables the log, writing every pending line first
  TMyStatLog(const TMyStatLog&) = delete;
  TMyStatLog& operator=(const TMyStatLog&) = delete;

  // On: starts the writer (again, if it had ended). Off: writes pending lines, stops the writer.
  void SetEnable(bool AEnable);
  bool Enable() const;
  // True while a writer exists and has not ended.
  bool Active() const;

  // Adds one line; dropped when no writer is active. Never waits for the disk: the lines are
  // handed to the writer at most every 5 s, and only when its lock is free at that moment.
  void Log(const TMyStatLogRecord& ARecord);
  // Hands every pending line over and writes it now (for a clean stop and for tests).
  void Flush();
  // Runs one writer cycle on the calling thread (tests with ARunWriterThread false).
  bool RunWriterCycle(std::uint64_t ANow);

  std::size_t PendingLineCount() const;
  const std::filesystem::path& Path() const { return FPath; }

  // The CSV line of a record: the nine fields joined by ";". Fields carry peers' text (the
  // Internet-IDs), so each is cut at 256 characters and escaped, its own ";" included, so that
  // a field can neither start a line nor shift the columns after it.
  static std::string FormatLine(const TMyStatLogRecord& ARecord);
  static std::string FormatField(std::string_view AField);

 private:
  void Collect(TMyStatLogWorkThread* AWriter, std::uint64_t ANow);
  static void AppendLines(std::string& ADest, std::vector<std::string>& ALines);

  mutable std::mutex FLocker;
  bool FEnable = false;
  const std::filesystem::path FPath;
  const bool FRunWriterThread;
  std::unique_ptr<TMyStatLogWorkThread> FMyStatLogWorkThread;
  std::uint64_t FLastStoreToDiskTime = 0;
  std::vector<std::string> FLogData;
};

}  // namespace tarvox
