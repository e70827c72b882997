#include "CommandLineSupport.h"

#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "TestSupport.h"

namespace tarvox::testing {

TAdminCommand::TAdminCommand(const std::filesystem::path& ARunDir) : FRunDir(ARunDir) {}

TAdminRun TAdminCommand::Run(const QStringList& AArguments,
                             const std::map<QString, QString>& AEnvironment, int ATimeoutMs) const {
  return Execute(AArguments, AEnvironment, ATimeoutMs, -1);
}

TAdminRun TAdminCommand::RunThenTerminate(const QStringList& AArguments, int AForMs) const {
  // The last value is the time before SIGTERM, the other the wait after it: with 2000 the child
  // runs 2 s, then has up to 12 s to end.
  return Execute(AArguments, {}, AForMs + 10000, AForMs);
}

TAdminRun TAdminCommand::Execute(const QStringList& AArguments,
                                 const std::map<QString, QString>& AEnvironment, int ATimeoutMs,
                                 int ATerminateAfterMs) const {
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  for (const char* Name :
       {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "TARVOX_ADMIN_PASSWORD"})
    Environment.remove(QString::fromLatin1(Name));
  Environment.insert(QStringLiteral("TARVOX_RUN_DIR"), QString::fromStdString(FRunDir.string()));
  Environment.insert(QStringLiteral("HOME"), FHome.path());
  Environment.insert(QStringLiteral("XDG_CONFIG_HOME"), FHome.path());
  for (const auto& [Name, Value] : AEnvironment) Environment.insert(Name, Value);

  QProcess Process;
  Process.setProcessEnvironment(Environment);
  const pid_t Parent = getpid();
  Process.setChildProcessModifier([Parent] { DieWithParent(Parent); });
  Process.start(QStringLiteral(TARVOX_BIN_DIR "/TarvoxAdmin"), AArguments);
  TAdminRun Result;
  if (!Process.waitForStarted(10000)) return Result;
  // waitForFinished is false for a process that has already finished, so each wait counts once.
  bool Ended = false;
  if (ATerminateAfterMs >= 0) {
    Ended = Process.waitForFinished(ATerminateAfterMs);
    if (!Ended) Process.terminate();
  }
  if (!Ended) Ended = Process.waitForFinished(ATimeoutMs);
  if (!Ended) {
    Process.kill();
    Process.waitForFinished(5000);
  }
  Result.Out = QString::fromUtf8(Process.readAllStandardOutput());
  Result.Err = QString::fromUtf8(Process.readAllStandardError());
  if (Ended && Process.exitStatus() == QProcess::NormalExit) Result.ExitCode = Process.exitCode();
  return Result;
}

QString TAdminCommand::WriteFile(const QString& AName, const QByteArray& AContent) const {
  QFile File(FFiles.filePath(AName));
  File.open(QIODevice::WriteOnly | QIODevice::Truncate);
  // Narrowed before the content is written, so the bytes never sit in a file with wider access.
  File.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  File.write(AContent);
  return File.fileName();
}

}  // namespace tarvox::testing
