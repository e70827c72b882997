#include "LoadProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "LoadNet.h"

namespace tarvox::peers {

// Stop runs with its default grace here, so destroying a stubborn child can block for about 3 s
// and then up to 5 s more.
TLoadChild::~TLoadChild() { Stop(); }

bool TLoadChild::Start(const std::vector<std::string>& AArgv, const std::vector<std::string>& AEnv,
                       const std::filesystem::path& AErrorLog) {
  if (AArgv.empty()) return false;
  int out[2];
  int in[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<char*> argv;
  for (const auto& arg : AArgv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** entry = environ; *entry; ++entry) envText.emplace_back(*entry);
  for (const auto& entry : AEnv) envText.push_back(entry);
  std::vector<char*> envp;
  for (const auto& entry : envText) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const int errorFd = AErrorLog.empty() ? -1
                                        : ::open(AErrorLog.c_str(),
                                                 O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const pid_t parent = ::getpid();
  FPid = ::fork();
  if (FPid == 0) {
    DieWithParent(parent);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(in[0], STDIN_FILENO);
    if (errorFd >= 0) ::dup2(errorFd, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(in[0]);
  if (errorFd >= 0) ::close(errorFd);
  if (FPid < 0) {
    ::close(out[0]);
    ::close(in[1]);
    return false;
  }
  FReaped = false;
  FOut = out[0];
  FIn = in[1];
  return true;
}

std::optional<std::string> TLoadChild::ReadLine(int ATimeoutMs) {
  const std::int64_t deadline = LoadNowMs() + ATimeoutMs;
  for (;;) {
    // Buffered lines are served before FOut is looked at, so lines that arrived ahead of the end
    // of output can still be read after it. After a read of "a\nb", "a" is returned and "b" waits
    // for its newline.
    const auto end = FBuffer.find('\n');
    if (end != std::string::npos) {
      std::string line = FBuffer.substr(0, end);
      FBuffer.erase(0, end + 1);
      return line;
    }
    if (FOut < 0) return std::nullopt;
    const std::int64_t left = deadline - LoadNowMs();
    if (left <= 0) return std::nullopt;
    pollfd entry{FOut, POLLIN, 0};
    // A time-out and an interrupted poll both go back to the top, where the deadline decides.
    if (::poll(&entry, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(FOut, buffer, sizeof(buffer));
    if (got > 0) {
      FBuffer.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      ::close(FOut);
      FOut = -1;
    }
  }
}

// Makes a single write call and counts a partial write as failure.
bool TLoadChild::WriteLine(const std::string& ALine) {
  if (FIn < 0) return false;
  const std::string text = ALine + "\n";
  return ::write(FIn, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void TLoadChild::CloseInput() {
  if (FIn >= 0) ::close(FIn);
  FIn = -1;
}

// Never blocks. Only the call that reaps the child stores a status; later calls, and calls without
// a child, return true and leave AExitCode as it was.
bool TLoadChild::Exited(int* AExitCode) {
  if (FPid <= 0) return true;
  if (FReaped) return true;
  int status = 0;
  if (::waitpid(FPid, &status, WNOHANG) != FPid) return false;
  FReaped = true;
  // An exit with 3 gives 3, while death by SIGKILL (9) gives 128 + 9 = 137, as shells report it.
  if (AExitCode) *AExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

bool TLoadChild::WaitExit(int AMs, int* AExitCode) {
  const std::int64_t deadline = LoadNowMs() + AMs;
  // The child is checked before the deadline, so even AMs of 0 looks once.
  while (!Exited(AExitCode)) {
    if (LoadNowMs() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void TLoadChild::Stop(int AGraceMs) {
  // Once a child is reaped the kernel may give its number to another process, so a reaped child
  // must not be signalled.
  if (FPid > 0 && !FReaped) {
    ::kill(FPid, SIGTERM);
    if (!WaitExit(AGraceMs)) {
      ::kill(FPid, SIGKILL);
      WaitExit(5000);
    }
  }
  // The fields go back to -1, so a second Stop, such as the destructor's, finds nothing to do.
  CloseInput();
  if (FOut >= 0) ::close(FOut);
  FOut = -1;
  FPid = -1;
}

std::optional<TLoadProcStat> LoadReadProc(pid_t APid) {
  TLoadProcStat result;
  const std::string base = "/proc/" + std::to_string(APid);
  std::ifstream status(base + "/status");
  if (!status) return std::nullopt;
  std::string line;
  while (std::getline(status, line)) {
    // The number starts after the 6 characters of the label; atoll skips the blanks and stops at
    // the unit.
    if (line.rfind("VmRSS:", 0) == 0) result.RssKiB = std::atoll(line.c_str() + 6);
    if (line.rfind("Threads:", 0) == 0) result.Threads = std::atoi(line.c_str() + 8);
  }
  std::ifstream stat(base + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name (which may hold blanks) start behind the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // For "12 (a b) S 1 ..." the text starts at "S", which is field 3 of the line, hence the first
  // index of the loop below. Fields 14 and 15 are user and system time.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (index == 15) {
      stime = std::strtoull(field.c_str(), nullptr, 10);
      break;
    }
  }
  result.CpuTicks = utime + stime;
  return result;
}

double LoadTicksPerSecond() { return static_cast<double>(::sysconf(_SC_CLK_TCK)); }

std::filesystem::path LoadProgramFolder() {
  std::error_code error;
  // With an error_code a failed read gives an empty path instead of an exception.
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

std::filesystem::path LoadFindProgram(const std::string& AName) {
  const char* path = std::getenv("PATH");
  std::istringstream parts(path ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
  std::string folder;
  while (std::getline(parts, folder, ':')) {
    const auto candidate = std::filesystem::path(folder) / AName;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // An ordinary user's PATH often leaves out the sbin folders, where daemons tend to be installed.
  for (const char* folder2 : {"/usr/sbin", "/sbin"}) {
    const auto candidate = std::filesystem::path(folder2) / AName;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool LoadPortListening(std::uint16_t APort) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char wanted[16];
  std::snprintf(wanted, sizeof(wanted), ":%04X", static_cast<unsigned>(APort));
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // Addresses in the table are hexadecimal: port 8080 becomes ":1F90" and matches
    // "0100007F:1F90". State 0A is a listening socket. This table holds IPv4 sockets only.
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted) return true;
  }
  return false;
}

bool LoadWaitPort(std::uint16_t APort, int ATimeoutMs) {
  const std::int64_t deadline = LoadNowMs() + ATimeoutMs;
  while (LoadNowMs() < deadline) {
    if (LoadPortListening(APort)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<std::string> LoadWithFileLimit(std::vector<std::string> AArgv, std::size_t ALimit) {
  if (ALimit == 0) return AArgv;
  const auto prlimit = LoadFindProgram("prlimit");
  if (prlimit.empty()) return {};
  const std::string limit = std::to_string(ALimit);
  AArgv.insert(AArgv.begin(), {prlimit.string(), "--nofile=" + limit + ":" + limit});
  return AArgv;
}

std::uint16_t LoadStartHaproxy(TLoadChild& AChild, const std::filesystem::path& AFolder,
                               std::uint16_t ABackend, bool ASplice,
                               std::string_view AServerOptions) {
  const auto program = LoadFindProgram("haproxy");
  const std::uint16_t port = LoadFreePort();
  if (program.empty() || port == 0) return 0;
  // The splicing variant gets its own file names, so both kinds can share AFolder.
  const std::string name = ASplice ? "haproxy-splice" : "haproxy";
  const auto config = AFolder / (name + ".cfg");
  std::ofstream out(config);
  out << "global\n"
         "  maxconn 4096\n"
         "defaults\n"
         "  mode tcp\n"
         "  timeout connect 5s\n"
         "  timeout client 300s\n"
         "  timeout server 300s\n"
      << (ASplice ? "  option splice-request\n  option splice-response\n" : "")
      << "frontend load_front\n"
         "  bind 127.0.0.1:"
      << port
      << "\n"
         "  default_backend load_back\n"
         "backend load_back\n"
         "  server load_server 127.0.0.1:"
      << ABackend << (AServerOptions.empty() ? "" : " ") << AServerOptions << "\n";
  // Closing flushes the text, so haproxy finds the complete file when it starts.
  out.close();
  if (!AChild.Start({program.string(), "-f", config.string(), "-db"}, {},
                    AFolder / (name + ".log"))) {
    return 0;
  }
  // When the port does not open within 5 s the result is 0, but the process still belongs to
  // AChild, which has to stop it.
  return LoadWaitPort(port, 5000) ? port : 0;
}

std::uint16_t LoadStartSocat(TLoadChild& AChild, const std::filesystem::path& AFolder,
                             std::uint16_t ABackend) {
  const auto program = LoadFindProgram("socat");
  const std::uint16_t port = LoadFreePort();
  if (program.empty() || port == 0) return 0;
  const std::string listen =
      "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,backlog=1024";
  // The nodelay option sends small pieces at once; otherwise they could wait for earlier data to
  // be acknowledged and lengthen the round trips.
  const std::string connect = "TCP:127.0.0.1:" + std::to_string(ABackend) + ",nodelay";
  if (!AChild.Start({program.string(), listen, connect}, {}, AFolder / "socat.log")) return 0;
  return LoadWaitPort(port, 5000) ? port : 0;
}

bool LoadStartServer(TLoadChild& AChild, const std::filesystem::path& AProgram,
                     const std::filesystem::path& AHome, const std::filesystem::path& ARun,
                     std::uint16_t APort, std::size_t AFileLimit,
                     const std::filesystem::path& AStderr) {
  const auto argv = LoadWithFileLimit({AProgram.string()}, AFileLimit);
  if (argv.empty()) return false;
  if (!AChild.Start(argv,
                    {"TARVOX_HOME=" + AHome.string(), "TARVOX_RUN_DIR=" + ARun.string(),
                     "TARVOX_RELAY_PORT=" + std::to_string(APort)},
                    AStderr)) {
    return false;
  }
  return LoadWaitPort(APort, 30000);
}

}  // namespace tarvox::peers
