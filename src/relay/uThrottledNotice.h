#pragma once
// An event-log line for a run of refusals of one kind that a flood cannot multiply: the first is
// written at once, later ones at most once per interval, each saying how many were refused since
// the line before.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace tarvox {

class TThrottledNotice {
 public:
  using TWriter = std::function<void(const std::string&)>;
  // AWrite empty: the event log.
  explicit TThrottledNotice(std::uint64_t AIntervalMs = 60000, TWriter AWrite = {});

  // Writes ALine now, or counts it for the next line when one was written within the interval.
  // Thread-safe.
  void Note(const std::string& ALine);

 private:
  const std::uint64_t FIntervalMs;
  const TWriter FWrite;
  std::mutex FLock;
  bool FWritten = false;
  std::uint64_t FLastAt = 0;
  std::size_t FSince = 0;  // refusals since the last line, not written
};

}  // namespace tarvox
