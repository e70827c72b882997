#include "uConfigWindowLauncher.h"

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>
#include <cerrno>
#include <memory>

#include "LangReader.h"
#include "uMessageBoxes.h"

namespace tarvox {

TConfigWindowLauncher::TConfigWindowLauncher(QWidget* AWindow)
    : QObject(AWindow),
      FWindow(AWindow),
      FProgram(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("TarvoxService"))) {}

void TConfigWindowLauncher::Start() {
  const QString& program = FProgram;
  if (!QFileInfo(program).isExecutable()) {
    ShowWarningBox(FWindow, LangText("warning"), LangText("adm_config_not_installed").arg(program));
    return;
  }
  const QStringList arguments{QStringLiteral("-config")};
  if (geteuid() == 0) return Run(program, arguments);

  const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
  QMessageBox box(QMessageBox::Warning, LangText("warning"), LangText("adm_config_needs_root"),
                  QMessageBox::Close, FWindow);
  box.setObjectName(QStringLiteral("ConfigNeedsRootBox"));
  if (QAbstractButton* close = box.button(QMessageBox::Close))
    close->setText(LangText("button_close"));
  QPushButton* elevate = nullptr;
  if (pkexec.isEmpty()) {
    box.setInformativeText(LangText("adm_config_how_as_root").arg(program));
  } else {
    elevate = box.addButton(LangText("adm_config_start_pkexec"), QMessageBox::AcceptRole);
    elevate->setObjectName(QStringLiteral("btnPkexec"));
    box.setDefaultButton(elevate);
  }
  box.exec();
  if (elevate == nullptr || box.clickedButton() != elevate) return;
  // pkexec clears the environment: the window needs to know its display.
  QStringList elevated{QStringLiteral("env")};
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR"})
    if (const QByteArray value = qgetenv(name); !value.isEmpty())
      elevated << QString::fromLatin1(name) + QLatin1Char('=') + QString::fromLocal8Bit(value);
  Run(pkexec, elevated << program << arguments);
}

void TConfigWindowLauncher::Run(const QString& AProgram, const QStringList& AArguments) {
  auto errors = std::make_shared<QTemporaryFile>(QDir::tempPath() +
                                                 QStringLiteral("/tarvox-config-XXXXXX.err"));
  if (!errors->open()) errors.reset();
  QProcess process;
  process.setProgram(AProgram);
  process.setArguments(AArguments);
  process.setStandardInputFile(QProcess::nullDevice());
  if (errors) process.setStandardErrorFile(errors->fileName());
  qint64 pid = 0;
  if (!process.startDetached(&pid)) {
    ShowWarningBox(FWindow, LangText("warning"),
                   LangText("adm_config_start_failed").arg(AProgram, process.errorString()));
    return;
  }
  if (!errors) return;
  // A program that ends at once with words on standard error could not open the window.
  auto* watch = new QTimer(this);
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  connect(watch, &QTimer::timeout, this, [this, watch, clock, errors, pid] {
    const bool ended = kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    if (!ended && clock->elapsed() < kStartWatchMs) return;
    watch->deleteLater();
    if (!ended) return;
    QFile said(errors->fileName());
    const QString text =
        said.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(said.readAll()).trimmed() : QString();
    if (!text.isEmpty())
      ShowWarningBox(FWindow, LangText("warning"), LangText("adm_config_did_not_start").arg(text));
  });
  watch->start(kStartPollMs);
}

}  // namespace tarvox
