#pragma once
// The administration channel over the local socket "<run>/QXS-Tarvox-Id-Local-Settings", and the
// process-wide list of the transports of all authenticated administration sessions.
//
// The socket is open to every local user (mode 0666) unless the administration is restricted to
// administrators: then it is mode 0600 and each peer's credentials are checked as well (uid 0 or
// the server's own uid). The framing is that of the local-socket transport; the session opens
// with the protocol number (4 bytes, little-endian) which the server echoes; no password.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "MessageTransport.h"
#include "uAdminSessions.h"
#include "uUnixListener.h"

namespace tarvox {

// The sessions of all authenticated consoles, local and TCP. Sessions add their transport after
// authentication and remove it before it is freed, so a broadcast never meets a freed session.
class TAdminTransportList {
 public:
  void Add(TMsgTransportThread* ATransport);
  void Remove(TMsgTransportThread* ATransport);
  // Sends the record on every listed session, the whole walk under the list's lock.
  void Broadcast(std::uint32_t ACode, std::string_view AData);
  std::size_t Count();

 private:
  std::mutex FLocker;
  std::vector<TMsgTransportThread*> FList;
};

TAdminTransportList& AdminTransportList();
// Sends the record to every connected console.
void BroadcastToConsoles(std::uint32_t ACode, std::string_view AData);

// The listener of the local socket. One listening socket always waits for the next console; each
// console is served on a thread of the session pool until it goes. Not a thread itself despite its
// name: the socket waits on a TListenerThread.
class TMySettingsPipeThread {
 public:
  static constexpr const char* kSocketName = "QXS-Tarvox-Id-Local-Settings";
  // How long a new peer may take to send its protocol number.
  static constexpr unsigned kOpeningTimeoutMs = 15000;

  // ASessions outlives the listener. The socket is made by Start.
  TMySettingsPipeThread(std::filesystem::path ASocketPath, bool AAdminOnly,
                        TMySettingsProcessorEvent AOnSettingsProcessor, TAdminSessions& ASessions);
  ~TMySettingsPipeThread();  // Terminate
  TMySettingsPipeThread(const TMySettingsPipeThread&) = delete;
  TMySettingsPipeThread& operator=(const TMySettingsPipeThread&) = delete;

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
  // The opening exchange and the message loop of one console (on a pool thread).
  static void ServeSession(int AFd, const TMySettingsProcessorEvent& AProcessor,
                           const std::stop_token& AStop);

 private:
  // Checks the peer's credentials and hands an allowed console to the session pool.
  void AcceptConsole(int AFd);

  const bool FAdminOnly;
  const TMySettingsProcessorEvent FOnSettingsProcessor;
  TAdminSessions& FSessions;
  TUnixListener FListener;
};

}  // namespace tarvox
