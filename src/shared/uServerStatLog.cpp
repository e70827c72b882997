#include "uServerStatLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "uFileContent.h"
#include "uLogText.h"
#include "uServerCounters.h"
#include "uTickSource.h"
#include "uUniversalLog.h"

namespace tarvox {
namespace {

// A viewer's outcome is counted whether or not the statistics log is on.
void CountOutcome(std::string_view AComment) {
  TRefusal reason{};
  if (RefusalOfComment(AComment, reason)) {
    ServerCounters().Refuse(reason);
  } else {
    ServerCounters().PairsMade.Add();
  }
}

}  // namespace

// ---- writer ----

TMyStatLogWorkThread::TMyStatLogWorkThread(std::filesystem::path ALogPath)
    : FLogPath(std::move(ALogPath)) {}

TMyStatLogWorkThread::~TMyStatLogWorkThread() {
  // The loop uses the file descriptor, so its thread has to be joined before the file is closed.
  Stop();
  CloseFile();
}

std::filesystem::path TMyStatLogWorkThread::FileNameFor(int AYear, int AMonth, int ADay) const {
  // For 7 March 2024 this gives 2024/03/07-03-2024-internet-id-log.csv below the base folder.
  return FLogPath / FormatFourDigits(AYear) / FormatTwoDigits(AMonth) /
         (FormatTwoDigits(ADay) + "-" + FormatTwoDigits(AMonth) + "-" + FormatFourDigits(AYear) +
          "-internet-id-log.csv");
}

std::filesystem::path TMyStatLogWorkThread::CurrentFileName() const {
  std::lock_guard lock(FCycleLocker);
  return FFileName;
}

bool TMyStatLogWorkThread::Finished() const { return FFinished; }

bool TMyStatLogWorkThread::OpenFile(const std::filesystem::path& AFileName) {
  CloseFile();
  std::error_code error;
  std::filesystem::create_directories(AFileName.parent_path(), error);
  if (error && !std::filesystem::is_directory(AFileName.parent_path())) return false;
  // Append mode lets a writer restarted on the same day continue the existing file.
  FFile = ::open(AFileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (FFile < 0) return false;
  FFileName = AFileName;
  return true;
}

void TMyStatLogWorkThread::CloseFile() {
  if (FFile >= 0) ::close(FFile);
  FFile = -1;
}

bool TMyStatLogWorkThread::RunCycle(std::uint64_t ANow) {
  std::lock_guard cycle(FCycleLocker);
  if (FFinished) return false;
  if (FFile < 0) {
    const TLocalTime today = TLogClock::Now();
    if (!OpenFile(FileNameFor(today.Year, today.Month, today.Day))) {
      FFinished = true;
      return false;
    }
  }
  if (OnCollect) OnCollect(ANow);
  std::string buffer;
  {
    std::lock_guard lock(FLocker);
    buffer.swap(FData);
  }
  if (!buffer.empty()) {
    struct stat info {};
    if (::fstat(FFile, &info) == 0 && info.st_size == 0) {
      buffer.insert(0, std::string(kStatLogHeader) + "\r\n");
    }
    if (!WriteAllToFd(FFile, buffer)) {
      ServerCounters().LogWriteFailed(TLogKind::Statistics);
      UniversalLog("Stat log write failed.", false);
    }
  }
  // Lines handed over before the date changed went to the old day's file above.
  const TLocalTime today = TLogClock::Now();
  const auto name = FileNameFor(today.Year, today.Month, today.Day);
  if (name != FFileName && !OpenFile(name)) {
    FFinished = true;
    return false;
  }
  return true;
}

void TMyStatLogWorkThread::Start() {
  if (FThread.joinable()) return;
  FThread = std::jthread([this](std::stop_token AStop) { Loop(AStop); });
}

void TMyStatLogWorkThread::Loop(std::stop_token AStop) {
  while (!AStop.stop_requested()) {
    if (!RunCycle(TTickSource::Now())) return;
    std::unique_lock lock(FWakeLocker);
    // The predicate is never true, so the wait ends only after 5 s or at once when a stop is
    // requested.
    FWake.wait_for(lock, AStop, std::chrono::milliseconds(kCycleMs), [] { return false; });
  }
  RunCycle(TTickSource::Now());  // a clean stop writes what was handed over
}

void TMyStatLogWorkThread::Stop() {
  if (!FThread.joinable()) return;
  FThread.request_stop();
  FThread.join();
}

// ---- the log ----

TMyStatLog::TMyStatLog(std::filesystem::path APath, bool ARunWriterThread)
    : FPath(std::move(APath)), FRunWriterThread(ARunWriterThread) {}

TMyStatLog::~TMyStatLog() { SetEnable(false); }

std::string TMyStatLog::FormatField(std::string_view AField) {
  // Cutting comes first, so the limit applies to the peer's text and cannot split an escape
  // sequence.
  return EscapeLogText(CutPeerText(AField), ";");
}

std::string TMyStatLog::FormatLine(const TMyStatLogRecord& ARecord) {
  std::string line;
  for (const std::string* field : {&ARecord.ViewerIP, &ARecord.HostID, &ARecord.HostIP,
                                   &ARecord.HostVersion, &ARecord.ViewerID, &ARecord.ViewerVersion,
                                   &ARecord.Timestamp, &ARecord.Hash5, &ARecord.Comment}) {
    // Comparing addresses finds the first column, so empty fields keep their separators and a line
    // has eight.
    if (field != &ARecord.ViewerIP) line += ';';
    line += FormatField(*field);
  }
  return line;
}

void TMyStatLog::AppendLines(std::string& ADest, std::vector<std::string>& ALines) {
  for (const auto& line : ALines) {
    ADest += line;
    ADest += "\r\n";
  }
  ALines.clear();
}

bool TMyStatLog::Enable() const {
  std::lock_guard lock(FLocker);
  return FEnable;
}

bool TMyStatLog::Active() const {
  std::lock_guard lock(FLocker);
  return FMyStatLogWorkThread && !FMyStatLogWorkThread->Finished();
}

std::size_t TMyStatLog::PendingLineCount() const {
  std::lock_guard lock(FLocker);
  return FLogData.size();
}

void TMyStatLog::SetEnable(bool AEnable) {
  std::unique_ptr<TMyStatLogWorkThread> old;
  std::vector<std::string> pending;
  {
    std::lock_guard lock(FLocker);
    // Enabling a log that is already on still does something when its writer has ended: that
    // writer is replaced.
    const bool restart = AEnable && FMyStatLogWorkThread && FMyStatLogWorkThread->Finished();
    if (AEnable == FEnable && !restart) return;
    FEnable = AEnable;
    old = std::move(FMyStatLogWorkThread);
    pending.swap(FLogData);
    if (AEnable) {
      auto writer = std::make_unique<TMyStatLogWorkThread>(FPath);
      TMyStatLogWorkThread* raw = writer.get();
      // The writer passes its own pointer so that Collect can tell it from a successor. Once
      // replaced, it gets no more lines.
      writer->OnCollect = [this, raw](std::uint64_t now) { Collect(raw, now); };
      FMyStatLogWorkThread = std::move(writer);
      FLastStoreToDiskTime = TTickSource::Now();
      if (FRunWriterThread) FMyStatLogWorkThread->Start();
    }
  }
  // Outside our lock: the old writer's last cycle may ask for lines (and finds none of ours).
  if (old) {
    {
      std::lock_guard lock(old->Locker());
      AppendLines(old->Data(), pending);
    }
    // Joining under the log lock would deadlock, because the old thread's last cycle takes that
    // lock in Collect.
    old->Stop();
    // Without a thread Stop does nothing, so this cycle is what writes the pending lines.
    old->RunCycle(TTickSource::Now());
  }
}

void TMyStatLog::Log(const TMyStatLogRecord& ARecord) {
  if (ARecord.CountsAsOutcome) CountOutcome(ARecord.Comment);
  std::string line = FormatLine(ARecord);
  bool overflow = false;
  {
    std::lock_guard lock(FLocker);
    if (!FMyStatLogWorkThread || FMyStatLogWorkThread->Finished()) return;
    FLogData.push_back(std::move(line));
    // The line that makes 500001 empties the whole list, itself included, which bounds memory when
    // hand-overs fail to keep up.
    if (FLogData.size() > kMaxPendingLines) {
      FLogData.clear();
      overflow = true;
    }
    const std::uint64_t now = TTickSource::Now();
    if (now - FLastStoreToDiskTime > kHandOverMs) {
      // Relay threads must not wait for the writer. If its lock is taken, the lines and the old
      // time stay, so the next Log call tries again.
      std::unique_lock writer(FMyStatLogWorkThread->Locker(), std::try_to_lock);
      if (writer.owns_lock()) {
        AppendLines(FMyStatLogWorkThread->Data(), FLogData);
        FLastStoreToDiskTime = now;
      }
    }
  }
  if (overflow) UniversalLog("Stat log warning. Clear it.", true);
}

void TMyStatLog::Collect(TMyStatLogWorkThread* AWriter, std::uint64_t ANow) {
  std::lock_guard lock(FLocker);
  // A writer being replaced still runs a last cycle; lines logged since then belong to the new
  // one.
  if (FMyStatLogWorkThread.get() != AWriter || FLogData.empty()) return;
  std::lock_guard writer(AWriter->Locker());
  AppendLines(AWriter->Data(), FLogData);
  FLastStoreToDiskTime = ANow;
}

// The cycle pulls the pending list through OnCollect first, so no separate hand-over is needed.
void TMyStatLog::Flush() { RunWriterCycle(TTickSource::Now()); }

bool TMyStatLog::RunWriterCycle(std::uint64_t ANow) {
  TMyStatLogWorkThread* writer = nullptr;
  {
    // The lock covers only reading the pointer. Keeping it during RunCycle would block this thread
    // on itself in Collect.
    std::lock_guard lock(FLocker);
    writer = FMyStatLogWorkThread.get();
  }
  // The writer lives until SetEnable or the destructor, which callers do not run concurrently.
  return writer && writer->RunCycle(ANow);
}

}  // namespace tarvox
