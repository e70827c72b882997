// Users' sessions from a fake loginctl, the start of a program in a session, logon polling and
// the console's autostart in service mode.
#include <gtest/gtest.h>
#include <pwd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "PlatformTestSupport.h"
#include "WTSStartProcess.h"
#include "uLogonWatcher.h"
#include "uTarvoxService.h"
#include "uUserSessions.h"

namespace tarvox {
namespace {

using namespace tarvox::testing;

std::string SessionText(const std::string& AId, uid_t AUser, const std::string& AType,
                        const std::string& AExtra = "") {
  return "Id=" + AId + "\nUser=" + std::to_string(AUser) + "\nName=someone\nType=" + AType +
         "\nClass=user\nSeat=seat0\nState=active\nActive=yes\nRemote=no\n" + AExtra;
}

TEST(LoginSessions, ParsingAndIds) {
  auto session = TLoginSessions::ParseSession(
      "Id=4\nUser=1000\nName=alice\nType=x11\nClass=user\nSeat=seat0\nDisplay=:0\n"
      "State=active\nActive=yes\nRemote=no\nVTNr=2\n");
  EXPECT_EQ(session.Id, "4");
  EXPECT_EQ(session.User, 1000u);
  EXPECT_TRUE(session.HasUser);
  EXPECT_EQ(session.Name, "alice");
  EXPECT_EQ(session.Type, "x11");
  EXPECT_EQ(session.Class, "user");
  EXPECT_EQ(session.Seat, "seat0");
  EXPECT_EQ(session.Display, ":0");
  EXPECT_EQ(session.State, "active");
  EXPECT_TRUE(session.Active);
  EXPECT_FALSE(session.Remote);
  EXPECT_TRUE(TLoginSessions::ParseSession("Remote=yes\n").Remote);
  EXPECT_TRUE(session.IsGraphical());
  EXPECT_EQ(TLoginSessions::ParseSessionIds("      2 1000 alice seat0 tty2\n     c1  120 gdm  "
                                            "seat0 tty1\n"),
            (std::vector<std::string>{"2", "c1"}));

  const std::vector<std::pair<std::string, bool>> graphical = {
      {"Type=x11\nClass=user\nUser=1\n", true},
      {"Type=wayland\nClass=user\nUser=1\n", true},
      {"Type=tty\nClass=user\nUser=1\n", false},
      {"Type=x11\nClass=greeter\nUser=1\n", false},
      {"Type=x11\nClass=user\n", false},  // no user
      {"Type=wayland\nClass=user\nUser=1\nState=closing\n", false},
  };
  for (const auto& [text, expected] : graphical) {
    EXPECT_EQ(TLoginSessions::ParseSession(text).IsGraphical(), expected) << text;
  }
  for (std::string bad : {"", "-p", "a b", "../x", "1;2"}) {
    EXPECT_FALSE(TLoginSessions::IsSessionId(bad)) << bad;
  }
}

// loginctl is a fake: "list-sessions" prints <temp>/sessions, "show-session ID" prints
// <temp>/session-ID or fails as loginctl does for an unknown session.
class Sessions : public ::testing::Test {
 protected:
  Sessions()
      : FPath("PATH", PathWith(FTemp / "fakebin")),
        FRunDir("TARVOX_RUN_DIR", (FTemp / "run").string()),
        FSecret("TARVOX_TEST_SERVICE_ONLY", "1") {
    fs::create_directories(FTemp / "fakebin");
    fs::create_directories(FTemp / "bin");
    WriteFakeTool(
        FTemp / "fakebin", "loginctl", FTemp / "loginctl.log",
        "dir='" + FTemp.Path().string() +
            "'\n"
            "case \"$1\" in\n"
            "  list-sessions) cat \"$dir/sessions\" 2>/dev/null ;;\n"
            "  show-session) cat \"$dir/session-$2\" 2>/dev/null || { echo \"Failed to get "
            "session path: No session '$2' known\" >&2; exit 1; } ;;\n"
            "esac\n");
    // The console stand-in writes its arguments and environment.
    WriteScript(Console(), "out='" + (FTemp / "out").string() +
                               "'\nmkdir -p \"$out\"\n{ echo \"args=$*\"; echo \"uid=$(id -u)\"; "
                               "env; } > \"$out/$XDG_SESSION_ID.tmp\"\n"
                               "mv \"$out/$XDG_SESSION_ID.tmp\" \"$out/$XDG_SESSION_ID\"\n");
  }

