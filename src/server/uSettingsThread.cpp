#include "uSettingsThread.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "ExceptionLogFilter.h"
#include "uProgramPaths.h"

namespace tarvox {

namespace {

void DebugOutput(const std::string& AText) {
  if (TProgramPaths::DebugOutputEnabled()) std::cerr << AText << '\n';
}

std::string EncodeLE32(std::uint32_t AValue) {
  std::string Out(4, '\0');
  for (int I = 0; I < 4; ++I) Out[I] = static_cast<char>((AValue >> (8 * I)) & 0xFF);
  return Out;
}

std::uint32_t DecodeLE32(std::string_view AData) {
  std::uint32_t Value = 0;
  for (int I = 3; I >= 0; --I) Value = (Value << 8) | static_cast<unsigned char>(AData[I]);
  return Value;
}

}  // namespace

void TAdminTransportList::Add(TMsgTransportThread* ATransport) {
  std::lock_guard Lock(FLocker);
  if (std::find(FList.begin(), FList.end(), ATransport) == FList.end()) FList.push_back(ATransport);
}

void TAdminTransportList::Remove(TMsgTransportThread* ATransport) {
  std::lock_guard Lock(FLocker);
  FList.erase(std::remove(FList.begin(), FList.end(), ATransport), FList.end());
}

void TAdminTransportList::Broadcast(std::uint32_t ACode, std::string_view AData) {
  std::lock_guard Lock(FLocker);
  for (TMsgTransportThread* Transport : FList) Transport->Send(ACode, AData);
}

std::size_t TAdminTransportList::Count() {
  std::lock_guard Lock(FLocker);
  return FList.size();
}

TAdminTransportList& AdminTransportList() {
  static TAdminTransportList List;
  return List;
}

void BroadcastToConsoles(std::uint32_t ACode, std::string_view AData) {
  AdminTransportList().Broadcast(ACode, AData);
}

TMySettingsPipeThread::TMySettingsPipeThread(std::filesystem::path ASocketPath, bool AAdminOnly,
                                             TMySettingsProcessorEvent AOnSettingsProcessor,
                                             TAdminSessions& ASessions)
    : FSocketPath(std::move(ASocketPath)),
      FAdminOnly(AAdminOnly),
      FOnSettingsProcessor(std::move(AOnSettingsProcessor)),
      FSessions(ASessions) {}

TMySettingsPipeThread::~TMySettingsPipeThread() { Terminate(); }

bool TMySettingsPipeThread::IsPeerAllowed(bool AAdminOnly, std::uint32_t APeerUid) {
  if (!AAdminOnly) return true;
  return APeerUid == 0 || APeerUid == static_cast<std::uint32_t>(::geteuid());
}

bool TMySettingsPipeThread::Start() {
  Terminate();
  sockaddr_un Addr{};
  Addr.sun_family = AF_UNIX;
  const std::string Path = FSocketPath.string();
  if (Path.size() >= sizeof(Addr.sun_path)) {
    DebugOutput("Local settings socket path too long: " + Path);
    return false;
  }
  std::memcpy(Addr.sun_path, Path.c_str(), Path.size() + 1);
  int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return false;
  ::unlink(Path.c_str());  // a socket left by an earlier run
  // Created with no access for others, then opened up as the setting says, so that no peer
  // can connect before the mode is right.
  mode_t Old = ::umask(0177);
  int Rc = ::bind(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr));
  ::umask(Old);
  if (Rc != 0 || ::chmod(Path.c_str(), FAdminOnly ? 0600 : 0666) != 0 || ::listen(Fd, 16) != 0) {
    DebugOutput("Local settings socket " + Path + ": " + std::strerror(errno));
    ::close(Fd);
    return false;
  }
  FListenFd = Fd;
  FThread = std::jthread([this](std::stop_token AStop) { AcceptLoop(AStop); });
  return true;
}

void TMySettingsPipeThread::Terminate() {
  if (FThread.joinable()) {
    FThread.request_stop();
    FThread.join();
  }
  if (FListenFd >= 0) {
    ::close(FListenFd);
    FListenFd = -1;
    ::unlink(FSocketPath.c_str());
  }
}

void TMySettingsPipeThread::AcceptLoop(std::stop_token AStop) {
  while (!AStop.stop_requested()) {
    pollfd Pfd{FListenFd, POLLIN, 0};
    if (::poll(&Pfd, 1, 100) <= 0) continue;
    int Fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (Fd < 0) continue;
    ucred Cred{};
    socklen_t Len = sizeof(Cred);
    if (::getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &Cred, &Len) != 0 ||
        !IsPeerAllowed(FAdminOnly, Cred.uid)) {
      ::close(Fd);  // access denied
      continue;
    }
    FSessions.Start(Fd, [Processor = FOnSettingsProcessor](int AFd, std::stop_token ASessionStop) {
      ServeSession(AFd, Processor, ASessionStop);
    });
  }
}

void TMySettingsPipeThread::ServeSession(int AFd, const TMySettingsProcessorEvent& AProcessor,
                                         const std::stop_token& AStop) {
  std::string Opening;
  if (!ReadExactFd(AFd, Opening, 4, kOpeningTimeoutMs, AStop)) return;
  if (DecodeLE32(Opening) != AdminProtocolId) return;
  if (!WriteAllFd(AFd, EncodeLE32(AdminProtocolId))) return;
  ServeAdminTransport(TMsgTransportThread::TChannelKind::Pipe, AFd, AProcessor, AStop);
}

}  // namespace tarvox
