#include "UiTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

namespace tarvox::testing {

void SaveScreenshot(QWidget* AWidget, const QString& AName) {
  AWidget->grab().save(QStringLiteral(TARVOX_SCREENS_DIR "/") + AName + QStringLiteral(".png"));
}

TModalWatcher::TModalWatcher() {
  FTimer.setInterval(20);
  QObject::connect(&FTimer, &QTimer::timeout, [this] { Look(); });
  FTimer.start();
}

TModalWatcher::~TModalWatcher() { FTimer.stop(); }

void TModalWatcher::Look() {
  QWidget* Modal = QApplication::activeModalWidget();
  // A mark on the widget itself: a later dialog may be built at the same address.
  if (Modal == nullptr || Modal->property("tarvoxAnswered").toBool() || !Modal->isVisible()) return;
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

bool TModalWatcher::WaitSeen(std::size_t ACount, int ATimeoutMs) {
  return QTest::qWaitFor([&] { return FSeen.size() >= ACount; }, ATimeoutMs);
}

}  // namespace tarvox::testing
