/*
 * Lets administration consoles in over a local socket and keeps the list of transports that
 * broadcasts go to. Start opens the listener, AcceptConsole checks each peer and passes its
 * descriptor to the session pool, and there ServeSession does the opening exchange before
 * ServeAdminTransport takes over. The list is a single object for the process, guarded by its own
 * mutex and independent of the listener.
 */
#include "uSettingsThread.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "ExceptionLogFilter.h"
#include "uByteOrder.h"
#include "uProgramPaths.h"
#include "uUniversalLog.h"

namespace tarvox {

void TAdminTransportList::Add(TMsgTransportThread* ATransport) {
  std::lock_guard lock(FLocker);
  // A transport added twice is listed once, so it gets each broadcast once.
  if (std::find(FList.begin(), FList.end(), ATransport) == FList.end()) FList.push_back(ATransport);
}

void TAdminTransportList::Remove(TMsgTransportThread* ATransport) {
  // Waits for a running Broadcast to finish. After Remove returns, no broadcast can still be using
  // the pointer, so the transport may be freed.
  std::lock_guard lock(FLocker);
  FList.erase(std::remove(FList.begin(), FList.end(), ATransport), FList.end());
}

void TAdminTransportList::Broadcast(std::uint32_t ACode, std::string_view AData) {
  std::lock_guard lock(FLocker);
  // The mutex is not recursive: Send must not call back into this list on the same thread, or it
  // would deadlock.
  for (TMsgTransportThread* transport : FList) transport->Send(ACode, AData);
}

std::size_t TAdminTransportList::Count() {
  std::lock_guard lock(FLocker);
  return FList.size();
}

TAdminTransportList& AdminTransportList() {
  // Made on the first call; the language makes that safe when several threads call at once.
  static TAdminTransportList list;
  return list;
}

void BroadcastToConsoles(std::uint32_t ACode, std::string_view AData) {
  AdminTransportList().Broadcast(ACode, AData);
}

TMySettingsPipeThread::TMySettingsPipeThread(std::filesystem::path ASocketPath, bool AAdminOnly,
                                             TMySettingsProcessorEvent AOnSettingsProcessor,
                                             TAdminSessions& ASessions)
    : FAdminOnly(AAdminOnly),
      FOnSettingsProcessor(std::move(AOnSettingsProcessor)),
      FSessions(ASessions),
      FListener(std::move(ASocketPath)) {}

TMySettingsPipeThread::~TMySettingsPipeThread() { Terminate(); }

bool TMySettingsPipeThread::IsPeerAllowed(bool AAdminOnly, std::uint32_t APeerUid) {
  if (!AAdminOnly) return true;
  return APeerUid == 0 || APeerUid == static_cast<std::uint32_t>(::geteuid());
}

bool TMySettingsPipeThread::Start() {
  std::string error;
  bool started = FListener.Start(
      FAdminOnly ? 0600 : 0666, 16, [this](int AFd, const std::stop_token&) { AcceptConsole(AFd); },
      &error);
  if (!started && !error.empty()) DebugOutput("Local settings socket " + error);
  return started;
}

void TMySettingsPipeThread::Terminate() { FListener.Stop(); }

void TMySettingsPipeThread::AcceptConsole(int AFd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  // The kernel supplies these credentials, not the peer. A failed query is treated like a
  // forbidden uid.
  if (::getsockopt(AFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
      !IsPeerAllowed(FAdminOnly, cred.uid)) {
    ::close(AFd);  // access denied
    return;
  }
  // The session gets a copy of the processor and calls a static method, so it does not refer to
  // this object and can outlast the listener.
  FSessions.Start(AFd,
                  [processor = FOnSettingsProcessor](int ASessionFd, std::stop_token ASessionStop) {
                    ServeSession(ASessionFd, processor, ASessionStop);
                  });
}

void TMySettingsPipeThread::ServeSession(int AFd, const TMySettingsProcessorEvent& AProcessor,
                                         const std::stop_token& AStop) {
  std::string opening;
  if (!ReadExactFd(AFd, opening, 4, kOpeningTimeoutMs, AStop)) return;
  // A wrong number ends the session without a reply, so a console that reads the echo knows its
  // protocol was accepted.
  if (LoadLittleEndian<std::uint32_t>(opening) != AdminProtocolId) return;
  if (!WriteAllFd(AFd, LittleEndianBytes<std::uint32_t>(AdminProtocolId))) return;
  ServeAdminTransport(TMsgTransportThread::TChannelKind::Pipe, AFd, AProcessor, AStop);
}

}  // namespace tarvox
