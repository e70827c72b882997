#pragma once
// Running the real TarvoxAdmin program in its command mode as a child process: without a display
// (QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY unset), with console settings of its own, and
// pointed at a test server's run folder.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <filesystem>
#include <map>

namespace tarvox::testing {

struct TAdminRun {
  int ExitCode = -1;  // -1: crashed or did not end in time
  QString Out;
  QString Err;
};

class TAdminCommand {
 public:
  // ARunDir: the server's run folder, where the program finds the local socket by default.
  explicit TAdminCommand(const std::filesystem::path& ARunDir);
  // Runs the program with AArguments and the extra environment variables; waits at most
  // ATimeoutMs.
  TAdminRun Run(const QStringList& AArguments, const std::map<QString, QString>& AEnvironment = {},
                int ATimeoutMs = 60000) const;
  // Runs the program for AForMs, then stops it with SIGTERM as a person's Ctrl+C would.
  TAdminRun RunThenTerminate(const QStringList& AArguments, int AForMs) const;
  // A file in a private temporary folder with AContent (mode 0600); its path.
  QString WriteFile(const QString& AName, const QByteArray& AContent) const;
  QString PathOf(const QString& AName) const { return FFiles.filePath(AName); }

 private:
  TAdminRun Execute(const QStringList& AArguments, const std::map<QString, QString>& AEnvironment,
                    int ATimeoutMs, int ATerminateAfterMs) const;

  std::filesystem::path FRunDir;
  QTemporaryDir FHome;
  QTemporaryDir FFiles;
};

}  // namespace tarvox::testing
