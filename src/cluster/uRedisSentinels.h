#pragma once
// The sentinels that watch the cluster's Redis primary: who the primary is now, and a watch for
// their notice that it moved. Primary asks them in turn (the first that names it answers); Watch
// subscribes to "+switch-master" on one sentinel at a time, on a thread of its own, moving on to
// the next when that one goes.
//
// Nothing here may hold a caller up for long: each sentinel gets kTimeoutMs to answer. When none
// names the primary (none answers, none knows the name, or an answer is not an address) the reason
// is logged once, until a sentinel names it again.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "uClusterSettings.h"

namespace tarvox {

class TRedisSentinels {
 public:
  static constexpr int kTimeoutMs = 500;

  TRedisSentinels(std::vector<TNetAddress> ASentinels, std::string AMasterName,
                  std::string APassword);
  ~TRedisSentinels();
  TRedisSentinels(const TRedisSentinels&) = delete;
  TRedisSentinels& operator=(const TRedisSentinels&) = delete;

  // The primary's address as the first sentinel that knows it says; std::nullopt when none does.
  std::optional<TNetAddress> Primary();
  // Calls AOnSwitch (on the watch's thread) whenever a sentinel announces that the primary moved.
  void Watch(std::function<void()> AOnSwitch);
  void Stop();
  // "Redis primary <name> (sentinels a:1, b:2)", for log lines.
  std::string Description() const;

 private:
  enum class TProblem { None, NoneAnswers, UnknownName, Garbage };
  void Report(TProblem AProblem, const std::string& AGarbageFrom);
  void RunWatch(std::stop_token AStop, std::function<void()> AOnSwitch);
  bool WaitBeforeRetry(std::stop_token AStop);

  const std::vector<TNetAddress> FSentinels;
  const std::string FMasterName;
  const std::string FPassword;

  std::mutex FLock;
  TProblem FReported = TProblem::None;
  int FWatchSocket = -1;  // the watch's connection, shut down by Stop
  std::condition_variable_any FWake;
  std::jthread FWatch;
};

}  // namespace tarvox
