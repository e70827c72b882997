#pragma once
// One console per user session: the running one listens on a local socket beside its instance
// lock, and a second start in the same session knocks there (so the running window comes to
// the front) and ends.
#include <QObject>
#include <QString>
#include <filesystem>

namespace tarvox {

class TInstanceActivation : public QObject {
  Q_OBJECT
 public:
  // The socket beside a lock file: the same name with ".show" for ".lock".
  static std::filesystem::path SocketPathFor(const std::filesystem::path& ALockFile);
  // A second start: true when a running console took the knock.
  static bool KnockAtRunning(const std::filesystem::path& ASocket);

  explicit TInstanceActivation(QObject* AParent = nullptr);
  ~TInstanceActivation() override;
  // The running console: false when the socket cannot be made (the console runs, only without
  // this way back to it).
  bool Listen(const std::filesystem::path& ASocket);

 signals:
  void Knocked();

 private:
  int FListenFd = -1;
  std::filesystem::path FSocket;
};

}  // namespace tarvox
