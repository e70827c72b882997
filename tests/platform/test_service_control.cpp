// Service registration and control against a recording systemctl, with throw-away processes that
// carry the server's and the console's program names.
#include <gtest/gtest.h>

#include "PlatformTestSupport.h"
#include "uServiceControl.h"
#include "uTarvoxService.h"

namespace tarvox {
namespace {

using namespace tarvox::testing;

// Checks the systemd unit text, then installs, removes, starts and stops the service without
// touching the machine's systemd. Run passes a command-line switch through RunTarvoxService while
// Control calls TServiceControl directly; both use the fixture's program path and console name, so
// one can act on what the other installed. The fake systemctl derives its answers from files in
// the temporary folder and logs its calls, and the tests compare that log with the expected order.
// ClearCalls separates a preparing step from the one under test.
struct TUnitPathCase {
  std::string Path;
  std::string ExecStart;  // empty: the path is refused
};

TEST(ServiceUnit, TextOfTheUnit) {
  std::string text = TServiceControl::UnitText("/opt/tarvox/TarvoxService");
  EXPECT_NE(text.find("[Unit]\nDescription=Corporate Internet-ID server for Quorvex.\n"),
            std::string::npos);
  EXPECT_NE(text.find("ExecStart=\"/opt/tarvox/TarvoxService\" -service\n"), std::string::npos);
  EXPECT_NE(text.find("Restart=on-failure\n"), std::string::npos);
  EXPECT_NE(text.find("[Install]\nWantedBy=multi-user.target\n"), std::string::npos);
}

TEST(ServiceUnit, ProgramPathIsQuotedSoThatSystemdReadsItVerbatim) {
  // Percent and dollar signs are doubled, since systemd expands both in ExecStart; quotes and
  // backslashes get a backslash in front. Thus /opt/100% becomes /opt/100%%.
  const std::vector<TUnitPathCase> cases = {
      {"/opt/tarvox/TarvoxService", "\"/opt/tarvox/TarvoxService\" -service"},
      {"/opt/Tarvox ID/TarvoxService", "\"/opt/Tarvox ID/TarvoxService\" -service"},
      {"/opt/100%/TarvoxService", "\"/opt/100%%/TarvoxService\" -service"},
      {"/opt/$HOME/TarvoxService", "\"/opt/$$HOME/TarvoxService\" -service"},
      {"/opt/a\"b\\c/TarvoxService", "\"/opt/a\\\"b\\\\c/TarvoxService\" -service"},
      {"/opt/x\nExecStartPre=/bin/evil/TarvoxService", ""},  // would add a unit line
      {"relative/TarvoxService", ""},
  };
  for (const auto& test : cases) {
    std::string text = TServiceControl::UnitText(test.Path);
    if (test.ExecStart.empty()) {
      EXPECT_EQ(text, "") << test.Path;
    } else {
      // The line breaks on both sides pin the whole line, so extra text before or after the
      // command would fail the test.
      EXPECT_NE(text.find("\nExecStart=" + test.ExecStart + "\n"), std::string::npos)
          << test.Path << "\n"
          << text;
    }
  }
}

// systemctl is a fake that logs its calls; it answers "loaded" for LoadState when the unit file
// exists and "active" for is-active when the test created <temp>/active.
class ServiceControl : public ::testing::Test {
 protected:
  ServiceControl()
      : FPath("PATH", PathWith(FTemp / "fakebin")),
        FUnits("TARVOX_SYSTEMD_UNIT_DIR", (FTemp / "units").string()),
        FRunDir("TARVOX_RUN_DIR", (FTemp / "run").string()) {
    // The units folder is not created here, so the first installation has to create it.
    fs::create_directories(FTemp / "fakebin");
    fs::create_directories(FTemp / "bin");
    WriteSystemctl("");
    // -uninstall also asks nft for the server's firewall rules: none here, and the machine's own
    // rule set is never looked at.
    WriteFakeTool(FTemp / "fakebin", "nft", FTemp / "nft.log", "exit 1\n");
    // The code under test ends processes by program name, so these names must not match anything
    // but the test's own processes.
    FServerName = UniqueName("TarvoxSvc");
    FConsoleName = UniqueName("TarvoxAdm");
    FHooks.ProgramPath = FTemp / "bin" / FServerName;
    fs::copy_file("/bin/sleep", FHooks.ProgramPath);
    FHooks.IsAdministrator = [] { return true; };
    FHooks.ConsoleName = FConsoleName;
    FHooks.StopDelay = std::chrono::milliseconds(100);
  }

