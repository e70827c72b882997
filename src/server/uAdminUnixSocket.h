#pragma once
// The administration channel over the local Unix socket "<run>/QXS-Tarvox-Id-Local-Settings"
// (the wire name of the local channel stays as consoles know it).
//
// The socket is open to every local user (mode 0666) unless the administration is restricted to
// administrators: then it is mode 0600 and each peer's credentials are checked as well (uid 0 or
// the server's own uid). The session opens with the protocol number (4 bytes, little-endian),
// which the server echoes; no password. Then the console is a session of the administration
// server (uAdminSessions) with the Unix-socket framing.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "uAdminSessions.h"
#include "uUnixListener.h"

namespace tarvox {

class TAdminUnixSocket {
 public:
  static constexpr const char* kSocketName = "QXS-Tarvox-Id-Local-Settings";
  // How long a new peer may take to send its protocol number.
  static constexpr unsigned kOpeningTimeoutMs = 15000;
  // Local consoles served at once (in their opening or logged in), over every listener: one
  // more is closed at once, so local peers cannot make the server hold sessions without bound.
  static constexpr std::size_t kMaxSessions = 32;

  // The socket is made by Start.
  TAdminUnixSocket(std::filesystem::path ASocketPath, bool AAdminOnly,
                   TMySettingsProcessorEvent AOnSettingsProcessor);
  ~TAdminUnixSocket();  // Terminate
  TAdminUnixSocket(const TAdminUnixSocket&) = delete;
  TAdminUnixSocket& operator=(const TAdminUnixSocket&) = delete;

  // Creates the socket (a stale one of an earlier run is replaced) and starts accepting. False
  // (and the reason in the debugging output) when the socket cannot be made.
  bool Start();
  // Stops accepting and removes the socket; consoles already connected keep their sessions.
  void Terminate();
  bool AdminOnly() const { return FAdminOnly; }
  const std::filesystem::path& SocketPath() const { return FListener.Path(); }

  // Whether a peer of that uid may administer the server: every uid, or with AAdminOnly only
  // uid 0 and the server's own effective uid.
  static bool IsPeerAllowed(bool AAdminOnly, std::uint32_t APeerUid);
  // Local consoles served now (read on the administration's context).
  static std::size_t SessionCount();

 private:
  // Checks the peer's credentials, then runs the opening exchange and starts the session.
  void AcceptConsole(int AFd, const std::shared_ptr<const bool>& AListening);

  const bool FAdminOnly;
  const TMySettingsProcessorEvent FOnSettingsProcessor;
  TUnixListener FListener;
};

}  // namespace tarvox
