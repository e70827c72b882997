// The descriptor table reserved at start: it must hold the open-files limit at once (a table
// that grows later makes every thread opening a descriptor wait for the kernel) and leave no
// descriptor behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "uOpenFilesLimit.h"

namespace tarvox {
namespace {

// The slots of this process's descriptor table ("FDSize" in /proc/self/status).
std::size_t TableSlots() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("FDSize:", 0) == 0) return std::stoul(line.substr(7));
  }
  return 0;
}

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    while (::readdir(folder) != nullptr) ++count;
    ::closedir(folder);
  }
  return count;
}

TEST(OpenFilesLimit, TheDescriptorTableHoldsTheLimitFromTheStart) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const std::size_t wanted = std::min<std::size_t>(limit.rlim_cur, kReservedDescriptorsMax);
  const std::size_t before = OpenDescriptors();
  ReserveDescriptorTable();
  EXPECT_GE(TableSlots(), wanted) << "open-files limit " << limit.rlim_cur;
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace tarvox
