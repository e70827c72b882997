#pragma once
// What the console's window tests share: a private settings folder, the modal-dialog watcher that
// answers boxes and dialogs the way a person would, screenshots, and a fake administration server
// on a local socket for replies the real server never sends.
#include <QDialog>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QWidget;

namespace tarvox::testing {

// Points QSettings, the language folder and the client timings at test values. Create one per
// test program before any window.
void SetUpConsoleTestEnvironment();
// Forgets the stored console settings (a fresh user).
void ClearConsoleSettings();

// Saves AWidget's picture as build/screens/<AName>.png.
void SaveScreenshot(QWidget* AWidget, const QString& AName);

// One modal window that the watcher met.
struct TSeenModal {
  QString ObjectName;
  QString Title;
  QString Text;  // a message box's text
};

// Every 20 ms looks for a modal window and answers it: with the next queued answer, else by
// rejecting it. Records what it saw.
class TModalWatcher {
 public:
  using TAnswer = std::function<void(QWidget* AModal)>;
  TModalWatcher();
  ~TModalWatcher();
  void Queue(TAnswer AAnswer) { FAnswers.push_back(std::move(AAnswer)); }
  const std::vector<TSeenModal>& Seen() const { return FSeen; }
  // Waits (processing events) until ACount modal windows were seen.
  bool WaitSeen(std::size_t ACount, int ATimeoutMs = 15000);
  void Clear() { FSeen.clear(); }

 private:
  void Look();
  QTimer FTimer;
  std::deque<TAnswer> FAnswers;
  std::vector<TSeenModal> FSeen;
};

// A local administration socket that speaks the opening exchange (echoing AOpeningAnswer) and
// records what the console sends; the test decides what goes back.
class TFakeAdminServer {
 public:
  // ASocketPath: where to listen (the console finds it through TARVOX_RUN_DIR).
  TFakeAdminServer(std::string ASocketPath, std::uint32_t AOpeningAnswer);
  ~TFakeAdminServer();
  // Codes of the records received so far.
  std::vector<std::uint32_t> ReceivedCodes();
  // Sends raw bytes to the connected console; false when none is connected.
  bool SendRaw(const std::string& ABytes);
  // One local-socket frame holding one record.
  static std::string Frame(std::uint32_t ACode, const std::string& AData);
  // Closes the console's connection.
  void Drop();
  bool WaitConnected(int ATimeoutMs);

 private:
  void Serve();
  std::string FSocketPath;
  std::uint32_t FOpeningAnswer;
  int FListenFd = -1;
  std::atomic<int> FClientFd{-1};
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  std::vector<std::uint32_t> FCodes;
  std::thread FThread;
};

}  // namespace tarvox::testing
