#include "uThrottledNotice.h"

#include "uLogCore.h"
#include "uTickSource.h"

namespace tarvox {

TThrottledNotice::TThrottledNotice(std::uint64_t AIntervalMs, TWriter AWrite)
    : FIntervalMs(AIntervalMs), FWrite(std::move(AWrite)) {}

void TThrottledNotice::Note(const std::string& ALine) {
  std::string line;
  {
    std::lock_guard lock(FLock);
    const auto now = TTickSource::Now();
    if (FWritten && now - FLastAt < FIntervalMs) {
      ++FSince;
      return;
    }
    line = ALine;
    if (FSince > 0) line += " (" + std::to_string(FSince) + " more refused since the last line)";
    FWritten = true;
    FLastAt = now;
    FSince = 0;
  }
  if (FWrite) {
    FWrite(line);
  } else {
    TMyLogCore::Log(line);
  }
}

}  // namespace tarvox
