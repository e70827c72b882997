#include "uOpenFilesLimit.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace tarvox {

bool RaiseOpenFilesLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  bool raised = true;
  if (limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    raised = setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }
  ReserveDescriptorTable();
  return raised;
}

void ReserveDescriptorTable() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const auto slots = std::min<rlim_t>(limit.rlim_cur, kReservedDescriptorsMax);
  if (slots < 2) return;
  // A duplicate at the highest slot makes the kernel size the table for it; closing it leaves
  // the table as it is.
  const int seed = ::eventfd(0, EFD_CLOEXEC);
  if (seed < 0) return;
  const int top = ::fcntl(seed, F_DUPFD_CLOEXEC, static_cast<int>(slots - 1));
  if (top >= 0) ::close(top);
  ::close(seed);
}

}  // namespace tarvox