  fs::path Console() const { return FTemp / "bin" / "TarvoxAdmin"; }
  // The session's details first, then the list, replaced in one step: the watcher polls while
  // the test adds sessions and must never see a half-written list.
  void AddSession(const std::string& AId, const std::string& AText) {
    WriteText(FTemp / ("session-" + AId), AText);
    std::string list = fs::exists(FTemp / "sessions") ? FileText(FTemp / "sessions") : "";
    WriteText(FTemp / "sessions.new", list + "  " + AId + " 0 someone seat0 tty2\n");
    fs::rename(FTemp / "sessions.new", FTemp / "sessions");
  }
  // What the console wrote when it ran in session AId; empty while it has not.
  std::string ConsoleRecord(const std::string& AId) {
    auto path = FTemp / "out" / AId;
    return fs::exists(path) ? FileText(path) : "";
  }
  // Lines of the loginctl log that contain AText.
  long Calls(const std::string& AText) {
    auto lines = ReadLines(FTemp / "loginctl.log");
    return std::ranges::count_if(
        lines, [&](const std::string& ALine) { return ALine.find(AText) != std::string::npos; });
  }
  // Waits until the logon watcher has begun ACount more polls than now: the one running now has
  // then finished.
  bool WaitForPolls(long ACount = 2) {
    long target = Calls("list-sessions") + ACount;
    return WaitUntil([&] { return Calls("list-sessions") >= target; });
  }
  static bool Has(const std::string& ARecord, const std::string& ALine) {
    return ("\n" + ARecord).find("\n" + ALine + "\n") != std::string::npos;
  }

