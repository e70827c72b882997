#pragma once
// Choosing the language at start and switching it while the program runs.
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>

namespace tarvox {

// The folder of the language files: the program's folder unless a test sets another.
QString LanguageFolder();
void SetLanguageFolder(const QString& AFolder);
// Full paths of the files "*.<AExtension>" of the language folder, sorted.
QStringList LanguageFiles(const QString& AExtension);
// The path of a language's file in the language folder.
QString LanguageFilePath(const QString& ALanguage, const QString& AExtension);

// The Windows language identifier that a locale stands for (1033 English (United States), 1031
// German (Germany), ...); the shipped files name theirs in "_system"/"language_id". 0 when the
// locale's language is not in the table.
int WindowsLanguageId(const QLocale& ALocale);

// The name (file name without folder and extension) of the first listed, existing file whose
// "language_id" equals the locale's identifier; "English" when none does.
QString GetSystemLanguageName(const QStringList& AFiles,
                              const QLocale& ALocale = QLocale::system());

// Start-up selection: an empty ALanguage means the system's language. False when that
// language's file does not exist (nothing is loaded). Otherwise translates every open window,
// loads the messages, sets CurrentLanguageFile and sets up the English fallback table.
bool LoadLanguage(const QString& ALanguage, const QString& AExtension = QStringLiteral("ls"));

// A language chosen at run time: translates every open window from the file, reloads the
// messages, sets CurrentLanguageFile and tells the windows (LanguageNotifier). False when the
// file does not exist.
bool SwitchLanguage(const QString& AFileName);

// Raised after the language changed, so windows set their data-dependent captions again.
class TLanguageNotifier : public QObject {
  Q_OBJECT
 signals:
  void LanguageChanged();
};
TLanguageNotifier& LanguageNotifier();

}  // namespace tarvox
