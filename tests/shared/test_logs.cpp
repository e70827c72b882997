// The event log, the connection statistics log and the diagnostic log, with the wall clock and
// the tick source replaced so that days change and hand-overs happen on the test's word.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "TestSupport.h"
#include "uLogCore.h"
#include "uProgramPaths.h"
#include "uServerStatLog.h"
#include "uTickSource.h"
#include "uUniversalLog.h"

namespace tarvox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t Count(const std::string& AText, const std::string& APart) {
  std::size_t count = 0;
  for (auto at = AText.find(APart); at != std::string::npos; at = AText.find(APart, at + 1)) {
    ++count;
  }
  return count;
}

// A temporary home, a settable wall clock and a manual tick source.
class LogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDay(2026, 3, 5);
    TLogClock::Override([this] {
      std::lock_guard lock(FTimeLock);
      return FTime;
    });
  }
  void TearDown() override {
    TLogClock::Override({});
    TMyLogCore::SetEnabled(false);
    TMyLogCore::InitLogCore({});
  }
  void SetDay(int AYear, int AMonth, int ADay, int AHour = 7, int AMinute = 8, int ASecond = 9) {
    std::lock_guard lock(FTimeLock);
    FTime = TLocalTime{AYear, AMonth, ADay, AHour, AMinute, ASecond, 42};
  }
  TMyStatLogRecord Record(const std::string& AComment) {
    return {"10.0.0.1", "123456789",           "10.0.0.2", "69110", "987654321",
            "69110",    "07-08-09 05-03-2026", "",         AComment};
  }

  TTempFolder FFolder{"tarvox-logs"};
  const fs::path FHome = FFolder.Path();
  TScopedEnv FHomeEnv{"TARVOX_HOME", FHome.string()};
  std::mutex FTimeLock;
  TLocalTime FTime;
  TManualTickSource FTicks;
};

// ---- event and error log ----

TEST_F(LogsTest, EventLogEntriesHaveTheirExactForm) {
  TMyLogCore::InitLogCore(FHome);
  TMyLogCore::SetEnabled(true);
  EXPECT_TRUE(TMyLogCore::Log("Server starting."));
  EXPECT_TRUE(TMyLogCore::Log("", "ignored when the text is empty"));
  EXPECT_TRUE(TMyLogCore::Log("Access violation (EAccessViolation)", "at 0x1234\r\nin Relay"));
  const fs::path file = FHome / "Logs" / "2026" / "03" / "server_log_2026-03-05.txt";
  EXPECT_EQ(FileText(file),
            "07-08-09 05-03-2026 T: Server starting.\r\n"
            " \r\n"
            "07-08-09 05-03-2026 T: Access violation (EAccessViolation)\r\n"
            "at 0x1234\r\nin Relay\r\n"
            "_____\r\n");
  // The next day writes the next day's file, in its own month folder.
  SetDay(2026, 4, 1, 0, 0, 1);
  TMyLogCore::Log("Server started.");
  EXPECT_EQ(FileText(FHome / "Logs" / "2026" / "04" / "server_log_2026-04-01.txt"),
            "00-00-01 01-04-2026 T: Server started.\r\n");
}

// Text from peers reaches the log inside exception messages; its line breaks, even those that
// came as XML character references and were decoded by the parser, never start a line.
TEST_F(LogsTest, EventLogEntryStaysOneLineWhateverItsTextHolds) {
  TMyLogCore::InitLogCore(FHome);
  TMyLogCore::SetEnabled(true);
  EXPECT_TRUE(TMyLogCore::Log("'1\r\n07-08-09 05-03-2026 T: forged' is not a valid integer",
                              "Thread: relay\r\nsecond\x1b line"));
  EXPECT_TRUE(TMyLogCore::Log(std::string(1 << 20, 'x') + "\n"));
  const std::string log = FileText(FHome / "Logs" / "2026" / "03" / "server_log_2026-03-05.txt");
  EXPECT_EQ(
      log.substr(0, log.find("xxx")),
      "07-08-09 05-03-2026 T: '1\\r\\n07-08-09 05-03-2026 T: forged' is not a valid integer\r\n"
      "Thread: relay\r\nsecond\\x1B line\r\n"
      "_____\r\n"
      "07-08-09 05-03-2026 T: ");
  EXPECT_EQ(Count(log, "\r\n"), 5u);
  EXPECT_LT(log.size(), 2000u);  // a 1 MiB text is cut, not written
}

