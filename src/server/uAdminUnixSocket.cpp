#include "uAdminUnixSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include "uByteOrder.h"
#include "uUniversalLog.h"

namespace tarvox {

namespace {

std::size_t GSessions = 0;  // only touched on the administration's context

}  // namespace

std::size_t TAdminUnixSocket::SessionCount() { return GSessions; }

TAdminUnixSocket::TAdminUnixSocket(std::filesystem::path ASocketPath, bool AAdminOnly,
                                   TMySettingsProcessorEvent AOnSettingsProcessor)
    : FAdminOnly(AAdminOnly),
      FOnSettingsProcessor(std::move(AOnSettingsProcessor)),
      FListener(std::move(ASocketPath)) {}

TAdminUnixSocket::~TAdminUnixSocket() { Terminate(); }

bool TAdminUnixSocket::IsPeerAllowed(bool AAdminOnly, std::uint32_t APeerUid) {
  if (!AAdminOnly) return true;
  return APeerUid == 0 || APeerUid == static_cast<std::uint32_t>(::geteuid());
}

bool TAdminUnixSocket::Start() {
  std::string error;
  bool started = FListener.Start(
      FAdminOnly ? 0600 : 0666, 16,
      [this](int AFd, const auto& AListening) { AcceptConsole(AFd, AListening); }, &error);
  if (!started && !error.empty()) DebugOutput("Local settings socket " + error);
  return started;
}

void TAdminUnixSocket::Terminate() { FListener.Stop(); }

void TAdminUnixSocket::AcceptConsole(int AFd, const std::shared_ptr<const bool>& AListening) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(AFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
      !IsPeerAllowed(FAdminOnly, cred.uid)) {
    ::close(AFd);  // access denied
    return;
  }
  if (GSessions >= kMaxSessions) {
    ::close(AFd);
    return;
  }
  ++GSessions;
  // A session outlives this listener (a reload replaces it), so it keeps its own processor; a
  // console still in its opening when the listener stops is dropped.
  ReadOpening(TMessageSession::Adopt(AdminContext(), TFraming::UnixSocket, AFd), kOpeningTimeoutMs,
              [processor = FOnSettingsProcessor, AListening](TMessageSession::TSocket& ASocket,
                                                             std::optional<std::string> AOpening) {
                if (!*AListening || !AOpening ||
                    LoadLittleEndian<std::uint32_t>(*AOpening) != AdminProtocolId) {
                  --GSessions;
                  return;
                }
                // The echo leaves as the session's first bytes: the session is filed before the
                // console hears that it is in, so a stopping server closes it with the others.
                StartAdminSession(std::move(ASocket), TFraming::UnixSocket, processor,
                                  std::move(*AOpening), [] { --GSessions; });
              });
}

}  // namespace tarvox
