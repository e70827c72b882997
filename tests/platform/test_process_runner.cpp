// The runner of outside programs: no shell between the caller and the program.
#include <gtest/gtest.h>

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
