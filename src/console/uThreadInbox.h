#pragma once
// Work handed from a worker thread to the thread that owns a QObject (the window thread). Any
// thread posts; the tasks run on the inbox's thread, in the order posted; those not yet run when
// the inbox is destroyed are dropped. The tasks and what they capture pass through a lock of our
// own instead of only through Qt's event queue: the hand-over is plain in this code, and the
// thread checker, which does not see inside Qt, sees it too.
#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

namespace tarvox {

class TThreadInbox : public QObject {
  Q_OBJECT
 public:
  // The inbox runs its tasks on the thread that constructs it.
  explicit TThreadInbox(QObject* AParent = nullptr) : QObject(AParent) {}

  // From any thread.
  void Post(std::function<void()> ATask);

 private slots:
  // On the inbox's thread: runs what has been posted so far.
  void RunPosted();

 private:
  std::mutex FLock;
  std::deque<std::function<void()>> FTasks;  // guarded by FLock
};

}  // namespace tarvox