TEST_F(LogsTest, EventLogIsSilentWhenOffAndSurvivesAnUnwritableFolder) {
  TMyLogCore::InitLogCore(FHome);
  EXPECT_FALSE(TMyLogCore::Log("not written"));
  EXPECT_FALSE(fs::exists(FHome / "Logs"));
  // "Logs" is a file: the entry cannot be written, and the caller carries on.
  std::ofstream(FHome / "Logs") << "in the way";
  TMyLogCore::SetEnabled(true);
  EXPECT_FALSE(TMyLogCore::Log("cannot be written"));
}

TEST_F(LogsTest, EventLogRootDefaultsToTheProgramFolder) {
  TMyLogCore::InitLogCore({});
  EXPECT_EQ(TMyLogCore::Instance().RootPath(), TProgramPaths::Home());
}

// ---- statistics: the writer ----

TEST_F(LogsTest, StatFileGetsItsHeaderOncePerFileAlsoAfterARestart) {
  const fs::path file = FHome / "stat" / "2026" / "03" / "05-03-2026-internet-id-log.csv";
  const std::string header = std::string(kStatLogHeader) + "\r\n";
  {
    TMyStatLogWorkThread writer(FHome / "stat");
    ASSERT_TRUE(writer.RunCycle(0));  // opens the day's file; nothing to write yet
    EXPECT_EQ(writer.CurrentFileName(), file);
    EXPECT_EQ(FileText(file), "");
    writer.Data() = "a;b\r\n";
    ASSERT_TRUE(writer.RunCycle(0));
    writer.Data() = "c;d\r\n";
    ASSERT_TRUE(writer.RunCycle(0));
  }
  TMyStatLogWorkThread restarted(FHome / "stat");
  restarted.Data() = "e;f\r\n";
  ASSERT_TRUE(restarted.RunCycle(0));
  EXPECT_EQ(FileText(file), header + "a;b\r\nc;d\r\ne;f\r\n");
}

TEST_F(LogsTest, StatWriterSwitchesFilesAtMidnight) {
  const fs::path old_file = FHome / "stat" / "2026" / "12" / "31-12-2026-internet-id-log.csv";
  const fs::path new_file = FHome / "stat" / "2027" / "01" / "01-01-2027-internet-id-log.csv";
  const std::string header = std::string(kStatLogHeader) + "\r\n";
  SetDay(2026, 12, 31, 23, 59, 58);
  TMyStatLogWorkThread writer(FHome / "stat");
  writer.Data() = "before;midnight\r\n";
  ASSERT_TRUE(writer.RunCycle(0));
  // Handed over before the writer noticed the new day: still the old day's file.
  writer.Data() = "handed;over;late\r\n";
  SetDay(2027, 1, 1, 0, 0, 2);
  ASSERT_TRUE(writer.RunCycle(5000));
  EXPECT_EQ(writer.CurrentFileName(), new_file);
  writer.Data() = "new;day\r\n";
  ASSERT_TRUE(writer.RunCycle(10000));
  EXPECT_EQ(FileText(old_file), header + "before;midnight\r\nhanded;over;late\r\n");
  EXPECT_EQ(FileText(new_file), header + "new;day\r\n");
}

TEST_F(LogsTest, StatWriterEndsWhenItsFolderCannotBeMade) {
  std::ofstream(FHome / "stat") << "a file where the folder belongs";
  TMyStatLogWorkThread writer(FHome / "stat");
  EXPECT_FALSE(writer.RunCycle(0));
  EXPECT_TRUE(writer.Finished());
}

// ---- statistics: the log ----