  void WriteSystemctl(const std::string& AExtra) {
    // AExtra runs before the case block, so a test can log a line or exit early and thereby
    // replace the normal answer. A call rewrites the whole script, so earlier extras are gone.
    // Exit 3 for an inactive unit is what systemctl itself returns.
    WriteFakeTool(
        FTemp / "fakebin", "systemctl", Log(),
        AExtra +
            "case \"$1\" in\n"
            "  show) [ -f \"$TARVOX_SYSTEMD_UNIT_DIR/tarvox-id.service\" ] && echo loaded "
            "|| echo not-found ;;\n"
            "  is-active) if [ -f '" +
            (FTemp / "active").string() +
            "' ]; then echo active; else echo inactive; exit 3; fi ;;\n"
            "esac\nexit 0\n");
  }

  fs::path Log() const { return FTemp / "systemctl.log"; }
  fs::path UnitFile() const { return FTemp / "units" / "tarvox-id.service"; }
  std::vector<std::string> Calls() {
    return fs::exists(Log()) ? ReadLines(Log()) : std::vector<std::string>{};
  }
  void ClearCalls() { fs::remove(Log()); }

  TServiceControl Control() {
    TServiceControlOptions options;
    options.ProgramPath = FHooks.ProgramPath;
    options.ConsoleName = FConsoleName;
    options.StopDelay = FHooks.StopDelay;
    return TServiceControl(options);
  }

  int Run(const std::string& ASwitch) {
    // argv needs writable characters, so both strings are local copies that live until
    // RunTarvoxService returns.
    std::string program = FHooks.ProgramPath.string();
    std::string argument = ASwitch;
    char* argv[] = {program.data(), argument.data()};
    return RunTarvoxService(2, argv, FHooks);
  }

  // Comes first because the overrides below and the constructor body build their paths from it.
  TTempFolder FTemp;
  TEnvOverride FPath, FUnits, FRunDir;
  std::string FServerName, FConsoleName;
  TServiceHooks FHooks;
};

TEST_F(ServiceControl, InstallTwiceLeavesOneUnitAndEndsTheRunningServer) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Run("/INSTALL"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "The service tarvox-id.service is installed and enabled (not started).\n");
  EXPECT_EQ(FileText(UnitFile()), TServiceControl::UnitText(FHooks.ProgramPath));
  const std::string show = "systemctl show --property=LoadState --value tarvox-id.service";
  EXPECT_EQ(Calls(), (std::vector<std::string>{show, "systemctl daemon-reload",
                                               "systemctl enable tarvox-id.service"}));

  // Installed, and a server runs: installing again takes the old registration down first.
  TNamedProcess server(FTemp / "bin", FServerName);
  ClearCalls();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Run("-install"), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(server.Running()) << "the running server must be ended";
  EXPECT_EQ(Calls(), (std::vector<std::string>{"systemctl stop tarvox-id.service",
                                               "systemctl disable tarvox-id.service",
                                               "systemctl daemon-reload", "systemctl daemon-reload",
                                               "systemctl enable tarvox-id.service"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(FTemp / "units"), fs::directory_iterator()), 1);
  EXPECT_EQ(FileText(UnitFile()), TServiceControl::UnitText(FHooks.ProgramPath));
  for (const auto& call : Calls()) EXPECT_NE(call, "systemctl start tarvox-id.service");
}

TEST_F(ServiceControl, UninstallRemovesTheUnit) {
  auto control = Control();
  ASSERT_EQ(control.InstallService(), TServiceResult::Done);
  EXPECT_TRUE(control.IsServiceInstalled());
  ClearCalls();
  EXPECT_EQ(control.UninstallService(), TServiceResult::Done);
  EXPECT_FALSE(fs::exists(UnitFile()));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"systemctl stop tarvox-id.service",
                                               "systemctl disable tarvox-id.service",
                                               "systemctl daemon-reload"}));
  // Nothing left to remove: a message, no systemctl changes, exit 0.
  ClearCalls();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Run("-uninstall"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "The service tarvox-id.service is not installed.\n");
  // rfind with position 0 is a starts-with test: queries are allowed, changes are not.
  for (const auto& call : Calls()) EXPECT_EQ(call.rfind("systemctl show", 0), 0u) << call;
}

