#include "uAdminSession.h"

#include <chrono>

#include "LangReader.h"
#include "uClient.h"
#include "uServerKeyTrust.h"

namespace tarvox {

namespace {

// A language text; its key when no language file was found.
std::string Text(const char* AKey) {
  const QString value = LangText(AKey);
  return value.isEmpty() ? std::string(AKey) : value.toStdString();
}

}  // namespace

TAdminSession::TAdminSession() = default;

// The client's thread ends before the members it hands records to go.
TAdminSession::~TAdminSession() {
  if (FClient) FClient->Stop();
}

bool TAdminSession::Open(const TAdminTarget& ATarget, const std::string& APassword) {
  const bool local = ATarget.Host.empty();
  FClient = std::make_unique<TAdminClient>(TAdminEndpoint{.UseUnixSocket = local,
                                                          .UseIPv6 = ATarget.IPv6,
                                                          .Host = ATarget.Host,
                                                          .Port = ATarget.Port,
                                                          .Password = APassword,
                                                          .SocketPath = ATarget.SocketPath});
  FClient->ServerKeyCheck = CommandLineServerKeyCheck(
      TServerKeyTrust::ServerName(ATarget.Host, ATarget.Port), ATarget.Fingerprint);
  FClient->OnConnected = [this] {
    std::lock_guard lock(FLock);
    FConnected = true;
    FChanged.notify_all();
  };
  FClient->OnRecord = [this](std::uint32_t ACode, std::string& AData) {
    std::lock_guard lock(FLock);
    FReceived.emplace_back(ACode, std::move(AData));
    FChanged.notify_all();
  };
  FClient->OnEnded = [this](std::int64_t) {
    std::lock_guard lock(FLock);
    FEnded = true;
    FChanged.notify_all();
  };
  FClient->Start();
  std::unique_lock lock(FLock);
  const bool connected = FChanged.wait_for(lock, std::chrono::milliseconds(kConnectTimeoutMs),
                                           [this] { return FConnected || FEnded; }) &&
                         FConnected;
  if (connected) return true;
  lock.unlock();
  FClient->Stop();
  SetFailureFromErrorCode();
  return false;
}

void TAdminSession::Send(std::uint32_t ACode, std::string_view AData) {
  if (FClient) FClient->Send(ACode, AData);
}

std::optional<std::string> TAdminSession::WaitForEither(std::uint32_t AFirst, std::uint32_t ASecond,
                                                        std::uint32_t& AArrived, int ATimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  std::unique_lock lock(FLock);
  for (;;) {
    // What arrived before the end still counts; records of other codes are skipped.
    while (!FReceived.empty()) {
      auto [code, payload] = std::move(FReceived.front());
      FReceived.pop_front();
      if (code == AFirst || code == ASecond) {
        AArrived = code;
        return payload;
      }
    }
    if (FEnded) {
      lock.unlock();
      SetFailureFromErrorCode();
      return std::nullopt;
    }
    if (FChanged.wait_until(lock, deadline) == std::cv_status::timeout && FReceived.empty() &&
        !FEnded) {
      FFailure = "The server did not answer in time.";
      return std::nullopt;
    }
  }
}

void TAdminSession::SetFailureFromErrorCode() {
  const std::int64_t code = FClient->ErrorCode();
  const TAdminEndpoint& target = FClient->Target();
  if (const QString refused =
          ServerKeyFailureText(code, TServerKeyTrust::ServerName(target.Host, target.Port),
                               FClient->ServerFingerprint(), "adm_key_unknown");
      !refused.isEmpty()) {
    FFailure = refused.toStdString();
  } else if (code == kClientNotFound) {
    FFailure = Text("adm_server_not_found");
  } else if (code == kClientAccessDenied) {
    FFailure = Text("adm_access_denied");
  } else {
    FFailure = Text("adm_connection_error");
    // Appended in place: g++ 12 at -O3 reports a false -Wrestrict overlap on " " + std::string.
    if (code != kClientNoError)
      FFailure.append(" ").append(LangText("adm_error_code").arg(code).toStdString());
  }
}

}  // namespace tarvox
