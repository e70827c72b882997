#pragma once
// The bytes one buffer holds, against its named high and low marks. When the count rises above
// the high mark, the above callback runs; when it then falls to the low mark or below, the below
// callback runs; the two alternate, each once per crossing. The relay uses this one type wherever
// a reader must stop while a buffer is full (the high callback pauses whoever fills the buffer:
// the reader on the other side of a pair or a node link, or the connection's own reader for its
// input) and read again once it has drained (the low callback resumes it). Which buffers carry one
// and with which marks: uRelayFlowControl.h.
//
// Threads: the buffer's owner calls Update under whatever guards the buffer itself (the kit's
// write lock for a write queue, the owner's thread for an input buffer), and the callbacks run
// there, at the moment of the crossing, so a pause and the resume after it can never swap places.
// They must be short and must not block: set a flag, post work. Held may be read from any thread.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace tarvox {

struct TWatermarkMarks {
  // Above this many bytes the buffer's source is paused.
  std::size_t High = 0;
  // At or below this many, once it was above High, the source reads again.
  std::size_t Low = 0;
};

class TBufferWatermark {
 public:
  using TCallback = std::function<void()>;

  // Counts only until watched: an unwatched buffer (an idle host channel's write queue) costs no
  // allocation.
  TBufferWatermark() = default;
  TBufferWatermark(const TBufferWatermark&) = delete;
  TBufferWatermark& operator=(const TBufferWatermark&) = delete;

  // From now on crossings of AMarks run the callbacks (replacing earlier ones). A count above
  // AMarks.High already runs AAboveHigh at once.
  void Watch(const TWatermarkMarks& AMarks, TCallback AAboveHigh, TCallback ABelowLow) {
    FWatch = std::make_unique<TWatch>(TWatch{AMarks, std::move(AAboveHigh), std::move(ABelowLow)});
    Cross();
  }
  // Counts only again; no callback runs.
  void Unwatch() { FWatch.reset(); }
  bool Watched() const { return FWatch != nullptr; }

  // The buffer now holds AHeld bytes.
  void Update(std::size_t AHeld) {
    FHeld.store(AHeld, std::memory_order_relaxed);
    if (FWatch) Cross();
  }
  void Add(std::size_t ABytes) { Update(Held() + ABytes); }
  void Remove(std::size_t ABytes) { Update(Held() - ABytes); }

  std::size_t Held() const { return FHeld.load(std::memory_order_relaxed); }
  // Above the high mark, and not yet back to the low one.
  bool AboveHigh() const { return FWatch && FWatch->Above; }

 private:
  struct TWatch {
    TWatermarkMarks Marks;
    TCallback AboveHigh;
    TCallback BelowLow;
    bool Above = false;
  };

  void Cross() {
    const std::size_t held = Held();
    TWatch& watch = *FWatch;
    if (!watch.Above && held > watch.Marks.High) {
      watch.Above = true;
      if (watch.AboveHigh) watch.AboveHigh();
    } else if (watch.Above && held <= watch.Marks.Low) {
      watch.Above = false;
      if (watch.BelowLow) watch.BelowLow();
    }
  }

  std::atomic<std::size_t> FHeld{0};
  std::unique_ptr<TWatch> FWatch;  // with the crossing's state: none while only counting
};

}  // namespace tarvox
