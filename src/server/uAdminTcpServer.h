#pragma once
// The administration channel over TCP: listeners on 0.0.0.0 and [::] at the administration port,
// one pool thread per connection. A session: the protocol number (32-bit big-endian) which the
// server echoes; a 32-bit big-endian length N from 1 to 1048576 and N bytes, the login message
// enciphered with the default cipher, whose StringParam is the password; the answer 1 (accepted)
// or 0 (refused, then closed); then the TCP transport carries the commands. Every read of the
// login waits at most 15 s.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "uAdminSessions.h"

namespace tarvox {

class TAdminTcpServer {
 public:
  static constexpr unsigned kDefaultReadTimeoutMs = 15000;
  static constexpr std::int32_t kMaxLoginSize = 1048576;

  // Asked for every new connection: the password that the login must offer, or nullopt when the
  // TCP channel is off or no password is set (the connection is then closed without answer).
  using TPasswordSource = std::function<std::optional<std::string>()>;

  TAdminTcpServer(TPasswordSource APasswordSource, TMySettingsProcessorEvent AProcessor,
                  TAdminSessions& ASessions, unsigned AReadTimeoutMs = kDefaultReadTimeoutMs);
  ~TAdminTcpServer();  // Deactivate
  TAdminTcpServer(const TAdminTcpServer&) = delete;
  TAdminTcpServer& operator=(const TAdminTcpServer&) = delete;

  // Listens on 0.0.0.0:APort and, where the system has IPv6, [::]:APort (port 0: an ephemeral
  // port). False when no listener could be opened. Returns the IPv4 port in BoundPort.
  bool Activate(std::uint16_t APort);
  // Stops accepting; sessions already logged in go on until they end.
  void Deactivate();
  bool Active() const { return !FListenFds.empty(); }
  std::uint16_t BoundPort() const { return FBoundPort; }

  // What a session needs; shared with the sessions, which may outlive the listener (a reload
  // replaces the listener while logged-in consoles go on).
  struct TSessionConfig {
    TPasswordSource PasswordSource;
    TMySettingsProcessorEvent Processor;
    unsigned ReadTimeoutMs = kDefaultReadTimeoutMs;
  };
  // One whole session on a connected socket (on a pool thread).
  static void ServeConnection(const TSessionConfig& AConfig, int AFd, const std::stop_token& AStop);

 private:
  enum class TLoginResult { Dropped, Refused, Accepted };
  static TLoginResult Login(int AFd, const std::string& APassword, unsigned AReadTimeoutMs,
                            const std::stop_token& AStop);
  void AcceptLoop(std::stop_token AStop);

  const std::shared_ptr<const TSessionConfig> FConfig;
  TAdminSessions& FSessions;
  std::vector<int> FListenFds;
  std::uint16_t FBoundPort = 0;
  std::jthread FThread;
};

}  // namespace tarvox
