#include "uAdminSession.h"

#include <QThread>
#include <atomic>
#include <chrono>

#include "LangReader.h"
#include "uClient.h"

namespace tarvox {

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kPollMs = 20;

// The window waits two seconds after the opening before it sends; a command has nothing to wait
// for, and what it sends meanwhile waits in the socket until the server reads it.
TClientTimings CommandTimings() {
  TClientTimings timings;
  timings.SettleMs = 100;
  timings.ReceiveTurnMs = 50;
  return timings;
}

// A language text; its key when no language file was found.
std::string Text(const char* AKey) {
  const QString value = LangText(AKey);
  return value.isEmpty() ? std::string(AKey) : value.toStdString();
}

}  // namespace

TAdminSession::TAdminSession() = default;

TAdminSession::~TAdminSession() = default;  // the thread's destructor ends the session

bool TAdminSession::Open(const TAdminTarget& ATarget, const std::string& APassword) {
  const bool local = ATarget.Host.empty();
  FThread = std::make_unique<TMySettingsClientThread>(local, ATarget.IPv6, ATarget.Host,
                                                      ATarget.Port, APassword, CommandTimings());
  if (local) FThread->SetLocalSocketPath(ATarget.SocketPath);
  auto connected = std::make_shared<std::atomic<bool>>(false);
  QObject::connect(FThread.get(), &TMySettingsClientThread::ConnectSuccess,
                   [connected] { connected->store(true); });
  FThread->start();
  const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
  while (!connected->load()) {
    if (Ended() || Clock::now() > deadline) {
      FThread->Terminate();
      FThread->wait();
      SetFailureFromErrorCode();
      return false;
    }
    QThread::msleep(kPollMs);
  }
  return true;
}

void TAdminSession::Send(std::uint32_t ACode, std::string_view AData) {
  if (FThread) FThread->Send(ACode, AData);
}

bool TAdminSession::Ended() const { return FThread->isFinished() || FThread->Terminated(); }

std::optional<std::string> TAdminSession::WaitForEither(std::uint32_t AFirst, std::uint32_t ASecond,
                                                        std::uint32_t& AArrived, int ATimeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    // Whether the session had ended is read before taking what arrived, so nothing that came
    // before the end is missed.
    const bool wasEnded = Ended();
    {
      std::lock_guard guard(FThread->Lock());
      FPending += FThread->ReceivedData();
      FThread->ReceivedData().clear();
    }
    std::string_view rest(FPending);
    std::uint32_t code = 0;
    std::string payload;
    bool found = false;
    while (!found && TakeReceivedEntry(rest, code, payload))
      found = code == AFirst || code == ASecond;
    FPending.erase(0, FPending.size() - rest.size());
    if (found) {
      AArrived = code;
      return payload;
    }
    if (wasEnded) {
      SetFailureFromErrorCode();
      return std::nullopt;
    }
    if (Clock::now() > deadline) {
      FFailure = "The server did not answer in time.";
      return std::nullopt;
    }
    QThread::msleep(kPollMs);
  }
}

void TAdminSession::SetFailureFromErrorCode() {
  const std::int64_t code = FThread->ErrorCode();
  if (code == kClientNotFound) {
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
