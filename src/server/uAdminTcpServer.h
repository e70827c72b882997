#pragma once
// The administration channel over TCP: listeners on 0.0.0.0 and [::] at the administration port
// on a listener thread of their own (uListenerThread); everything after the accept waits
// asynchronously on the administration's io_context, so a connection costs a socket and no
// thread. Each connection first passes TAdminTcpTls (uAdminTcpTls.h): inside TLS, or in the clear
// only where the operations settings allow older consoles. Then a session, on the stream's plain
// bytes: the protocol number (32-bit big-endian) which the server echoes; a 32-bit big-endian
// length N from 1 to 1048576 and N bytes, the login message enciphered with the default cipher,
// whose StringParam is the password; the answer 1 (accepted) or 0 (refused, then closed); then the
// TCP transport carries the commands.
//
// The port may face a network, so a peer that has not logged in costs little and guesses slowly:
// the whole login must arrive within 5 s of the connection; one source address (for IPv6, one /64
// network) holds at most 4 connections that have not logged in; its attempts are evaluated one at
// a time under the delays of TLoginThrottle, which sessions of other addresses never wait
// for; and the password is compared in constant time.
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "uAdminSessions.h"
#include "uAdminTcpTls.h"
#include "uListenerThread.h"
#include "uLoginThrottle.h"

namespace tarvox {

class TAdminTcpLogins;

class TAdminTcpServer {
 public:
  static constexpr unsigned kDefaultLoginTimeoutMs = 5000;
  static constexpr std::int32_t kMaxLoginSize = 1048576;
  static constexpr std::size_t kMaxUnauthenticatedPerAddress = 4;

  // Asked for every new connection: the password that the login must offer, or nullopt when the
  // TCP channel is off or no password is set (the connection is then closed without answer).
  using TPasswordSource = std::function<std::optional<std::string>()>;

  // ALogins and ATls (both required) and AThrottle outlive listener replacements: a login under
  // way goes on, and a reload must not forgive an attacker; without a throttle the listener keeps
  // its own.
  TAdminTcpServer(TPasswordSource APasswordSource, TMySettingsProcessorEvent AProcessor,
                  std::shared_ptr<TAdminTcpLogins> ALogins, std::shared_ptr<TAdminTcpTls> ATls,
                  std::shared_ptr<TLoginThrottle> AThrottle = {},
                  unsigned ALoginTimeoutMs = kDefaultLoginTimeoutMs);
  ~TAdminTcpServer();  // Deactivate
  TAdminTcpServer(const TAdminTcpServer&) = delete;
  TAdminTcpServer& operator=(const TAdminTcpServer&) = delete;

  // Listens on 0.0.0.0:APort and, where the system has IPv6, [::]:APort (port 0: an ephemeral
  // port). False when no listener could be opened. Returns the IPv4 port in BoundPort.
  bool Activate(std::uint16_t APort);
  // Stops accepting; sessions already logged in go on until they end.
  void Deactivate();
  bool Active() const { return FListeners != nullptr; }
  std::uint16_t BoundPort() const { return FBoundPort; }

  // The source a peer counts against in the per-address limits: its IPv4 address (also when it
  // comes mapped into IPv6), or the /64 network of an IPv6 address, which one subscriber usually
  // holds whole.
  static std::string SourceKey(const sockaddr_storage& AAddress);

  // Connections per source that have not logged in yet.
  class TUnauthenticatedCounts {
   public:
    // False (nothing counted) when ASource already holds AMax.
    bool TryAdd(const std::string& ASource, std::size_t AMax);
    void Remove(const std::string& ASource);
    std::size_t Count(const std::string& ASource);

   private:
    std::mutex FLocker;
    std::unordered_map<std::string, std::size_t> FCounts;
  };

  // What a login and its session need; shared with them, as they may outlive the listener (a
  // reload replaces the listener while logins under way and logged-in consoles go on).
  struct TSessionConfig {
    TPasswordSource PasswordSource;
    TMySettingsProcessorEvent Processor;
    unsigned LoginTimeoutMs = kDefaultLoginTimeoutMs;
    std::shared_ptr<TLoginThrottle> Throttle;
    std::shared_ptr<TUnauthenticatedCounts> Unauthenticated;
  };

 private:
  // On the listener thread: counts the source and hands the connection to its opening, then to
  // its login.
  void Accepted(int AFd, const sockaddr_storage& APeer);

  const std::shared_ptr<const TSessionConfig> FConfig;
  const std::shared_ptr<TAdminTcpLogins> FLogins;
  const std::shared_ptr<TAdminTcpTls> FTls;
  std::unique_ptr<TListenerThread> FListeners;
  std::uint16_t FBoundPort = 0;
};

// The TCP logins under way (the connection's opening done, its answer not yet given), each a
// coroutine on the administration's context that holds the list. Made with std::make_shared; the
// server's main module holds it for the life of the server.
class TAdminTcpLogins : public std::enable_shared_from_this<TAdminTcpLogins> {
 public:
  struct TLogin;

  TAdminTcpLogins() = default;
  TAdminTcpLogins(const TAdminTcpLogins&) = delete;
  TAdminTcpLogins& operator=(const TAdminTcpLogins&) = delete;

  // Runs the login of AStream from ASource (counted in AConfig.Unauthenticated, and taken out
  // once the login is over), accepted at tick AAcceptedAt: the whole login must arrive within
  // LoginTimeoutMs of that moment. An accepted console's session starts on the same context.
  // Call it on the administration's context.
  void Start(std::shared_ptr<const TAdminTcpServer::TSessionConfig> AConfig, std::string ASource,
             TSessionStream AStream, std::uint64_t AAcceptedAt);
  // Ends every login under way, none of which goes on once it returns, and every one that
  // starts later (the server stops: a connection still in its opening never logs in).
  void CloseAll();
  std::size_t Count() const { return FCount.load(); }

 private:
  // Only touched on the administration's context.
  std::unordered_set<TLogin*> FLogins;
  bool FClosed = false;
  std::atomic<std::size_t> FCount{0};
};

}  // namespace tarvox
