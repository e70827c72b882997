#pragma once
// What the console's window tests share beside ui/UiTestSupport.h: a private settings folder and a
// fake administration server on a local socket for replies the real server never sends.
#include <QDialog>
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/UiTestSupport.h"

class QWidget;
class QTreeView;

namespace tarvox {
class TfmMain;
}

namespace tarvox::e2e {
class TServerProcess;
}

namespace tarvox::testing {

// The texts of a tree view's nodes, depth first, and the first node of a text (invalid: none).
QStringList TreeTexts(const QTreeView* ATree);
QModelIndex TreeIndex(const QTreeView* ATree, const QString& AText);

// Points QSettings, the language folder and the client timings at test values. Create one per
// test program before any window.
void SetUpConsoleTestEnvironment();
// Forgets the stored console settings (a fresh user).
void ClearConsoleSettings();
// Forgets them and stores English as the language: a fresh user whose texts the tests compare.
void ResetConsoleSettingsToEnglish();
// Starts AServer and points the console's local channel (TARVOX_RUN_DIR) at its run folder.
bool StartServerForConsole(e2e::TServerProcess& AServer);
// A console main window started with AArguments, as its command line would start it.
std::unique_ptr<TfmMain> StartConsole(const QStringList& AArguments = {QStringLiteral("-visible")});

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
  // Closes the console's connection; returns once it is closed.
  void Drop();
  bool WaitConnected(int ATimeoutMs);

 private:
  void Serve();
  std::string FSocketPath;
  std::uint32_t FOpeningAnswer;
  int FListenFd = -1;
  std::atomic<int> FClientFd{-1};   // closed only by the serving thread (and after it ended)
  std::atomic<unsigned> FDrops{0};  // connections the serving thread has closed
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  std::vector<std::uint32_t> FCodes;
  std::thread FThread;
};

}  // namespace tarvox::testing
