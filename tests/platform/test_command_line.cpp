// The switch table and the modes of TarvoxService's entry.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>

#include "PlatformTestSupport.h"
#include "uCommandLine.h"
#include "uInstanceLock.h"
#include "uQXSProtocol.h"
#include "uTarvoxService.h"

namespace tarvox {
namespace {

using namespace tarvox::testing;

struct TSwitchCase {
  std::vector<std::string> Arguments;
  TServiceSwitch Expected;
};

TEST(CommandLine, SwitchTableDecidesInTableOrder) {
  // A switch is one '-', '/' or backslash and then the exact name in any letter case, so
  // "--install" and "-installx" are both unknown. Unknown is the answer when arguments are given
  // and none matches: {"-foo", "/stop"} still gives Stop, and an empty list gives None.
  const std::vector<TSwitchCase> cases = {
      {{}, TServiceSwitch::None},
      {{"-install"}, TServiceSwitch::Install},
      {{"/INSTALL"}, TServiceSwitch::Install},
      {{"\\InStAlL"}, TServiceSwitch::Install},
      {{"-install", "-config"}, TServiceSwitch::Config},  // table order, not line order
      {{"-service", "-stop", "-start"}, TServiceSwitch::Start},
      {{"-firewall", "-service"}, TServiceSwitch::Firewall},
      {{"-uninstall"}, TServiceSwitch::Uninstall},
      {{"/Service"}, TServiceSwitch::Service},
      {{"-foo"}, TServiceSwitch::Unknown},
      {{"install"}, TServiceSwitch::Unknown},  // no switch character
      {{"--install"}, TServiceSwitch::Unknown},
      {{"-installx"}, TServiceSwitch::Unknown},
      {{"-"}, TServiceSwitch::Unknown},
      {{""}, TServiceSwitch::Unknown},
      {{"-foo", "/stop"}, TServiceSwitch::Stop},
  };
  for (const auto& test : cases) {
    // The brackets make an empty argument visible in a failure message: {""} prints " []", while
    // {} prints nothing.
    std::string line;
    for (const auto& argument : test.Arguments) line += " [" + argument + "]";
    EXPECT_EQ(FindServiceSwitch(test.Arguments), test.Expected) << line;
  }
}

// Runs RunTarvoxService in a temporary run folder with hooks that record what they were asked.
class ServiceEntry : public ::testing::Test {
 protected:
  ServiceEntry()
      : FRunDir("TARVOX_RUN_DIR", (FTemp / "run").string()),
        FPath("PATH", PathWith(FTemp / "fakebin")),
        FUnits("TARVOX_SYSTEMD_UNIT_DIR", (FTemp / "units").string()) {
    fs::create_directories(FTemp / "fakebin");
    fs::create_directories(FTemp / "bin");
    // The three fakes write to one log and stand first on PATH, so an empty ToolLog() shows that
    // none of these tools was called, whichever one a test is about.
    WriteFakeTool(FTemp / "fakebin", "systemctl", FTemp / "tools.log");
    WriteFakeTool(FTemp / "fakebin", "nft", FTemp / "tools.log");
    WriteFakeTool(FTemp / "fakebin", "loginctl", FTemp / "tools.log");
    FHooks.ProgramPath = FTemp / "bin" / "TarvoxService";
    FHooks.IsAdministrator = [] { return true; };
    FHooks.RunPlain = [this](std::stop_token) {
      ++FPlainRuns;
      return 0;
    };
    FHooks.RunService = [this](std::stop_token, const std::function<void()>& AReady) {
      ++FServiceRuns;
      AReady();
      return 0;
    };
    // A real exec returns only when it fails. The fake records the command line and returns an
    // error number, so Run comes back to the test by the failed-start path.
    FHooks.ExecProgram = [this](const std::vector<std::string>& AArgv) {
      FExecuted = AArgv;
      return ENOEXEC;
    };
  }

  // Puts the program's path in front as argv[0] and passes pointers into the strings of
  // AArguments. The vector must therefore stay unchanged once argv is being filled.
  int Run(std::vector<std::string> AArguments) {
    AArguments.insert(AArguments.begin(), FHooks.ProgramPath.string());
    std::vector<char*> argv;
    for (auto& argument : AArguments) argv.push_back(argument.data());
    return RunTarvoxService(static_cast<int>(argv.size()), argv.data(), FHooks);
  }

  std::string ToolLog() {
    return fs::exists(FTemp / "tools.log") ? FileText(FTemp / "tools.log") : "";
  }

