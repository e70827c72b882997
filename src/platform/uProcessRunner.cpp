#include "uProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "uProgramPaths.h"

extern char** environ;

namespace tarvox {
namespace {

// A tool that prints more than this is not one of ours; the rest is read and dropped.
constexpr std::size_t kMaxCapture = 16 * 1024 * 1024;

// The pointers lead into the strings of AArgv, so AArgv must stay alive and unchanged until the
// spawn call returns. The closing null pointer marks the end of the list for posix_spawnp.
std::vector<char*> ArgvPointers(const std::vector<std::string>& AArgv) {
  std::vector<char*> pointers;
  pointers.reserve(AArgv.size() + 1);
  for (const auto& arg : AArgv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Spawn attributes: default dispositions for the signals a server ignores or catches, and an
// empty signal mask, so the child starts as if from a login shell.
class TSpawnAttributes {
 public:
  explicit TSpawnAttributes(bool ANewSession) {
    posix_spawnattr_init(&FAttr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec. Without this reset a child of a server that
    // ignores SIGPIPE would ignore it too.
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&FAttr, &defaults);
    posix_spawnattr_setsigmask(&FAttr, &empty);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (ANewSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&FAttr, flags);
  }
  ~TSpawnAttributes() { posix_spawnattr_destroy(&FAttr); }
  TSpawnAttributes(const TSpawnAttributes&) = delete;
  TSpawnAttributes& operator=(const TSpawnAttributes&) = delete;
  posix_spawnattr_t* Get() { return &FAttr; }

 private:
  posix_spawnattr_t FAttr;
};

class TFileActions {
 public:
  TFileActions() { posix_spawn_file_actions_init(&FActions); }
  ~TFileActions() { posix_spawn_file_actions_destroy(&FActions); }
  TFileActions(const TFileActions&) = delete;
  TFileActions& operator=(const TFileActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &FActions; }
  // The last action: the program gets its three standard streams and nothing else of ours. Not
  // every descriptor is close-on-exec (Boost.Asio's sockets are not), and a program that held a
  // relay listener or a connection would keep it open for as long as it ran.
  void CloseAllButStandardStreams() { posix_spawn_file_actions_addclosefrom_np(&FActions, 3); }

 private:
  posix_spawn_file_actions_t FActions;
};

// An exit with status 3 gives 3; a child killed by SIGKILL (9) gives 128 + 9 = 137.
int ExitCodeOf(int AStatus) {
  if (WIFEXITED(AStatus)) return WEXITSTATUS(AStatus);
  if (WIFSIGNALED(AStatus)) return 128 + WTERMSIG(AStatus);
  return -1;
}

int WaitForChild(pid_t APid) {
  int status = 0;
  // A signal handled by this thread can interrupt the wait, which is then repeated; any other
  // error gives -1.
  while (waitpid(APid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return ExitCodeOf(status);
}

// Reads both pipes until the child has closed them.
void ReadBoth(int AOut, int AErr, std::string& AOutText, std::string& AErrText) {
  // Both pipes are polled together: if one were read to its end first, a child that fills the
  // other would block and neither side would go on.
  std::array<pollfd, 2> fds{{{AOut, POLLIN, 0}, {AErr, POLLIN, 0}}};
  std::array<std::string*, 2> targets{&AOutText, &AErrText};
  char buffer[8192];
  int open = 2;
  while (open > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // poll skips negative descriptors, so the slot can stay in place and the indexes of fds
        // and targets keep matching.
        fds[i].fd = -1;
        --open;
        continue;
      }
      std::string& target = *targets[i];
      // With 100 bytes left below the limit and 8192 read, 100 are kept; after that room is 0.
      // Reading goes on regardless, so the child never blocks on a full pipe.
      std::size_t room = kMaxCapture - std::min(kMaxCapture, target.size());
      target.append(buffer, std::min(static_cast<std::size_t>(n), room));
    }
  }
}

}  // namespace

TCommandResult TProcessRunner::Run(const std::vector<std::string>& AArgv) {
  TCommandResult result;
  if (AArgv.empty()) return result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  TFileActions actions;
  posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.Get(), out[1], 1);
  posix_spawn_file_actions_adddup2(actions.Get(), err[1], 2);
  actions.CloseAllButStandardStreams();
  TSpawnAttributes attributes(false);
  auto argv = ArgvPointers(AArgv);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], actions.Get(), attributes.Get(), argv.data(), environ);
  close(out[1]);
  close(err[1]);
  if (rc == 0) {
    ReadBoth(out[0], err[0], result.Output, result.Errors);
    result.ExitCode = WaitForChild(pid);
    result.Started = true;  // glibc reports a failed exec through posix_spawnp's result
  } else {
    result.Errors = AArgv[0] + ": " + std::strerror(rc);
  }
  close(out[0]);
  close(err[0]);
  return result;
}

bool TProcessRunner::Spawn(const std::vector<std::string>& AArgv) {
  if (AArgv.empty()) return false;
  TFileActions actions;
  posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0);
  actions.CloseAllButStandardStreams();
  TSpawnAttributes attributes(true);
  auto argv = ArgvPointers(AArgv);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], actions.Get(), attributes.Get(), argv.data(), environ) != 0) {
    return false;
  }
  // Reap it whenever it ends so that no zombie stays behind in a long-running server.
  std::thread([pid] { WaitForChild(pid); }).detach();
  return true;
}

TProcessRunner& TProcessRunner::Default() {
  static TProcessRunner runner;
  return runner;
}

std::filesystem::path FindOnPath(const std::string& AName) {
  if (AName.empty()) return {};
  auto executable = [](const std::filesystem::path& APath) {
    struct stat info {};
    // Directories can pass the X_OK test as well, hence the check for a regular file.
    return stat(APath.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(APath.c_str(), X_OK) == 0;
  };
  if (AName.find('/') != std::string::npos) return executable(AName) ? AName : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  std::size_t start = 0;
  // The "<=" lets an empty last entry count: for "/bin:" the second round has start 5, equal to
  // the size, and yields an empty dir, which means the current directory.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / AName;
    if (executable(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

}  // namespace tarvox
