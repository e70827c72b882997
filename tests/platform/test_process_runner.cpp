// The runner of outside programs: no shell between the caller and the program.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "PlatformTestSupport.h"
#include "uProcessRunner.h"

namespace tarvox {
namespace {

using namespace tarvox::testing;

TEST(ProcessRunner, CapturesOutputErrorsAndExitCode) {
  auto& runner = TProcessRunner::Default();
  auto result = runner.Run({"/bin/sh", "-c", "echo out; echo err >&2; exit 4"});
  EXPECT_TRUE(result.Started);
  EXPECT_EQ(result.ExitCode, 4);
  EXPECT_EQ(result.Output, "out\n");
  EXPECT_EQ(result.Errors, "err\n");
  EXPECT_FALSE(result.Succeeded());

  // Arguments reach the program as they are: nothing in them is interpreted by a shell.
  TTempFolder temp;
  result = runner.Run({"printf", "%s|", "a b", "$(touch " + (temp / "x").string() + ")", ";id"});
  EXPECT_TRUE(result.Succeeded());
  EXPECT_EQ(result.Output, "a b|$(touch " + (temp / "x").string() + ")|;id|");
  EXPECT_FALSE(fs::exists(temp / "x"));

  result = runner.Run({"tarvox-no-such-program"});
  EXPECT_FALSE(result.Started);
  EXPECT_FALSE(result.Succeeded());
}

// A program started by a running server holds none of its descriptors: a socket that is not
// close-on-exec (as Boost.Asio makes them) would otherwise stay open, and a port stay taken, for
// as long as the program ran.
TEST(ProcessRunner, ProgramsGetOnlyTheStandardStreams) {
  const int inherited = ::socket(AF_INET, SOCK_STREAM, 0);  // not close-on-exec
  ASSERT_GE(inherited, 0);
  const std::string fd = "/proc/self/fd/" + std::to_string(inherited);
  auto& runner = TProcessRunner::Default();
  auto result = runner.Run({"/bin/sh", "-c", "test -e " + fd + " && echo held; exit 0"});
  EXPECT_TRUE(result.Succeeded()) << result.Errors;
  EXPECT_EQ(result.Output, "");

  TTempFolder temp;
  const auto marker = temp / "held";
  ASSERT_TRUE(runner.Spawn({"/bin/sh", "-c", "test -e " + fd + " && : > " + marker.string() +
                                                 "; : > " + (temp / "done").string()}));
  for (int i = 0; i < 500 && !fs::exists(temp / "done"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(temp / "done"));
  EXPECT_FALSE(fs::exists(marker));
  ::close(inherited);
}

TEST(ProcessRunner, FindOnPathLooksWhereExecWould) {
  TTempFolder temp;
  WriteScript(temp / "tool", "exit 0\n");
  WriteText(temp / "data", "");  // not executable
  TEnvOverride path("PATH", temp.Path().string() + ":/bin");
  EXPECT_EQ(FindOnPath("tool"), temp / "tool");
  EXPECT_EQ(FindOnPath("data"), fs::path());
  EXPECT_EQ(FindOnPath("sh"), fs::path("/bin/sh"));
  EXPECT_EQ(FindOnPath((temp / "tool").string()), temp / "tool");
  EXPECT_EQ(FindOnPath(""), fs::path());
}

}  // namespace
}  // namespace tarvox
