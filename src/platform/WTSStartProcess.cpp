/*
 * Starts a program either through the command runner or inside a logind session with an
 * environment built for it. On the session path, StartProcess picks the session, looks up its
 * account and groups, builds the variables and hands everything to Launch, which forks and learns
 * through a pipe whether the exec worked. TStartProcessThread puts a cancellable delay in front of
 * this. Memory is allocated before the fork, since the child is limited to async-signal-safe
 * calls.
 */
#include "WTSStartProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

#include "uProgramPaths.h"

namespace tarvox {
namespace {

bool Exists(const std::filesystem::path& APath) {
  std::error_code error;
  return std::filesystem::exists(APath, error);
}

// The machine's default language for programs that are not started by a login shell.
std::string SystemLanguage() {
  // The first LANG= line decides, even when its value is empty; the second file is then not read.
  // LANG="de_DE.UTF-8" becomes de_DE.UTF-8: substr(5) drops the key, then the pair of quotes goes.
  for (const char* file : {"/etc/default/locale", "/etc/locale.conf"}) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("LANG=", 0) != 0) continue;
      std::string value = line.substr(5);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return value;
    }
  }
  return {};
}

// Takes the name that sorts first, because directory order is arbitrary: of wayland-1, wayland-0
// and wayland-0.lock it returns wayland-0. A folder that cannot be opened gives an empty name.
std::string FirstWaylandSocket(const std::filesystem::path& ARuntimeDir) {
  std::error_code error;
  std::string best;
  for (const auto& entry : std::filesystem::directory_iterator(ARuntimeDir, error)) {
    auto name = entry.path().filename().string();
    if (name.rfind("wayland-", 0) == 0 && !name.ends_with(".lock") &&
        (best.empty() || name < best)) {
      best = name;
    }
  }
  return best;
}

struct TUserAccount {
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::string Name, Home, Shell;
  std::vector<gid_t> Groups;
};

// Fills AAccount from the password database; the errno-style code on failure.
int LookUpAccount(uid_t AUid, TUserAccount& AAccount) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  int error = getpwuid_r(AUid, &entry, buffer.data(), buffer.size(), &found);
  // getpwuid_r returns 0 with a null result when the uid has no entry; ENOENT keeps that from
  // looking like success.
  if (!found) return error ? error : ENOENT;
  AAccount = {entry.pw_uid, entry.pw_gid, entry.pw_name, entry.pw_dir, entry.pw_shell, {}};
  return 0;
}

int LookUpGroups(TUserAccount& AAccount) {
  int count = 64;
  for (int attempt = 0; attempt < 4; ++attempt) {
    AAccount.Groups.resize(count);
    int wanted = count;
    if (getgrouplist(AAccount.Name.c_str(), AAccount.Gid, AAccount.Groups.data(), &wanted) >= 0) {
      AAccount.Groups.resize(wanted);
      return 0;
    }
    // A failed call leaves the needed size in wanted: with 100 groups, 64 slots are too few and
    // the second attempt uses 100. If wanted did not grow, the size doubles instead.
    count = wanted > count ? wanted : count * 2;
  }
  return ENOMEM;
}

