#pragma once
// Where the relay stops reading a sender and where it reads it again: every buffer that a peer
// can fill faster than it empties carries a watermark (TBufferWatermark, uBufferWatermark.h),
// whose high callback pauses the reader that fills it and whose low callback resumes it. All
// counts are bytes.
// - A relayed pair: each side's write queue, filled by what its partner sends (copied or spliced
//   alike), pauses and resumes the partner (Couple, at pairing).
// - A connection's input buffer, which holds what it sent before it was paired (or before its
//   partner is ready), pauses and resumes the connection itself (WatchInput, from its start).
// - A node link (src/cluster uNodeLink): the bytes on their way to the other node pause and
//   resume the viewer; the viewer's write queue pauses and resumes the reads from the other node.
// The bandwidth caps (uRateLimiter) pause a sender beside these, for a time (TRelayPath), and an
// idle host channel that floods is paused for a time (uIocpSocketManager.cpp); each pause has its
// own reason (TReadPause), so lifting one never lifts another.
#include <cstddef>

#include "uBufferWatermark.h"
#include "uIocpSocketClient.h"

namespace tarvox {

// A pair: a side's write queue may hold this much of its partner's bytes before the partner
// stops being read, which reads again once one block (4096 bytes) or less is left.
inline constexpr TWatermarkMarks kRelayPairMarks{204800, kIocpBlockSize};
// A connection's input before pairing: more than this pauses its reading (real hellos are a few
// KB; what a viewer sends before its host is ready is bounded here), half of it resumes it.
inline constexpr TWatermarkMarks kUnpairedInputMarks{1048576 + 8, (1048576 + 8) / 2};
// A node link's bytes for the other node: beyond 1 MiB not yet handed to a write the viewer
// pauses, and reads again as soon as the link's next write takes them.
inline constexpr TWatermarkMarks kLinkToNodeMarks{1 << 20, 0};
// A linked viewer's write queue: beyond 64 blocks the other node is not read, and is read again
// at half of that.
inline constexpr TWatermarkMarks kLinkToViewerMarks{64 * kIocpBlockSize, 32 * kIocpBlockSize};

class TRelayFlowControl {
 public:
  // At pairing: each side's write queue pauses and resumes the other side's reading.
  static void Couple(const TMyIOCPClientPtr& AViewer, const TMyIOCPClientPtr& AHost) {
    PauseWhileFull(*AHost, AViewer);
    PauseWhileFull(*AViewer, AHost);
  }

  // From the connection's start: its input buffer pauses and resumes its own reading. On the
  // connection's own thread, like every InputHeld.
  static void WatchInput(TMyIOCPClient& AClient) {
    AClient.InputWatermark.Watch(
        kUnpairedInputMarks, [&AClient] { AClient.PauseReading(TReadPause::Input); },
        [&AClient] { AClient.ResumeReading(TReadPause::Input); });
  }
  // After the input buffer grew or shrank (the connection's own thread).
  static void InputHeld(TMyIOCPClient& AClient) {
    AClient.InputWatermark.Update(AClient.InputBuffer.size());
  }

 private:
  // AQueueOwner's write queue holds what AFiller sends it. A weak reference: a partner that the
  // kit has taken back is not reached.
  static void PauseWhileFull(TMyIOCPClient& AQueueOwner, const TMyIOCPClientPtr& AFiller) {
    std::weak_ptr<TMyIOCPClient> filler = AFiller;
    AQueueOwner.WatchWriteQueue(
        kRelayPairMarks,
        [filler] {
          if (auto sender = filler.lock()) sender->PauseReading(TReadPause::Partner);
        },
        [filler] {
          if (auto sender = filler.lock()) sender->ResumeReading(TReadPause::Partner);
        });
  }
};

}  // namespace tarvox
