/*
 * Runs ProtectProgramFiles on a scratch folder and checks which files lose write access for group
 * and others, and that links are not followed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "uProgramFileProtection.h"

namespace tarvox {
namespace {

// Uses lstat, so a link would report its own mode and not its target's.
mode_t ModeOf(const std::filesystem::path& APath) {
  struct stat Info {};
  ::lstat(APath.c_str(), &Info);
  return Info.st_mode & 0777;
}

TEST(ProgramFileProtection, ConsoleAndLanguageFilesLoseWriteAccessForOthers) {
  std::string Template = (std::filesystem::temp_directory_path() / "tarvox-prot-XXXXXX").string();
  const std::filesystem::path Dir = ::mkdtemp(Template.data());
  const std::filesystem::path Outside = Dir / "outside.txt";
  for (const char* Name : {"English.ls", "TarvoxAdmin", "notes.txt", "outside.txt"}) {
    // The explicit chmod is needed because the umask would trim the mode of a newly created file.
    std::ofstream(Dir / Name) << "x";
    ::chmod((Dir / Name).c_str(), 0666);
  }
  // A link named like a language file must not carry the change elsewhere.
  std::filesystem::create_symlink(Outside, Dir / "Trap.ls");

  // English.ls and TarvoxAdmin count; notes.txt, outside.txt and the link do not.
  EXPECT_EQ(ProtectProgramFiles(Dir), 2);
  EXPECT_EQ(ModeOf(Dir / "English.ls"), 0644u);
  EXPECT_EQ(ModeOf(Dir / "TarvoxAdmin"), 0644u);
  EXPECT_EQ(ModeOf(Dir / "notes.txt"), 0666u);
  EXPECT_EQ(ModeOf(Outside), 0666u);
  // Ownership is checked only under root.
  if (::geteuid() == 0) {
    struct stat Info {};
    ::stat((Dir / "TarvoxAdmin").c_str(), &Info);
    EXPECT_EQ(Info.st_uid, 0u);
  }
  std::filesystem::remove_all(Dir);
}

}  // namespace
}  // namespace tarvox