  // Declared before the overrides because their initialisers use its path. Members are destroyed
  // in reverse order, so the environment is restored before the folder goes.
  TTempFolder FTemp;
  TEnvOverride FRunDir, FPath, FUnits;
  TServiceHooks FHooks;
  int FPlainRuns = 0;
  int FServiceRuns = 0;
  std::vector<std::string> FExecuted;
};

// Even "-foo" gets the message about rights and not the usage error: the rights are checked before
// an unknown switch is reported.
TEST_F(ServiceEntry, WithoutAdministratorRightsNothingIsExamined) {
  FHooks.IsAdministrator = [] { return false; };
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{}, {"-service"}, {"-install"}, {"-foo"}}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run(arguments), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Administrator rights required.\n");
  }
  EXPECT_EQ(FPlainRuns + FServiceRuns, 0);
  EXPECT_EQ(ToolLog(), "");
}

TEST_F(ServiceEntry, UnknownSwitchIsAUsageErrorAndDoesNothing) {
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"-foo"}, {"install", "-x"}, {"-version"}}) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run(arguments), kUsageErrorExitCode);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    const std::string error = ::testing::internal::GetCapturedStderr();
    // The message names the first argument: {"install", "-x"} reports 'install'. "-version"
    // belongs here because the version switch needs two dashes.
    EXPECT_EQ(error, "TarvoxService: unknown switch '" + arguments.front() + "'\n" +
                         UsageText("TarvoxService"));
  }
  EXPECT_EQ(FPlainRuns + FServiceRuns, 0);
  EXPECT_TRUE(FExecuted.empty());
  EXPECT_EQ(ToolLog(), "");
}

// Help and the version need no rights and act on nothing, whatever else is on the line.
TEST_F(ServiceEntry, HelpAndVersionAnswerWithoutRightsAndDoNothing) {
  struct TCase {
    std::vector<std::string> Arguments;
    bool Help;
  };
  // Help wins over the version and over an action: {"--version", "--help"} and {"-install", "-h"}
  // both print the usage text. The version in turn wins over -stop.
  const std::vector<TCase> cases = {
      {{"-help"}, true},
      {{"--help"}, true},
      {{"-h"}, true},
      {{"/HELP"}, true},
      {{"-install", "-h"}, true},
      {{"--version", "--help"}, true},
      {{"--version"}, false},
      {{"-stop", "--VERSION"}, false},
  };
  FHooks.IsAdministrator = [] { return false; };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Arguments.front());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run(test.Arguments), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    if (test.Help) {
      EXPECT_EQ(out, UsageText("TarvoxService"));
      // The check above compares the output with the function that builds it and would pass for an
      // empty text too, so this one looks for a real switch.
      EXPECT_NE(out.find("-firewall"), std::string::npos);
    } else {
      EXPECT_EQ(out, std::string("TarvoxService ") + kTextVersion + "\n");
    }
  }
  EXPECT_EQ(FPlainRuns + FServiceRuns, 0);
  EXPECT_TRUE(FExecuted.empty());
  EXPECT_EQ(ToolLog(), "");
}

TEST_F(ServiceEntry, InstallWithConfigOpensTheWindowAndDoesNotInstall) {
  // The window program must exist as a file next to the service program; without it the start is
  // refused before any exec, as the next test shows.
  WriteScript(FTemp / "bin" / "TarvoxConfig", "exit 0\n");
  FHooks.ExecProgram = [this](const std::vector<std::string>& AArgv) {
    FExecuted = AArgv;
    // While the window program is started it holds the window's lock, inherited across exec.
    EXPECT_FALSE(CheckInstanceEvent(kConfigInstanceEvent, true));
    // The variable has to be set before exec, since a started program sees the environment as it
    // was at that moment.
    const char* fd = std::getenv(kConfigLockFdVariable);
    EXPECT_NE(fd, nullptr);
    return ENOEXEC;
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Run({"-install", "-config"}), 1);  // the fake exec returned: a failed start
  ::testing::internal::GetCapturedStderr();
  // Both switches are handed on unchanged, though -config alone decided the mode.
  EXPECT_EQ(FExecuted, (std::vector<std::string>{(FTemp / "bin" / "TarvoxConfig").string(),
                                                 "-install", "-config"}));
  EXPECT_EQ(ToolLog(), "");
  EXPECT_FALSE(fs::exists(FTemp / "units" / "tarvox-id.service"));
}

TEST_F(ServiceEntry, ConfigWindowRefusals) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Run({"/CONFIG"}), 1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("configuration window is not installed"),
            std::string::npos);

  WriteScript(FTemp / "bin" / "TarvoxConfig", "exit 0\n");
  // The lock is held by this same process, so the refusal depends on a lock that also conflicts
  // between two holders in one process.
  TInstanceLock window;
  ASSERT_TRUE(window.TryAcquire(kConfigInstanceEvent));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Run({"-config"}), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Config window already exists.\n");
  EXPECT_TRUE(FExecuted.empty());
}

