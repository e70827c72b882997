// Instance marks on lock files, and the process scan by program name.
#include <gtest/gtest.h>

#include <thread>

#include "PlatformTestSupport.h"
#include "uInstanceLock.h"
#include "uProcessList.h"

namespace tarvox {
namespace {

using namespace tarvox::testing;

// Checks that an event name's lock file has one holder at a time, and that processes are found and
// ended by program name. The fixture points TARVOX_RUN_DIR into a fresh temporary folder, so these
// locks stay apart from those of a real installation. The lock tests play holder, probe and child
// process against each other through that folder. The process tests start throw-away programs and
// pass the entries from FindByName on to Terminate and IsAlive.
class InstanceLock : public ::testing::Test {
 protected:
  InstanceLock() : FRunDir("TARVOX_RUN_DIR", (FTemp / "run").string()) {}
  TTempFolder FTemp;
  TEnvOverride FRunDir;
};

TEST_F(InstanceLock, EventNamesMapToLockFilesInTheRunFolder) {
  const fs::path run = FTemp / "run";
  TEnvOverride session("XDG_SESSION_ID", "7");
  TEnvOverride runtime("XDG_RUNTIME_DIR", "");
  const std::string tag = "u" + std::to_string(geteuid()) + "-s7";
  const std::vector<std::pair<std::string, fs::path>> cases = {
      {"Global\\VarnholtTarvoxIdService", run / "VarnholtTarvoxIdService.lock"},
      {"Local\\VarnholtTarvoxIdAdminLocal", run / ("VarnholtTarvoxIdAdminLocal-" + tag + ".lock")},
      {"Local\\..", ""},
      {"Plain", run / "Plain.lock"},
      {"Global\\..", ""},
      {"Global\\a/../../etc/x", ""},
      {"Global\\", ""},
  };
  for (const auto& [name, path] : cases) {
    EXPECT_EQ(TInstanceLock::LockFilePath(name), path) << name;
  }
}

// "Local" marks are one per user session: another session (another administrator's desktop, or
// the service's autostart there) takes its own, the same session is refused. The session's own
// runtime folder holds them; a session name cannot lead out of it.
TEST_F(InstanceLock, LocalMarksAreOnePerUserSession) {
  const fs::path runtime = FTemp / "runtime";
  fs::create_directories(runtime);
  TEnvOverride folder("XDG_RUNTIME_DIR", runtime.string());
  constexpr std::string_view kName = "Local\\VarnholtTarvoxIdAdminLocal";
  TInstanceLock first, second, again;
  {
    TEnvOverride session("XDG_SESSION_ID", "2");
    ASSERT_TRUE(first.TryAcquire(kName));
    EXPECT_TRUE(first.Held());
    EXPECT_EQ(TInstanceLock::LockFilePath(kName).parent_path(), runtime);
  }
  {
    TEnvOverride session("XDG_SESSION_ID", "5");
    ASSERT_TRUE(second.TryAcquire(kName));
    EXPECT_TRUE(second.Held());
  }
  {
    TEnvOverride session("XDG_SESSION_ID", "2");
    EXPECT_FALSE(again.TryAcquire(kName));
  }
  {
    TEnvOverride session("XDG_SESSION_ID", "../../x");
    EXPECT_EQ(TInstanceLock::LockFilePath(kName).parent_path(), runtime);
  }
}

TEST_F(InstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  TInstanceLock first, second;
  ASSERT_TRUE(first.TryAcquire(kServerInstanceEvent));
  EXPECT_TRUE(first.Held());
  // Both objects belong to one process, so the lock has to exclude a second handle and not merely
  // a second process.
  EXPECT_FALSE(second.TryAcquire(kServerInstanceEvent));
  EXPECT_FALSE(CheckInstanceEvent(kServerInstanceEvent, true)) << "probe sees the holder";
  EXPECT_TRUE(second.TryAcquire(kConfigInstanceEvent)) << "other names are independent";
  first.Release();
  EXPECT_TRUE(CheckInstanceEvent(kServerInstanceEvent, true));
  EXPECT_TRUE(CheckInstanceEvent(kServerInstanceEvent, true)) << "a probe does not keep it";
}

TEST_F(InstanceLock, AProbeAtTheSameMomentDoesNotRefuseAStartingInstance) {
  TInstanceLock probe;
  ASSERT_TRUE(probe.TryAcquire(kServerInstanceEvent));
  std::thread letGo([&probe] {
    std::this_thread::sleep_for(TInstanceLock::kProbeHoldLimit / 4);
    probe.Release();
  });
  TInstanceLock starting;
  // EXPECT and not ASSERT: a return from here would destroy letGo unjoined, which ends the whole
  // test program.
  EXPECT_TRUE(starting.TryAcquire(kServerInstanceEvent));
  EXPECT_TRUE(starting.Held());
  letGo.join();
}

TEST_F(InstanceLock, MarkEndsWithTheProcessAndSurvivesExecWhenAskedTo) {
  // A child that takes the lock and then becomes another program, as -config does.
  const pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) {
    DieWithParent(parent);
    TInstanceLock lock;
    if (!lock.TryAcquire(kConfigInstanceEvent) || !lock.Held()) _exit(2);
    lock.KeepAcrossExec();
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(3);
  }
  EXPECT_TRUE(WaitUntil([] { return !CheckInstanceEvent(kConfigInstanceEvent, true); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // well after the exec
  EXPECT_FALSE(CheckInstanceEvent(kConfigInstanceEvent, true)) << "held by the program after exec";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(CheckInstanceEvent(kConfigInstanceEvent, true)) << "gone with the process";
}

TEST_F(InstanceLock, UnusableRunFolderDoesNotStopTheInstance) {
  WriteText(FTemp / "file", "");
  TEnvOverride run("TARVOX_RUN_DIR", (FTemp / "file" / "run").string());
  TInstanceLock lock;
  EXPECT_TRUE(lock.TryAcquire(kServerInstanceEvent));
  // TryAcquire answers whether the instance may go on, Held whether it really holds a lock; with a
  // plain file in the way of the folder the two differ.
  EXPECT_FALSE(lock.Held());
}

TEST(ProcessList, FindsByProgramNameIgnoringCaseAndSkipsTheCaller) {
  TTempFolder temp;
  std::string name = UniqueName("TarvoxScan");
  TNamedProcess a(temp.Path(), name), b(temp.Path(), name);
  auto found = TProcessList::FindByName(name);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].Executable, a.Exe());
  std::string upper = name;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(TProcessList::FindByName(upper).size(), 2u);
  EXPECT_EQ(TProcessList::FindByName(name, a.Pid()).size(), 1u);
  EXPECT_TRUE(TProcessList::FindByName(name + "x").empty()) << "whole names only";
}

TEST(ProcessList, TerminateUsesSigtermThenSigkill) {
  TTempFolder temp;
  std::string name = UniqueName("TarvoxEnd");
  TNamedProcess polite(temp.Path(), name), hung(temp.Path(), name, /*AIgnoreTerm=*/true);
  auto found = TProcessList::FindByName(name);
  ASSERT_EQ(found.size(), 2u);
  auto started = std::chrono::steady_clock::now();
  // Both are counted: polite ends on SIGTERM, hung only once the 300 ms are over.
  EXPECT_EQ(TProcessList::Terminate(found, std::chrono::milliseconds(300)), 2);
  EXPECT_FALSE(polite.Running());
  EXPECT_FALSE(hung.Running());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300))
      << "the hung one had its grace time";
  for (const auto& process : found) EXPECT_FALSE(TProcessList::IsAlive(process));
}

TEST(ProcessList, ReusedPidIsNotTheSameProcess) {
  TTempFolder temp;
  TNamedProcess process(temp.Path(), UniqueName("TarvoxPid"));
  auto found = TProcessList::FindByName(process.Exe().filename().string());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(TProcessList::IsAlive(found[0]));
  auto stale = found[0];
  // An entry is matched by pid and StartTime together, so a difference of 1 makes Terminate leave
  // the process alone and return 0.
  stale.StartTime += 1;  // what a new process under the same pid would show
  EXPECT_FALSE(TProcessList::IsAlive(stale));
  EXPECT_EQ(TProcessList::Terminate({stale}, std::chrono::milliseconds(50)), 0);
  EXPECT_TRUE(process.Running());
}

}  // namespace
}  // namespace tarvox