TEST_F(LogsTest, StatLinesAreHandedOverAtMostEveryFiveSeconds) {
  TMyStatLog log(FHome / "stat", false);
  log.SetEnable(true);
  ASSERT_TRUE(log.Active());
  log.Log(Record("OK"));
  EXPECT_EQ(log.PendingLineCount(), 1u);  // within 5 s of the last hand-over: kept in memory
  FTicks.Advance(5001);
  log.Log(Record("E: Host not found 1"));
  EXPECT_EQ(log.PendingLineCount(), 0u);  // both lines handed to the writer
  log.Log(Record("OK"));
  EXPECT_EQ(log.PendingLineCount(), 1u);

  // The writer's cycle also takes the pending line, without any further Log call.
  ASSERT_TRUE(log.RunWriterCycle(FTicks.Now()));
  EXPECT_EQ(log.PendingLineCount(), 0u);
  const fs::path file = FHome / "stat" / "2026" / "03" / "05-03-2026-internet-id-log.csv";
  EXPECT_EQ(FileText(file),
            std::string(kStatLogHeader) + "\r\n" +
                "10.0.0.1;123456789;10.0.0.2;69110;987654321;69110;07-08-09 05-03-2026;;OK\r\n"
                "10.0.0.1;123456789;10.0.0.2;69110;987654321;69110;07-08-09 05-03-2026;;E: Host "
                "not found 1\r\n"
                "10.0.0.1;123456789;10.0.0.2;69110;987654321;69110;07-08-09 05-03-2026;;OK\r\n");
}

TEST_F(LogsTest, StatLogWhileDisabledLeavesNoTraceAndIsNotReplayed) {
  TMyStatLog log(FHome / "stat", false);
  log.Log(Record("lost"));
  EXPECT_EQ(log.PendingLineCount(), 0u);
  log.SetEnable(true);
  log.Log(Record("kept"));
  log.Flush();
  const std::string text =
      FileText(FHome / "stat" / "2026" / "03" / "05-03-2026-internet-id-log.csv");
  EXPECT_EQ(Count(text, "lost"), 0u);
  EXPECT_EQ(Count(text, "kept"), 1u);
}

TEST_F(LogsTest, DisablingAndDestroyingWritePendingLines) {
  const fs::path file = FHome / "stat" / "2026" / "03" / "05-03-2026-internet-id-log.csv";
  {
    TMyStatLog log(FHome / "stat", false);
    log.SetEnable(true);
    log.Log(Record("first"));
    log.SetEnable(false);
    EXPECT_FALSE(log.Active());
    EXPECT_EQ(Count(FileText(file), "first"), 1u);
    log.SetEnable(true);
    log.Log(Record("second"));
  }
  EXPECT_EQ(Count(FileText(file), "second"), 1u);
  EXPECT_EQ(Count(FileText(file), "ViewerIP;"), 1u);
}

TEST_F(LogsTest, StatLogDropsLinesPastItsBoundWithAWarning) {
  TMyStatLog log(FHome / "stat", false);
  log.SetEnable(true);
  for (std::size_t i = 0; i < TMyStatLog::kMaxPendingLines; ++i) log.Log(Record("x"));
  EXPECT_EQ(log.PendingLineCount(), TMyStatLog::kMaxPendingLines);
  log.Log(Record("one too many"));
  EXPECT_EQ(log.PendingLineCount(), 0u);
  std::string program = TProgramPaths::ExecutablePath().stem().string();
  EXPECT_EQ(FileText(FHome / "Logs" / (program + "_2026_03_qxs_log.txt")),
            "Stat log warning. Clear it.\r\n");
}

TEST_F(LogsTest, StatLogWithAFailedWriterDropsLinesUntilEnabledAgain) {
  std::ofstream(FHome / "stat") << "in the way";
  TMyStatLog log(FHome / "stat", false);
  log.SetEnable(true);
  EXPECT_FALSE(log.RunWriterCycle(0));
  EXPECT_FALSE(log.Active());
  log.Log(Record("dropped"));
  EXPECT_EQ(log.PendingLineCount(), 0u);
  fs::remove(FHome / "stat");
  log.SetEnable(true);
  EXPECT_TRUE(log.RunWriterCycle(0));
  EXPECT_TRUE(log.Active());
}

