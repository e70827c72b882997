#pragma once
// When a relayed sender stops reading and when it reads again. This is the one place that decides
// it, for the copying and the splicing path alike (TRelayPath) and for the balancer that resumes
// paused senders (TMyBalancerThread). The bandwidth caps (uRateLimiter) pause a sender beside it,
// from the same place on both paths (TRelayPath::AfterRelayed).
//
// A sender pauses once it has read more than the high watermark beyond what its partner has
// written (or when it was paused already, before pairing); it reads again once its partner's
// write queue is down to the low watermark.
#include <cstdint>

#include "uIocpSocketClient.h"

namespace tarvox {

// High watermark: bytes a sender may have read beyond what its partner has written.
inline constexpr std::int64_t kRelayHighWatermarkBytes = 204800;
// Low watermark: 4096-byte blocks the partner may still have queued when its sender resumes.
inline constexpr int kRelayLowWatermarkBlocks = 1;

class TRelayFlowControl {
 public:
  // After bytes of ASender went to APartner: must ASender stop reading?
  static bool MustPause(const TMyIOCPClient& ASender, const TMyIOCPClient& APartner) {
    return ASender.BytesRead() - APartner.BytesWritten() > kRelayHighWatermarkBytes ||
           ASender.PauseRead();
  }
  // May the paused ASender read again?
  static bool MayResume(const TMyIOCPClient& /*ASender*/, const TMyIOCPClient& APartner) {
    return APartner.PendingSend() <= kRelayLowWatermarkBlocks;
  }
};

}  // namespace tarvox
