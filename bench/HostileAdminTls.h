#pragma once
// load_hostile's case against the administration port's TLS (admin-replay): a console's whole
// session (the handshake, the login and a command) is recorded as a listener on the network
// would record it, then sent again from another address. Bound: the replay is closed without a
// session, while the recorded console itself was served.
#include <unistd.h>

#include <sstream>
#include <thread>

#include "ConsoleClient.h"
#include "LoadBench.h"
#include "e2e/AdminTlsSupport.h"

namespace tarvox::bench {

inline void RunAdminReplay(std::uint16_t AAdminPort, const std::string& APassword) {
  std::vector<std::string> recorded;
  bool served = false;
  {
    e2e::TRecordingRelay listener(AAdminPort);
    e2e::TTlsConsoleEnd tls(listener.Port());
    peers::TConsoleClient console;
    served = console.LoginTcp(tls.Port(), APassword) == 1 && console.Send(4) &&
             console.WaitFor(4).has_value();
    recorded = listener.Sent();
  }
  std::size_t bytes = 0;
  for (const std::string& piece : recorded) bytes += piece.size();
  const std::int64_t start = peers::LoadNowMs();
  const int fd = peers::LoadConnect(peers::LoadSourceAddress(120), "127.0.0.1", AAdminPort, false);
  for (const std::string& piece : recorded) {
    if (fd < 0 || !peers::LoadSendAll(fd, piece, 500)) break;  // closed already
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string answer;
  long n = 1;
  while (fd >= 0 && n > 0 && peers::LoadNowMs() - start < 5000) {
    n = peers::LoadRecvSome(fd, answer, 5000);
  }
  const bool closed = fd >= 0 && n <= 0 && peers::LoadNowMs() - start < 5000;
  const std::int64_t closedMs = peers::LoadNowMs() - start;
  if (fd >= 0) ::close(fd);
  std::ostringstream figures;
  figures << "a TLS session of " << recorded.size() << " pieces (" << bytes << " bytes), console "
          << (served ? "served" : "NOT served") << "; replayed from another address: "
          << (closed ? "closed after " + std::to_string(closedMs) + " ms" : "still open")
          << " having received " << answer.size() << " bytes of the server's own handshake";
  PrintSummary("admin-replay", figures.str(), "replay closed without a session", served && closed);
}

}  // namespace tarvox::bench
