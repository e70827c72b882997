#pragma once
// Processes around a load run: the relay under test, the reference proxies (haproxy in TCP mode,
// socat) and the load tool's own worker processes; what a process costs (resident memory, CPU
// time from /proc); temporary folders. Every child is stopped by its object (SIGTERM, then
// SIGKILL), and ends with the process that started it (DieWithParent), so a failed or killed run
// leaves nothing behind.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TestSupport.h"

namespace tarvox::peers {

class TLoadChild {
 public:
  TLoadChild() = default;
  ~TLoadChild();
  TLoadChild(const TLoadChild&) = delete;
  TLoadChild& operator=(const TLoadChild&) = delete;

  // Starts AArgv (AArgv[0] a path) with AEnv added to the environment. Standard output is a pipe
  // read by ReadLine; standard input a pipe written by WriteLine; standard error goes to
  // AErrorLog (empty: inherited).
  bool Start(const std::vector<std::string>& AArgv, const std::vector<std::string>& AEnv = {},
             const std::filesystem::path& AErrorLog = {});
  // The next line of standard output, without its end; nullopt on time-out or end of output.
  std::optional<std::string> ReadLine(int ATimeoutMs);
  bool WriteLine(const std::string& ALine);
  // Closes the child's standard input (workers take it as "finish").
  void CloseInput();
  // True when the child has ended (and reaps it); AExitCode gets its status.
  bool Exited(int* AExitCode = nullptr);
  // Waits up to AMs for the child to end on its own.
  bool WaitExit(int AMs, int* AExitCode = nullptr);
  // SIGTERM, up to AGraceMs, then SIGKILL; reaps the child.
  void Stop(int AGraceMs = 3000);
  pid_t Pid() const { return FPid; }
  bool Running() const { return FPid > 0 && !FReaped; }

 private:
  pid_t FPid = -1;
  bool FReaped = false;
  int FOut = -1;
  int FIn = -1;
  std::string FBuffer;
};

struct TLoadProcStat {
  std::int64_t RssKiB = 0;
  std::uint64_t CpuTicks = 0;  // user + system, in clock ticks
  int Threads = 0;
};
// Reads /proc/<pid>/status and /proc/<pid>/stat; nullopt when the process is gone.
std::optional<TLoadProcStat> LoadReadProc(pid_t APid);
// Clock ticks per second.
double LoadTicksPerSecond();

// AArgv run with an open-files limit (soft and hard) of ALimit, set in the child before the
// program starts (through prlimit); AArgv itself when ALimit is 0, empty without prlimit.
std::vector<std::string> LoadWithFileLimit(std::vector<std::string> AArgv, std::size_t ALimit);

// The folder of the running program.
std::filesystem::path LoadProgramFolder();
// The full path of AName found through PATH; empty when absent.
std::filesystem::path LoadFindProgram(const std::string& AName);
// True when a socket listens on APort (from /proc/net/tcp, without connecting: a probe
// connection would reach a proxy's backend).
bool LoadPortListening(std::uint16_t APort);
// Waits until something listens on APort.
bool LoadWaitPort(std::uint16_t APort, int ATimeoutMs);

// Starts the server program AProgram in the foreground with the home AHome and run folder ARun
// (both there already), the relay port APort and an open-files limit of AFileLimit (0: as it is),
// its standard error to AStderr; true once it listens on APort, within 30 s.
bool LoadStartServer(TLoadChild& AChild, const std::filesystem::path& AProgram,
                     const std::filesystem::path& AHome, const std::filesystem::path& ARun,
                     std::uint16_t APort, std::size_t AFileLimit,
                     const std::filesystem::path& AStderr);

// haproxy in TCP mode: one frontend on 127.0.0.1:<free port> forwarding to 127.0.0.1:ABackend,
// configured in AFolder, run in the foreground (-db). ASplice: with kernel splicing both ways
// (options splice-request and splice-response). AServerOptions go on the backend's server line
// ("send-proxy-v2 source 127.0.0.9"). Returns the frontend port, 0 on failure.
std::uint16_t LoadStartHaproxy(TLoadChild& AChild, const std::filesystem::path& AFolder,
                               std::uint16_t ABackend, bool ASplice = false,
                               std::string_view AServerOptions = {});
// socat listening on 127.0.0.1:<free port> (a process per connection) forwarding to ABackend.
std::uint16_t LoadStartSocat(TLoadChild& AChild, const std::filesystem::path& AFolder,
                             std::uint16_t ABackend);

}  // namespace tarvox::peers