// The pointers borrow from AStrings, which must stay alive and unchanged until the exec; the
// closing null is the end mark execve needs.
std::vector<char*> Pointers(const std::vector<std::string>& AStrings) {
  std::vector<char*> pointers;
  for (const auto& text : AStrings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// What runs in the child between fork and exec: async-signal-safe calls only. Reports errno
// through AReport when it cannot exec.
[[noreturn]] void ExecInChild(const char* AProgram, char* const* AArgv, char* const* AEnv,
                              const TUserAccount* ASwitchTo, const char* AHome, int ANull,
                              int AReport) {
  // The signal mask passes through fork and exec, so signals blocked in the calling thread would
  // stay blocked in the program.
  sigset_t empty;
  sigemptyset(&empty);
  sigprocmask(SIG_SETMASK, &empty, nullptr);
  // Ignored signals stay ignored across exec, unlike handlers, so these go back to their defaults.
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) signal(sig, SIG_DFL);
  setsid();
  if (ANull >= 0) dup2(ANull, 0);
  bool switched = true;
  if (ASwitchTo) {
    // The order matters: setgroups and setgid need the root rights that setuid gives away. The
    // first failure stops the chain and leaves its errno for the report.
    switched = setgroups(ASwitchTo->Groups.size(), ASwitchTo->Groups.data()) == 0 &&
               setgid(ASwitchTo->Gid) == 0 && setuid(ASwitchTo->Uid) == 0;
  }
  // After a failed switch the program is not run at all, as it would keep the service's rights.
  if (switched) {
    if (chdir(AHome) != 0 && chdir("/") != 0) {
      // No folder to work in is no reason not to start.
    }
    execve(AProgram, AArgv, AEnv);
  }
  int error = errno;
  if (write(AReport, &error, sizeof error) < 0) {
    // Nothing more to tell.
  }
  _exit(127);
}

// Forks the program; returns 0 or the errno of the failed start. Without AWait the program is
// started through an intermediate process, so it belongs to init and leaves no zombie here.
int Launch(const std::vector<std::string>& ACommand, const std::vector<std::string>& AEnv,
           const TUserAccount* ASwitchTo, const std::string& AHome, bool AWait) {
  // Built before the fork: another thread may hold the allocator's lock at that moment, and a
  // child that allocated could hang on it.
  auto argv = Pointers(ACommand);
  auto envp = Pointers(AEnv);
  int report[2];
  // Close-on-exec lets success report itself: a working exec closes the write end and the parent
  // reads end of file.
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = fork();
  if (pid < 0) {
    int error = errno;
    close(report[0]);
    close(report[1]);
    if (null >= 0) close(null);
    return error;
  }
  if (pid == 0) {
    close(report[0]);
    if (!AWait) {
      pid_t grandchild = fork();
      if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    }
    ExecInChild(ACommand[0].c_str(), argv.data(), envp.data(), ASwitchTo, AHome.c_str(), null,
                report[1]);
  }
  // The parent's own write end must go before the read, or end of file would never come.
  close(report[1]);
  if (null >= 0) close(null);
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got != static_cast<ssize_t>(sizeof error)) error = 0;  // exec succeeded: pipe closed
  int status = 0;
  // With AWait this lasts until the program ends; without it only the short-lived intermediate
  // process is reaped.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return error;
}

}  // namespace

std::vector<std::string> SessionEnvironment(const TLoginSession& ASession, const std::string& AHome,
                                            const std::string& AShell) {
  std::vector<std::string> env{
      "HOME=" + AHome,
      "USER=" + ASession.Name,
      "LOGNAME=" + ASession.Name,
      "SHELL=" + (AShell.empty() ? std::string("/bin/sh") : AShell),
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "XDG_SESSION_ID=" + ASession.Id,
      "XDG_SESSION_TYPE=" + ASession.Type,
      "XDG_SESSION_CLASS=" + ASession.Class,
  };
  if (!ASession.Seat.empty()) env.push_back("XDG_SEAT=" + ASession.Seat);
  std::filesystem::path runtime = "/run/user/" + std::to_string(ASession.User);
  if (Exists(runtime)) {
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    if (Exists(runtime / "bus")) {
      env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime / "bus").string());
    }
    if (ASession.Type == "wayland") {
      if (auto socket = FirstWaylandSocket(runtime); !socket.empty()) {
        env.push_back("WAYLAND_DISPLAY=" + socket);
      }
    }
  }
  if (!ASession.Display.empty()) {
    env.push_back("DISPLAY=" + ASession.Display);
    // The first cookie file that exists wins; with neither, XAUTHORITY is left out.
    for (const auto& cookie :
         {runtime / "gdm" / "Xauthority", std::filesystem::path(AHome) / ".Xauthority"}) {
      if (Exists(cookie)) {
        env.push_back("XAUTHORITY=" + cookie.string());
        break;
      }
    }
  }
  if (auto lang = SystemLanguage(); !lang.empty()) env.push_back("LANG=" + lang);
  // The console finds the server's local socket through the same folders as the server.
  env.push_back("TARVOX_RUN_DIR=" + TProgramPaths::RunDir().string());
  for (const char* name : {"TARVOX_HOME", "TARVOX_DEBUG"}) {
    if (const char* value = std::getenv(name); value && *value) {
      env.push_back(std::string(name) + "=" + value);
    }
  }
  return env;
}

