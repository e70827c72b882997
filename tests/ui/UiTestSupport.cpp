/*
 * Gives window tests their screenshots, automatic answers for modal windows and a completeness
 * check of the language files. A timer polls for the active modal window; a new one is recorded
 * and takes the next queued answer, which runs on a later event-loop turn, so answers must be
 * queued before the dialog opens. The language check gathers message keys from source text, looks
 * them up in the language files, then applies both files to real windows and collects what the
 * translator reports.
 */
#include "UiTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QWidget>

#include "ZelmLanguageSetup.h"
#include "uMyIniFile.h"
#include "uTranslateComponents.h"

namespace tarvox::testing {

void SaveScreenshot(QWidget* AWidget, const QString& AName) {
  QDir().mkpath(QStringLiteral(TARVOX_SCREENS_DIR));
  AWidget->grab().save(QStringLiteral(TARVOX_SCREENS_DIR "/") + AName + QStringLiteral(".png"));
}

TModalWatcher::TModalWatcher() {
  FTimer.setInterval(20);
  // No context object is needed: FTimer is a member, so the connection ends with the watcher.
  QObject::connect(&FTimer, &QTimer::timeout, [this] { Look(); });
  FTimer.start();
}

TModalWatcher::~TModalWatcher() { FTimer.stop(); }

void TModalWatcher::Look() {
  QWidget* Modal = QApplication::activeModalWidget();
  // A mark on the widget itself: a later dialog may be built at the same address.
  if (Modal == nullptr || Modal->property("tarvoxAnswered").toBool() || !Modal->isVisible()) return;
  // Set before the answer runs: the timer fires again while the dialog is still open and would
  // otherwise record it twice and use up a second answer.
  Modal->setProperty("tarvoxAnswered", true);
  TSeenModal Seen{Modal->objectName(), Modal->windowTitle(), {}};
  if (auto* Box = qobject_cast<QMessageBox*>(Modal)) Seen.Text = Box->text();
  FSeen.push_back(Seen);
  TAnswer Answer;
  if (!FAnswers.empty()) {
    Answer = std::move(FAnswers.front());
    FAnswers.pop_front();
  }
  // Answered after this timer turn, so the dialog's own event loop runs it.
  QTimer::singleShot(0, Modal, [Modal, Answer] {
    if (Answer) {
      Answer(Modal);
    } else if (auto* Dialog = qobject_cast<QDialog*>(Modal)) {
      Dialog->reject();
    }
  });
}

// False on timeout. A window counts once Look has recorded it, which is before its answer runs.
bool TModalWatcher::WaitSeen(std::size_t ACount, int ATimeoutMs) {
  return QTest::qWaitFor([&] { return FSeen.size() >= ACount; }, ATimeoutMs);
}

QStringList LanguageFileProblems(const QStringList& AFolders, const QStringList& ASections,
                                 const std::vector<QWidget*>& AWindows,
                                 const QString& AKeyPattern) {
  QStringList Problems;
  // Capture group 1 must hold the key, in a caller's pattern too.
  QList<QRegularExpression> Patterns = {
      QRegularExpression(QStringLiteral("LangText\\(\"([a-z0-9_]+)\"\\)"))};
  if (!AKeyPattern.isEmpty()) Patterns << QRegularExpression(AKeyPattern);
  QSet<QString> Asked;
  for (const QString& Folder : AFolders) {
    // Without the Subdirectories flag, only files directly in the folder are read.
    QDirIterator Files(QStringLiteral(TARVOX_SOURCE_DIR "/") + Folder,
                       {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files);
    while (Files.hasNext()) {
      QFile Source(Files.next());
      if (!Source.open(QIODevice::ReadOnly))
        Problems << QStringLiteral("unreadable ") + Source.fileName();
      const QString Text = QString::fromUtf8(Source.readAll());
      for (const QRegularExpression& Pattern : Patterns) {
        auto Matches = Pattern.globalMatch(Text);
        while (Matches.hasNext()) Asked << Matches.next().captured(1);
      }
    }
  }
  // Keeps a wrong folder or pattern from passing with nothing checked.
  if (Asked.isEmpty()) Problems << QStringLiteral("no key found in ") + AFolders.join(' ');
  const QString EnglishFile = LanguageFilePath(QStringLiteral("English"), QStringLiteral("ls"));
  const QString GermanFile = LanguageFilePath(QStringLiteral("German"), QStringLiteral("ls"));
  const TMyIniFile English(EnglishFile);
  const TMyIniFile German(GermanFile);
  for (const QString& Key : Asked)
    if (English.ReadString(QStringLiteral("_messages"), Key, {}).isEmpty())
      Problems << QStringLiteral("English lacks ") + Key;
  for (const QString& Section : ASections) {
    if (!English.SectionExists(Section))
      Problems << QStringLiteral("English lacks [") + Section + ']';
    for (const QString& Line : English.ReadSectionValues(Section)) {
      // Without a '=' the index is -1, and left(-1) returns the whole line as the name.
      const QString Name = Line.left(Line.indexOf(QLatin1Char('=')));
      if (German.ReadString(Section, Name, {}).isEmpty())
        Problems << QStringLiteral("German lacks ") + Section + ':' + Name;
    }
  }
  // The callbacks hold Problems by reference, so the previous report must be back in place before
  // this function returns.
  const TTranslationReport Old =
      SetTranslationReport({[&](const QString& AText) { Problems << AText; },
                            [&](const QString& ASection, const QString& ALine) {
                              Problems << ASection + ": " + ALine;
                            }});
  for (const QString& File : {EnglishFile, GermanFile})
    for (QWidget* Window : AWindows) TranslateComponents(Window, File);
  SetTranslationReport(Old);
  return Problems;
}

}  // namespace tarvox::testing
