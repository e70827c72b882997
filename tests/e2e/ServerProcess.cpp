#include "ServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "LoadNet.h"
#include "TestSupport.h"

namespace tarvox::e2e {

namespace {}  // namespace

std::uint16_t FreePort() { return peers::LoadFreePort(); }

int ConnectFrom(const std::string& ASource, std::uint16_t APort) {
  int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Local{};
  Local.sin_family = AF_INET;
  ::inet_pton(AF_INET, ASource.c_str(), &Local.sin_addr);
  sockaddr_in Remote{};
  Remote.sin_family = AF_INET;
  Remote.sin_port = htons(APort);
  Remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const char* failed = nullptr;
  if (::bind(Fd, reinterpret_cast<sockaddr*>(&Local), sizeof(Local)) != 0)
    failed = "bind";
  else if (::connect(Fd, reinterpret_cast<sockaddr*>(&Remote), sizeof(Remote)) != 0)
    failed = "connect";
  if (failed == nullptr) return Fd;
  // Said here, where errno is still the call's: a test that fails on -1 then shows why.
  std::fprintf(stderr, "ConnectFrom %s to port %u: %s failed: %s\n", ASource.c_str(), APort, failed,
               std::strerror(errno));
  ::close(Fd);
  return -1;
}

bool CanConnect(std::uint16_t APort) {
  int Fd = ConnectFrom("127.0.0.1", APort);
  if (Fd < 0) return false;
  ::close(Fd);
  return true;
}

bool WaitClosed(int AFd, int ATimeoutMs) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  char Buffer[4096];
  while (std::chrono::steady_clock::now() < Deadline) {
    // Waits in slices of 50 ms so the deadline is checked regularly. Data that still arrives is
    // read and dropped; only an end of stream or a real error such as a reset counts as closed.
    pollfd Pfd{AFd, POLLIN, 0};
    if (::poll(&Pfd, 1, 50) <= 0) continue;
    ssize_t N = ::recv(AFd, Buffer, sizeof(Buffer), 0);
    if (N == 0 || (N < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
  return false;
}

TServerProcess::TServerProcess() {
  std::filesystem::create_directories(RunDir());
  FRelayPort = FreePort();
}

// Kills and reaps a child that is still running, so a failed test leaves neither a server nor a
// zombie behind.
TServerProcess::~TServerProcess() {
  if (FPid > 0) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
}

std::shared_ptr<ISettingsStore> TServerProcess::Store() const {
  return std::make_shared<TFolderSettingsStore>(FHome / "settings");
}

// Changes the stored settings only; nothing here notifies a process that is already running.
void TServerProcess::EditSettings(const std::function<void(TMyServiceSettings&)>& AEdit) {
  TMyServiceSettings Settings(true, Store());
  AEdit(Settings);
  Settings.Save();
}

void TServerProcess::AllowTcpAdministration(std::uint16_t APort, const std::string& APassword) {
  EditSettings([&](TMyServiceSettings& ASettings) {
    ASettings.SecuritySettings.AllowTCPSettings = true;
    ASettings.SecuritySettings.TCPSettingsPort = APort;
    ASettings.SecuritySettings.Password = APassword;
  });
}

bool TServerProcess::Start(std::chrono::milliseconds ATimeout) {
  const std::string Program = std::string(TARVOX_BIN_DIR) + "/TarvoxService";
  const std::string ErrFile = (FHome / "stderr.txt").string();
  const pid_t parent = ::getpid();
  FPid = ::fork();
  if (FPid == 0) {
    DieWithParent(parent);
    ::setenv("TARVOX_HOME", FHome.c_str(), 1);
    ::setenv("TARVOX_RUN_DIR", RunDir().c_str(), 1);
    ::setenv("TARVOX_RELAY_PORT", std::to_string(FRelayPort).c_str(), 1);
    int Err = ::open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(Err, 2);
    int Null = ::open("/dev/null", O_RDWR);
    ::dup2(Null, 0);
    ::dup2(Null, 1);
    ::execl(Program.c_str(), Program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return PollServerUntil(
             [this] {
               return !Running() || EventLog().find("Server started.") != std::string::npos ||
                      Stderr().find("Server started.") != std::string::npos;
             },
             ATimeout) &&
         Running();
}

// Not a mere query: if the child has ended, this call reaps it and clears FPid, so no later signal
// can hit a reused process ID. Its exit status is dropped, and a following Stop returns -1.
bool TServerProcess::Running() {
  if (FPid <= 0) return false;
  int Status = 0;
  if (::waitpid(FPid, &Status, WNOHANG) == FPid) {
    FPid = -1;
    return false;
  }
  return true;
}

// Asks with SIGTERM and returns the exit code, or 128 plus the signal number if a signal ended the
// process: 143 for SIGTERM (15). The result is -1 if no process was running or if it had to be
// killed at the deadline.
int TServerProcess::Stop(std::chrono::milliseconds ATimeout) {
  if (FPid <= 0) return -1;
  ::kill(FPid, SIGTERM);
  auto Deadline = std::chrono::steady_clock::now() + ATimeout;
  int Status = 0;
  while (std::chrono::steady_clock::now() < Deadline) {
    if (::waitpid(FPid, &Status, WNOHANG) == FPid) {
      FPid = -1;
      return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(FPid, SIGKILL);
  ::waitpid(FPid, nullptr, 0);
  FPid = -1;
  return -1;
}

// Ends the process without giving it a chance to clean up, as a crash would. The blocking waitpid
// means it is really gone on return.
void TServerProcess::Kill() {
  if (FPid <= 0) return;
  ::kill(FPid, SIGKILL);
  ::waitpid(FPid, nullptr, 0);
  FPid = -1;
}

std::string TServerProcess::EventLog() const {
  std::string All;
  std::error_code Error;
  const auto Logs = FHome / "Logs";
  if (!std::filesystem::exists(Logs, Error)) return All;
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(Logs, Error))
    if (Entry.is_regular_file()) All += FileText(Entry.path());
  return All;
}

std::string TServerProcess::Stderr() const { return FileText(FHome / "stderr.txt"); }

}  // namespace tarvox::e2e