bool TStartProcessThread::StartProcess(const std::vector<std::string>& ACommand,
                                       TMyStartProcessType AStartType,
                                       const std::string& ASessionId, bool AWait,
                                       ICommandRunner& ARunner) {
  if (ACommand.empty()) return false;
  if (AStartType == TMyStartProcessType::stCurProcessRightsAndSession ||
      AStartType == TMyStartProcessType::stCurrentSessionSystemAccont) {
    if (AWait) return ARunner.Run(ACommand).Started;
    return ARunner.Spawn(ACommand);
  }
  if (!TLoginSessions::Available()) return false;  // no logind: nobody can be logged on
  TLoginSessions sessions(ARunner);
  auto session =
      ASessionId.empty() ? sessions.FindActiveConsoleSession() : sessions.ShowSession(ASessionId);
  if (!session || !session->IsGraphical()) return false;  // nobody logged on there
  TUserAccount account;
  if (int error = LookUpAccount(session->User, account); error != 0) {
    DebugOutput("Error #16 @" + std::to_string(error));
    return false;
  }
  if (int error = LookUpGroups(account); error != 0) {
    DebugOutput("Error #17 @" + std::to_string(error));
    return false;
  }
  // The account's name replaces the one from logind, so USER and LOGNAME agree with the entry that
  // supplies the home.
  session->Name = account.Name;
  auto env = SessionEnvironment(*session, account.Home, account.Shell);
  // No switch when the process already has the account's ids, since setgroups would fail for an
  // ordinary user. stSystemUserSession never switches, so it combines the user's environment with
  // the service's rights.
  bool switchUser = AStartType == TMyStartProcessType::stUser &&
                    (account.Uid != geteuid() || account.Gid != getegid());
  // The program's exit status is not passed on, even with AWait.
  if (int error = Launch(ACommand, env, switchUser ? &account : nullptr, account.Home, AWait);
      error != 0) {
    DebugOutput("Error #19 @" + std::to_string(error));
    return false;
  }
  return true;
}

// Destroying FThread requests a stop and joins: a pending delay ends at once, but a start under
// way with AWait holds the destructor until the program ends. ARunner, when given, must outlive
// the thread.
TStartProcessThread::TStartProcessThread(std::vector<std::string> ACommand,
                                         TMyStartProcessType AStartType,
                                         std::chrono::milliseconds ATimeout, std::string ASessionId,
                                         bool AWait, ICommandRunner* ARunner)
    : FThread([this, command = std::move(ACommand), AStartType, ATimeout,
               session = std::move(ASessionId), AWait, ARunner](std::stop_token AStop) {
        std::mutex lock;
        std::condition_variable_any wake;
        std::unique_lock hold(lock);
        // The predicate is constantly false, so wait_for returns false on timeout and on stop
        // alike; the stop token tells them apart.
        if (!wake.wait_for(hold, AStop, ATimeout, [] { return false; }) &&
            !AStop.stop_requested()) {
          StartProcess(command, AStartType, session, AWait,
                       ARunner ? *ARunner : TProcessRunner::Default());
        }
        // Set after a cancelled or failed start too, so it says only that the thread is done.
        FFinished = true;
      }) {}

}  // namespace tarvox
