#pragma once
// Support of the hostile-peer tests: the real server program in a temporary home on a free relay
// port, its threads and resident memory from /proc, and many raw loopback connections.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoadNet.h"
#include "LoadProcess.h"

namespace tarvox::hostile {

// The open-files limit raised to its ceiling, so a test can hold thousands of connections.
inline void RaiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// A memory bound of the plain build, in KiB. Under a sanitizer the server's own bookkeeping (shadow
// memory, red zones, the quarantine that holds freed blocks back for a while) grows with every
// allocation, so there the bound only guards against the unbounded growth it was written for.
inline std::int64_t MemoryBoundKiB(std::int64_t APlainKiB) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return APlainKiB * 8;
#else
  return APlainKiB;
#endif
}

inline std::filesystem::path ServerProgram() {
  return std::filesystem::path(TARVOX_BIN_DIR) / "TarvoxService";
}

// Skips a test when the server program has not been built.
#define REQUIRE_SERVER_PROGRAM()                                                  \
  if (!std::filesystem::exists(hostile::ServerProgram())) {                       \
    GTEST_SKIP() << "no server program at " << hostile::ServerProgram().string(); \
  }

// TarvoxService run in the foreground with its own home, run folder and relay port.
class TServerUnderTest {
 public:
  // APrepareHome may write files into the home before the program starts.
  bool Start(const std::function<void(const std::filesystem::path&)>& APrepareHome = {}) {
    FTemp = std::make_unique<TTempFolder>("tarvox-hostile");
    Home = FTemp->Path() / "home";
    Run = FTemp->Path() / "run";
    std::filesystem::create_directories(Home);
    std::filesystem::create_directories(Run);
    if (APrepareHome) APrepareHome(Home);
    Port = peers::LoadFreePort();
    return peers::LoadStartServer(FChild, ServerProgram(), Home, Run, Port, FileLimit,
                                  FTemp->Path() / "server.stderr");
  }
  ~TServerUnderTest() { FChild.Stop(5000); }

  pid_t Pid() const { return FChild.Pid(); }
  bool Alive() { return !FChild.Exited(); }
  int Threads() const {
    std::error_code error;
    int count = 0;
    for (auto it =
             std::filesystem::directory_iterator("/proc/" + std::to_string(Pid()) + "/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      ++count;
    }
    return count;
  }
  // Everything the event logs of the home hold.
  std::string EventLog() const {
    std::string text;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(Home / "Logs", error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->path().filename().string().rfind("server_log_", 0) != 0) continue;
      text += FileText(it->path());
    }
    return text;
  }
  std::int64_t RssKiB() const {
    auto stat = peers::LoadReadProc(Pid());
    return stat ? stat->RssKiB : 0;
  }

  std::filesystem::path Home;
  std::filesystem::path Run;
  std::uint16_t Port = 0;
  // The server's open-files limit (soft and hard) when not 0; set before Start.
  std::size_t FileLimit = 0;

 private:
  std::unique_ptr<TTempFolder> FTemp;
  peers::TLoadChild FChild;
};

}  // namespace tarvox::hostile