TEST_F(ServiceControl, StartAndRunningState) {
  auto control = Control();
  EXPECT_EQ(control.ControlServerService(true), TServiceResult::NotInstalled);
  ASSERT_EQ(control.InstallService(), TServiceResult::Done);
  EXPECT_FALSE(control.IsServiceRunning());
  ClearCalls();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Run("-start"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "The service tarvox-id.service is started.\n");
  EXPECT_EQ(Calls().back(), "systemctl start tarvox-id.service");
  WriteText(FTemp / "active", "");
  // The same control object now gives the other answer, so the state has to be asked anew and not
  // remembered.
  EXPECT_TRUE(control.IsServiceRunning());
}

TEST_F(ServiceControl, StopEndsConsolesFirstThenTheServiceThenHungServers) {
  ASSERT_EQ(Control().InstallService(), TServiceResult::Done);
  // Started before the fake is rewritten, because the new script contains this process's pid.
  TNamedProcess console(FTemp / "bin", FConsoleName);
  TNamedProcess hung(FTemp / "bin", FServerName, /*AIgnoreTerm=*/true);
  // At "stop" the fake notes whether the console still ran.
  WriteSystemctl(
      "if [ \"$1\" = stop ]; then\n"
      "  state=gone; read -r s < /proc/" +
      std::to_string(console.Pid()) +
      "/stat 2>/dev/null && case \"$s\" in *') Z '*) ;; *) state=alive ;; esac\n"
      "  echo \"console $state\" >> '" +
      Log().string() + "'\nfi\n");
  ClearCalls();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Run("\\Stop"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "The service tarvox-id.service is stopped.\n");
  // Kept in one vector: Calls() returns a new one each time, and the iterators below must belong
  // to the same.
  auto calls = Calls();
  auto stop = std::find(calls.begin(), calls.end(), "systemctl stop tarvox-id.service");
  ASSERT_NE(stop, calls.end());
  ASSERT_NE(stop + 1, calls.end());
  // The fake logs its call before it runs the extra lines, so the console's state directly follows
  // the stop line. An ended child stays in /proc as a zombie until it is reaped; the script
  // therefore counts state Z as gone.
  EXPECT_EQ(*(stop + 1), "console gone");
  EXPECT_FALSE(console.Running());
  EXPECT_FALSE(hung.Running()) << "a server that ignores SIGTERM is killed";
}

TEST_F(ServiceControl, FailuresAreReportedWithTheirCause) {
  ASSERT_EQ(Control().InstallService(), TServiceResult::Done);
  WriteSystemctl("if [ \"$1\" = start ]; then echo 'Job failed: no network' >&2; exit 1; fi\n");
  ::testing::internal::CaptureStderr();
  // The extra line exits before the case block; its stderr text becomes the cause, and the line
  // break at its end is not doubled.
  EXPECT_EQ(Run("-start"), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "systemctl start tarvox-id.service failed: Job failed: no network\n");
}

TEST_F(ServiceControl, WithoutSystemctlEveryCommandSaysSoAndFails) {
  // This folder is never created, so neither the fake nor a real systemctl can be found.
  TEnvOverride bare("PATH", (FTemp / "empty").string());
  for (const char* command : {"-install", "-uninstall", "-start", "-stop"}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run(command), 1) << command;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "systemctl was not found: this machine has no systemd to run the service.\n")
        << command;
  }
  EXPECT_FALSE(fs::exists(UnitFile()));
}

}  // namespace
}  // namespace tarvox
