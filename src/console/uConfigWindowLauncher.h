#pragma once
// "Server configuration...": starts the server's configuration window ("TarvoxService -config"),
// which needs root. A console that is not root says so in a message box and offers to start it
// through pkexec where that exists; a start that ends at once with a complaint shows what the
// program said, instead of leaving it on a standard error nobody reads.
#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;

namespace tarvox {

class TConfigWindowLauncher : public QObject {
  Q_OBJECT
 public:
  // A started program that ends within this time is watched for what it wrote to standard error.
  static constexpr int kStartWatchMs = 10000;
  static constexpr int kStartPollMs = 100;

  // The server program is TarvoxService beside the console unless set.
  explicit TConfigWindowLauncher(QWidget* AWindow);
  void SetProgram(const QString& AProgram) { FProgram = AProgram; }
  void Start();

 private:
  // Starts the program detached (the window outlives the console) and watches its first moments.
  void Run(const QString& AProgram, const QStringList& AArguments);

  QWidget* FWindow;
  QString FProgram;
};

}  // namespace tarvox