  TTempFolder FTemp;
  // FSecret sets a variable in the test's own environment that a started program must not inherit.
  TEnvOverride FPath, FRunDir, FSecret;
};

TEST_F(Sessions, ActiveConsoleSessionIsTheActiveGraphicalOneAtTheMachine) {
  // Sessions 1, 2, 3 and c1 each fall short: not graphical, remote without a seat, not active, a
  // greeter. Only 7 meets all the conditions.
  AddSession("1", SessionText("1", 0, "tty"));
  AddSession("2", SessionText("2", 0, "x11", "Remote=yes\nSeat=\n"));
  AddSession("3", SessionText("3", 0, "x11", "Active=no\n"));
  AddSession("c1", SessionText("c1", 0, "wayland", "Class=greeter\n"));
  AddSession("7", SessionText("7", 0, "wayland"));
  TLoginSessions sessions(TProcessRunner::Default());
  auto found = sessions.FindActiveConsoleSession();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Id, "7");
}

TEST_F(Sessions, StartsTheProgramInTheSessionWithItsDisplayAndAFreshEnvironment) {
  AddSession("5", SessionText("5", geteuid(), "x11", "Display=:7\n"));
  // An empty session id means the active console session. The record is read right after the call
  // without polling, so the true argument has to make StartProcess wait until the program ends.
  ASSERT_TRUE(TStartProcessThread::StartProcess({Console().string(), "-hidden"},
                                                TMyStartProcessType::stUser, "", true,
                                                TProcessRunner::Default()));
  std::string record = ConsoleRecord("5");
  passwd* account = getpwuid(geteuid());
  ASSERT_NE(account, nullptr);
  EXPECT_TRUE(Has(record, "args=-hidden")) << record;
  EXPECT_TRUE(Has(record, "DISPLAY=:7")) << record;
  EXPECT_TRUE(Has(record, "XDG_SESSION_TYPE=x11")) << record;
  EXPECT_TRUE(Has(record, std::string("HOME=") + account->pw_dir)) << record;
  EXPECT_TRUE(Has(record, std::string("USER=") + account->pw_name)) << record;
  EXPECT_TRUE(Has(record, "TARVOX_RUN_DIR=" + (FTemp / "run").string())) << record;
  EXPECT_EQ(record.find("TARVOX_TEST_SERVICE_ONLY"), std::string::npos)
      << "the service's own environment is not passed on";
}

TEST_F(Sessions, RunsAsTheSessionsUser) {
  if (geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user 'nobody' here";
  // The other user must reach the program and the place it writes to.
  fs::permissions(FTemp.Path(),
                  fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  fs::create_directories(FTemp / "out");
  fs::permissions(FTemp / "out", fs::perms::all);
  AddSession("8", SessionText("8", nobody->pw_uid, "wayland"));
  ASSERT_TRUE(TStartProcessThread::StartProcess({Console().string()}, TMyStartProcessType::stUser,
                                                "8", true, TProcessRunner::Default()));
  EXPECT_TRUE(Has(ConsoleRecord("8"), "uid=" + std::to_string(nobody->pw_uid)));
}

TEST_F(Sessions, NobodyLoggedOnStartsNothingAndWritesNothing) {
  // With TARVOX_DEBUG set a failed start is reported on stderr, as the next test shows, so silence
  // here means that a missing session is not treated as an error.
  TEnvOverride debug("TARVOX_DEBUG", "1");
  AddSession("1", SessionText("1", 0, "tty"));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(TStartProcessThread::StartProcess({Console().string()}, TMyStartProcessType::stUser,
                                                 "", true, TProcessRunner::Default()));
  EXPECT_FALSE(TStartProcessThread::StartProcess({Console().string()}, TMyStartProcessType::stUser,
                                                 "99", true, TProcessRunner::Default()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(FTemp / "out"));
}

TEST_F(Sessions, AProgramThatCannotStartIsADiagnostic) {
  TEnvOverride debug("TARVOX_DEBUG", "1");
  AddSession("5", SessionText("5", geteuid(), "x11"));
  ::testing::internal::CaptureStderr();
  // The failure has to be noticed even with false, where StartProcess does not wait for the
  // program's end. The number after the @ is the errno value.
  EXPECT_FALSE(TStartProcessThread::StartProcess({(FTemp / "bin" / "missing").string()},
                                                 TMyStartProcessType::stUser, "5", false,
                                                 TProcessRunner::Default()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error #19 @" + std::to_string(ENOENT) + "\n");
}

TEST_F(Sessions, StartThreadWaitsItsDelayAndCanBeCancelled) {
  AddSession("5", SessionText("5", geteuid(), "x11"));
  {
    TStartProcessThread cancelled({Console().string()}, TMyStartProcessType::stUser,
                                  std::chrono::seconds(5), "5", false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(fs::exists(FTemp / "out" / "5")) << "destroyed before its delay: nothing started";
  TStartProcessThread start({Console().string(), "-hidden"}, TMyStartProcessType::stUser,
                            std::chrono::milliseconds(20), "5", false);
  // Finished is not enough: the thread does not wait for the program, whose record may appear
  // later.
  EXPECT_TRUE(WaitUntil([&] { return start.Finished() && !ConsoleRecord("5").empty(); }));
}

TEST_F(Sessions, LogonWatcherReportsEachNewGraphicalSessionOnce) {
  AddSession("1", SessionText("1", 0, "x11"));
  std::vector<std::string> logons;
  TLogonWatcher watcher(
      TProcessRunner::Default(), [&](const std::string& AId) { logons.push_back(AId); },
      std::chrono::seconds(2));
  // The time is handed in as milliseconds, so the 2 second interval is tested without waiting.
  std::uint64_t now = 1'000'000;
  watcher.RunCycle(now);  // learns session 1, which was there before
  AddSession("2", SessionText("2", 0, "wayland"));
  AddSession("3", SessionText("3", 0, "tty"));
  watcher.RunCycle(now + 1999);
  EXPECT_EQ(Calls("list-sessions"), 1) << "no poll before the interval";
  EXPECT_TRUE(logons.empty());
  watcher.RunCycle(now + 2000);
  watcher.RunCycle(now + 4000);
  // The call at 1999 came one millisecond too early to poll. The one at 2000 reports session 2 and
  // the one at 4000 must not repeat it; 1 was known and 3 is a tty.
  EXPECT_EQ(logons, (std::vector<std::string>{"2"}));
}

// Service mode with AutostartAdminModule: the console at start in the active session, and again
// at each later graphical logon.
class ConsoleAutostart : public Sessions {
 protected:
  ConsoleAutostart() {
    FHooks.ProgramPath = FTemp / "bin" / "TarvoxService";
    FHooks.IsAdministrator = [] { return true; };
    FHooks.ConsoleStartDelay = std::chrono::milliseconds(0);
    FHooks.LogonPollInterval = std::chrono::milliseconds(20);
    FHooks.AutostartAdminModule = [this] { return FAutostart.load(); };
  }
  int RunService(const std::function<void()>& AWhileRunning) {
    // Takes the place of the server's main loop: it reports ready first, then runs the test body,
    // and the service ends when the body returns. The autostart and the logon watcher work in the
    // meantime.
    FHooks.RunService = [&](std::stop_token, const std::function<void()>& AReady) {
      AReady();
      AWhileRunning();
      return 0;
    };
    std::string program = FHooks.ProgramPath.string(), argument = "-service";
    char* argv[] = {program.data(), argument.data()};
    return RunTarvoxService(2, argv, FHooks);
  }
  TServiceHooks FHooks;
  // Atomic because the test body changes it while the service may be reading it on another thread.
  std::atomic<bool> FAutostart{true};
};

TEST_F(ConsoleAutostart, AtServiceStartAndAtEachLogon) {
  AddSession("2", SessionText("2", geteuid(), "x11", "Display=:0\n"));
  EXPECT_EQ(RunService([&] {
              EXPECT_TRUE(WaitUntil([&] { return !ConsoleRecord("2").empty(); }));
              EXPECT_TRUE(Has(ConsoleRecord("2"), "args=-hidden"));
              EXPECT_TRUE(WaitForPolls());  // the sessions of the start are known
              // Not active, yet the console must start: a logon counts by being new and graphical,
              // while the start of the service looks for the active session.
              AddSession("6", SessionText("6", geteuid(), "wayland", "Active=no\n"));
              EXPECT_TRUE(WaitUntil([&] { return !ConsoleRecord("6").empty(); }));
            }),
            0);
}

TEST_F(ConsoleAutostart, OffStartsNothingAndSwitchingOnTakesEffectAtTheNextLogon) {
  FAutostart = false;
  AddSession("2", SessionText("2", geteuid(), "x11"));
  EXPECT_EQ(RunService([&] {
              EXPECT_TRUE(WaitForPolls());
              AddSession("4", SessionText("4", geteuid(), "x11"));
              // First the watcher must have asked for session 4; only then do two more polls prove
              // that it has been dealt with.
              EXPECT_TRUE(WaitUntil([&] { return Calls("show-session 4") > 0; }));
              EXPECT_TRUE(WaitForPolls());  // the logon of 4 has been handled
              EXPECT_FALSE(fs::exists(FTemp / "out"));
              FAutostart = true;  // no restart of the service
              AddSession("9", SessionText("9", geteuid(), "x11"));
              EXPECT_TRUE(WaitUntil([&] { return !ConsoleRecord("9").empty(); }));
            }),
            0);
  // Checked after the service has ended: switching on does not make up for the sessions passed
  // over before.
  EXPECT_EQ(ConsoleRecord("2"), "");
  EXPECT_EQ(ConsoleRecord("4"), "");
}

}  // namespace
}  // namespace tarvox