TEST_F(ServiceEntry, PlainModeRunsTheServerAndMarksTheInstance) {
  // Replaces the counting hook with one that looks at the instance mark while the server runs. The
  // unusual result 7 shows that the hook's value becomes the exit code.
  FHooks.RunPlain = [this](std::stop_token) {
    ++FPlainRuns;
    EXPECT_FALSE(CheckInstanceEvent(kServerInstanceEvent, true)) << "the server must be marked";
    return 7;
  };
  EXPECT_EQ(Run({}), 7);
  EXPECT_EQ(FPlainRuns, 1);
  EXPECT_TRUE(CheckInstanceEvent(kServerInstanceEvent, true)) << "the mark ends with the server";
}

TEST_F(ServiceEntry, SecondServerInServiceModeLeavesSilently) {
  TInstanceLock running;
  ASSERT_TRUE(running.TryAcquire(kServerInstanceEvent));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The exit code is 0 although no server was started; systemd would count another code as a
  // failure of the service.
  EXPECT_EQ(Run({"-service"}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(FServiceRuns, 0);
}

TEST_F(ServiceEntry, SecondServerInPlainModeOpensTheConfigurationWindow) {
  // The "program" records how it was started again.
  WriteScript(FHooks.ProgramPath,
              "printf '%s\\n' \"$*\" > '" + (FTemp / "again.log").string() + "'\n");
  TInstanceLock running;
  ASSERT_TRUE(running.TryAcquire(kServerInstanceEvent));
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(FPlainRuns, 0);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(FTemp / "again.log"); }));
  EXPECT_TRUE(WaitUntil([&] { return FileText(FTemp / "again.log") == "/config\n"; }));
}

// A datagram socket standing in for systemd's notification socket.
class TNotifySocket {
 public:
  // Binding creates the socket file that the sender needs, so the object must exist before the
  // service starts. The two-second receive timeout keeps Receive from blocking for ever when
  // nothing was sent.
  explicit TNotifySocket(const fs::path& APath) : FPath(APath) {
    FFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", APath.c_str());
    bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    timeval timeout{2, 0};
    setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~TNotifySocket() { close(FFd); }
  // One call takes one datagram, so two notifications are never joined. A timeout or an error
  // gives an empty string.
  std::string Receive() {
    char buffer[512];
    ssize_t got = recv(FFd, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, got) : std::string();
  }

 private:
  fs::path FPath;
  int FFd = -1;
};

TEST_F(ServiceEntry, ServiceModeReportsReadyAndStopsOnSigterm) {
  // Datagrams wait in this socket's queue, so both notifications can be read after Run has
  // returned.
  TNotifySocket notify(FTemp / "notify");
  TEnvOverride socketVariable("NOTIFY_SOCKET", (FTemp / "notify").string());
  std::atomic<bool> stopSeen{false};
  FHooks.RunService = [&](std::stop_token AStop, const std::function<void()>& AReady) {
    ++FServiceRuns;
    AReady();
    // The signal goes to the test process itself. The entry must have taken over SIGTERM before it
    // calls this hook, or the default action would end the whole test program.
    kill(getpid(), SIGTERM);  // what systemctl stop sends
    stopSeen = WaitUntil([&] { return AStop.stop_requested(); });
    return 3;
  };
  EXPECT_EQ(Run({"-service"}), 3);
  EXPECT_TRUE(stopSeen);
  EXPECT_EQ(FServiceRuns, 1);
  std::string first = notify.Receive();
  if (first.empty()) GTEST_SKIP() << "built without libsystemd: nothing is reported";
  EXPECT_EQ(first, "READY=1");
  EXPECT_EQ(notify.Receive(), "STOPPING=1");
}

TEST_F(ServiceEntry, PlainModeStopsOnCtrlC) {
  FHooks.RunPlain = [&](std::stop_token AStop) {
    kill(getpid(), SIGINT);
    // The stop request may arrive a little after kill returns, so it is waited for. The value 9
    // tells a missed stop from a normal end.
    return WaitUntil([&] { return AStop.stop_requested(); }) ? 0 : 9;
  };
  EXPECT_EQ(Run({}), 0);
}

TEST_F(ServiceEntry, ServerModesWithoutTheMainModuleSaySo) {
  // An empty std::function throws when called, so the entry has to test the hooks first and answer
  // with the message and exit code 1.
  FHooks.RunPlain = nullptr;
  FHooks.RunService = nullptr;
  for (std::vector<std::string> arguments : {std::vector<std::string>{}, {"-service"}}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run(arguments), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "The server's main module is not assembled yet.\n");
  }
}

}  // namespace
}  // namespace tarvox
