#pragma once
// One administration session for the command mode: the console's asynchronous client (uClient),
// waited on synchronously, without an event loop: each record wakes the waiting command at once.
// Requests are answered in order on one session, so a request after a command without an answer
// tells that the server has carried the command out.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "uAdminCommands.h"
#include "uCommandLineOptions.h"

namespace tarvox {

class TAdminClient;

class TAdminSession {
 public:
  // How long a connection and a single answer may take.
  static constexpr int kConnectTimeoutMs = 20000;
  static constexpr int kAnswerTimeoutMs = 15000;

  TAdminSession();
  ~TAdminSession();
  TAdminSession(const TAdminSession&) = delete;
  TAdminSession& operator=(const TAdminSession&) = delete;

  // Connects (and logs in over TCP with APassword). False with FailureText() set.
  bool Open(const TAdminTarget& ATarget, const std::string& APassword);
  void Send(std::uint32_t ACode, std::string_view AData = {});
  // The next record of AReplyCode (others are skipped); nullopt with FailureText() set when the
  // session ends or the time passes.
  std::optional<std::string> WaitFor(std::uint32_t AReplyCode, int ATimeoutMs = kAnswerTimeoutMs) {
    std::uint32_t arrived = 0;
    return WaitForEither(AReplyCode, AReplyCode, arrived, ATimeoutMs);
  }
  // The same for whichever of two codes comes first; AArrived tells which.
  std::optional<std::string> WaitForEither(std::uint32_t AFirst, std::uint32_t ASecond,
                                           std::uint32_t& AArrived,
                                           int ATimeoutMs = kAnswerTimeoutMs);
  std::optional<std::string> Request(std::uint32_t ACode, std::string_view AData = {}) {
    Send(ACode, AData);
    return WaitFor(ACode);
  }
  // A command of uAdminCommands: sends its request and waits for its answer, decoded; nullopt
  // with FailureText() set when the session ends, the time passes or the answer does not read.
  template <class TCommand>
  std::optional<typename TCommand::TAnswer> Ask(const typename TCommand::TRequest& ARequest = {}) {
    const std::optional<std::string> payload =
        Request(TCommand::Code, admin::Encode(TCommand::Code, ARequest));
    if (!payload) return std::nullopt;
    auto answer = admin::Decode<typename TCommand::TAnswer>(*payload);
    if (!answer) FFailure = "the server sent an answer that does not parse";
    return answer;
  }
  // Sends the request of a command whose effect a later answer confirms.
  template <class TCommand>
  void Post(const typename TCommand::TRequest& ARequest) {
    Send(TCommand::Code, admin::Encode(TCommand::Code, ARequest));
  }
  // Why the session failed or ended, in the console's language.
  const std::string& FailureText() const { return FFailure; }

 private:
  void SetFailureFromErrorCode();

  std::unique_ptr<TAdminClient> FClient;
  std::mutex FLock;  // guards what the client's thread hands over
  std::condition_variable FChanged;
  std::deque<std::pair<std::uint32_t, std::string>> FReceived;  // records not yet taken
  bool FConnected = false;
  bool FEnded = false;
  std::string FFailure;
};

}  // namespace tarvox