// The real writer thread: a lone line reaches the file within about 5 s with nothing after it.
TEST_F(LogsTest, SLOW_LoneStatLineReachesTheFileWithinFiveSeconds) {
  TLogClock::Override({});
  TMyStatLog log(FHome / "stat");
  log.SetEnable(true);
  std::this_thread::sleep_for(200ms);  // the writer's first cycle has passed
  log.Log(Record("lone"));
  const auto deadline = std::chrono::steady_clock::now() + 7s;
  bool found = false;
  while (!found && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    for (const auto& entry : fs::recursive_directory_iterator(FHome / "stat")) {
      if (entry.is_regular_file() && Count(FileText(entry.path()), "lone") == 1) found = true;
    }
  }
  EXPECT_TRUE(found);
}

// ---- diagnostic log ----

// The Internet-IDs of a CSV line are the peers' own words: a line break or a ";" in them must
// neither start a line nor shift the columns, and a long one is cut.
TEST_F(LogsTest, StatLineKeepsNineColumnsWhateverThePeersSent) {
  TMyStatLogRecord record = Record("OK");
  record.HostID = "1;2\r\n10.6.6.6;999;10.6.6.7;1;2;3;07-08-09 05-03-2026;;OK";
  record.ViewerID = std::string(100000, '7');
  const std::string line = TMyStatLog::FormatLine(record);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_EQ(Count(line, ";"), 8u) << line;
  const std::string start = "10.0.0.1;1\\x3B2\\r\\n10.6.6.6\\x3B999\\x3B10.6.6.7\\x3B1";
  EXPECT_EQ(line.substr(0, start.size()), start);
  EXPECT_NE(line.find(";" + std::string(256, '7') + "...;69110;"), std::string::npos);
  // What the relay writes itself is unchanged.
  EXPECT_EQ(TMyStatLog::FormatLine(Record("E: Host not found 1")),
            "10.0.0.1;123456789;10.0.0.2;69110;987654321;69110;07-08-09 05-03-2026;;"
            "E: Host not found 1");
}

TEST_F(LogsTest, UniversalLogWritesTheMonthlyFileOnlyWhenAsked) {
  EXPECT_FALSE(UniversalLog("only to the debugging output", false));
  EXPECT_FALSE(fs::exists(FHome / "Logs"));
  EXPECT_TRUE(UniversalLog("Error #16 @5", true));
  SetDay(2026, 3, 31);
  EXPECT_TRUE(UniversalLog("second", true));
  std::string program = TProgramPaths::ExecutablePath().stem().string();
  EXPECT_TRUE(UniversalLog("host name\r\nforged", true));
  EXPECT_EQ(FileText(FHome / "Logs" / (program + "_2026_03_qxs_log.txt")),
            "Error #16 @5\r\nsecond\r\nhost name\\r\\nforged\r\n");
}

TEST_F(LogsTest, DebugOutputKeepsAtMost4096Lines) {
  TMyDebugOutput output;
  output.Log("stamped", true);
  for (int i = 1; i < 4096; ++i) output.Log("line " + std::to_string(i), false);
  std::vector<std::string> lines;
  output.ReadOutput(lines);
  ASSERT_EQ(lines.size(), 4096u);
  EXPECT_EQ(lines[0], "05-03-2026_07:08:09:042#: stamped");
  EXPECT_EQ(lines[4095], "line 4095");
  output.ReadOutput(lines);  // emptied by the first read
  EXPECT_EQ(lines.size(), 4096u);

  for (int i = 0; i < 4097; ++i) output.Log("x", false);
  std::vector<std::string> after;
  output.ReadOutput(after);
  EXPECT_TRUE(after.empty());  // the 4097th line emptied the list
}

TEST(LogTimeTexts, Formats) {
  const TLocalTime time{2026, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(FormatTimeHhNnSsDdMmYyyy(time), "03-04-05 02-01-2026");
  EXPECT_EQ(FormatTimeDebugStamp(time), "02-01-2026_03:04:05:006");
}

}  // namespace
}  // namespace tarvox
