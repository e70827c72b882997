#include "uThreadInbox.h"

#include <utility>

namespace tarvox {

void TThreadInbox::Post(std::function<void()> ATask) {
  bool first = false;
  {
    std::lock_guard lock(FLock);
    first = FTasks.empty();
    FTasks.push_back(std::move(ATask));
  }
  // One wake-up per batch: the one already on its way runs this task too. Invoked by name, Qt
  // builds the event itself, so nothing of it is shared with this thread outside FLock.
  if (first) QMetaObject::invokeMethod(this, "RunPosted", Qt::QueuedConnection);
}

void TThreadInbox::RunPosted() {
  // One task at a time: a task that opens a dialog runs the ones after it from the dialog's own
  // event loop, still in order.
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(FLock);
      if (FTasks.empty()) return;
      task = std::move(FTasks.front());
      FTasks.pop_front();
    }
    task();
  }
}

}  // namespace tarvox
