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
  TClientTimings Timings;
  Timings.SettleMs = 100;
  Timings.ReceiveTurnMs = 50;
  return Timings;
}

// A language text; its key when no language file was found.
std::string Text(const char* AKey) {
  const QString Value = LangText(AKey);
  return Value.isEmpty() ? std::string(AKey) : Value.toStdString();
}

}  // namespace

TAdminSession::TAdminSession() = default;

TAdminSession::~TAdminSession() = default;  // the thread's destructor ends the session

bool TAdminSession::Open(const TAdminTarget& ATarget, const std::string& APassword) {
  const bool Local = ATarget.Host.empty();
  FThread = std::make_unique<TMySettingsClientThread>(Local, ATarget.IPv6, ATarget.Host,
                                                      ATarget.Port, APassword, CommandTimings());
  if (Local) FThread->SetLocalSocketPath(ATarget.SocketPath);
  auto Connected = std::make_shared<std::atomic<bool>>(false);
  QObject::connect(FThread.get(), &TMySettingsClientThread::ConnectSuccess,
                   [Connected] { Connected->store(true); });
  FThread->start();
  const auto Deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
  while (!Connected->load()) {
    if (Ended() || Clock::now() > Deadline) {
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

std::optional<std::string> TAdminSession::WaitFor(std::uint32_t AReplyCode, int ATimeoutMs) {
  const auto Deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    // Whether the session had ended is read before taking what arrived, so nothing that came
    // before the end is missed.
    const bool WasEnded = Ended();
    {
      std::lock_guard Guard(FThread->Lock());
      FPending += FThread->ReceivedData();
      FThread->ReceivedData().clear();
    }
    std::string_view Rest(FPending);
    std::uint32_t Code = 0;
    std::string Payload;
    bool Found = false;
    while (!Found && TakeReceivedEntry(Rest, Code, Payload)) Found = Code == AReplyCode;
    FPending.erase(0, FPending.size() - Rest.size());
    if (Found) return Payload;
    if (WasEnded) {
      SetFailureFromErrorCode();
      return std::nullopt;
    }
    if (Clock::now() > Deadline) {
      FFailure = "The server did not answer in time.";
      return std::nullopt;
    }
    QThread::msleep(kPollMs);
  }
}

void TAdminSession::SetFailureFromErrorCode() {
  const std::int64_t Code = FThread->ErrorCode();
  if (Code == kClientNotFound) {
    FFailure = Text("adm_server_not_found");
  } else if (Code == kClientAccessDenied) {
    FFailure = Text("adm_access_denied");
  } else {
    FFailure = Text("adm_connection_error");
    if (Code != kClientNoError)
      FFailure += " " + LangText("adm_error_code").arg(Code).toStdString();
  }
}

}  // namespace tarvox
