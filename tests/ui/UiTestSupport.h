#pragma once
// What window tests share: screenshots and the modal-dialog watcher that answers boxes and dialogs
// the way a person would.
#include <QAbstractButton>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>
#include <vector>

class QWidget;

namespace tarvox::testing {

// The child of this object name; the test stops when there is none.
template <typename T>
T* Find(QObject* AParent, const char* AName) {
  T* Child = AParent->findChild<T*>(QString::fromLatin1(AName));
  if (Child == nullptr) qFatal("no child %s", AName);
  return Child;
}

// Clicks the button of this object name inside AWindow.
inline void Click(QWidget* AWindow, const char* AButton) {
  Find<QAbstractButton>(AWindow, AButton)->click();
}

// Saves AWidget's picture as build/screens/<AName>.png (the folder is made when missing).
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

// What the shipped language files lack for a program: keys that the sources of AFolders (below
// the source tree) ask for with LangText("...") or that match AKeyPattern, missing from
// English.ls; lines of ASections of English.ls missing from German.ls; and lines of either file
// that reach no control of AWindows or do not fit their property. Empty when all is covered.
QStringList LanguageFileProblems(const QStringList& AFolders, const QStringList& ASections,
                                 const std::vector<QWidget*>& AWindows,
                                 const QString& AKeyPattern = QString());

}  // namespace tarvox::testing
