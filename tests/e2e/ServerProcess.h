#pragma once
// The real TarvoxService program in a temporary home and run folder, on a free relay port, for
// end-to-end tests; and the small socket helpers those tests need.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "PeerWire.h"
#include "TestSupport.h"
#include "uServiceSettings.h"

namespace tarvox::e2e {

// A TCP port that nothing listens on at the moment of asking.
std::uint16_t FreePort();
// True when a TCP connection to 127.0.0.1:APort is accepted.
bool CanConnect(std::uint16_t APort);
// A TCP connection to 127.0.0.1:APort from the loopback address ASource; -1 on failure.
int ConnectFrom(const std::string& ASource, std::uint16_t APort);
using peers::wire::SendAll;
// True when the peer closes AFd within the time (EOF or reset); bytes that arrive are dropped.
bool WaitClosed(int AFd, int ATimeoutMs);
// WaitUntil with a poll of 100 ms: these checks talk to the server under test (connect, read a
// console list), and a faster poll would load the server the test is watching.
inline bool PollServerUntil(const std::function<bool()>& ACheck,
                            std::chrono::milliseconds ATimeout) {
  return WaitUntil(ACheck, ATimeout, std::chrono::milliseconds(100));
}

class TServerProcess {
 public:
  TServerProcess();
  ~TServerProcess();  // kills the server if it still runs, removes the temporary folders
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  const std::filesystem::path& Home() const { return FHome; }
  std::filesystem::path RunDir() const { return FHome / "run"; }
  std::filesystem::path LocalSocket() const { return RunDir() / "QXS-Tarvox-Id-Local-Settings"; }
  std::filesystem::path NotifySocket() const { return RunDir() / "QXS-Tarvox-Id-Settings-Notify"; }
  std::uint16_t RelayPort() const { return FRelayPort; }

  // The stored settings of the temporary home (read and written through the settings classes).
  std::shared_ptr<ISettingsStore> Store() const;
  // Loads, lets AEdit change them, saves.
  void EditSettings(const std::function<void(TMyServiceSettings&)>& AEdit);
  // Opens the administration TCP port APort with APassword (before Start).
  void AllowTcpAdministration(std::uint16_t APort, const std::string& APassword);

  // Starts the program and waits for "Server started." (false on time-out or early exit).
  bool Start(std::chrono::milliseconds ATimeout = std::chrono::seconds(20));
  // SIGTERM and wait; the exit status (or -1 when it had to be killed).
  int Stop(std::chrono::milliseconds ATimeout = std::chrono::seconds(15));
  bool Running();
  // SIGKILL, as when the process dies: nothing of the clean stop runs.
  void Kill();

  // Everything the event log of the temporary home holds, and what the program wrote to
  // standard error.
  std::string EventLog() const;
  std::string Stderr() const;

 private:
  const TTempFolder FFolder{"tarvox-e2e"};  // removed after the program has been stopped
  const std::filesystem::path FHome = FFolder.Path();
  std::uint16_t FRelayPort = 0;
  pid_t FPid = -1;
};

}  // namespace tarvox::e2e
