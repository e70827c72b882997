#include "uServerKeyQuestion.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "LangReader.h"
#include "uClient.h"
#include "uServerKeyTrust.h"

namespace tarvox {

namespace {

// The user's answer, handed from the window's thread to the connection thread.
struct TAnswer {
  std::mutex Lock;
  std::condition_variable Given;
  std::optional<bool> Trusted;
};

constexpr auto kLookEvery = std::chrono::milliseconds(100);

// AText as rich text, with AFingerprint on one line in a fixed-width font (a wrapped or cut
// fingerprint cannot be compared). Qt's rich text keeps "white-space" for blocks only, so the
// fingerprint is held together by <nobr>.
QString KeyText(const QString& AText, const QString& AFingerprint) {
  QString html = AText.toHtmlEscaped()
                     .replace(QLatin1String("\r\n"), QLatin1String("<br>"))
                     .replace(QLatin1Char('\n'), QLatin1String("<br>"));
  if (!AFingerprint.isEmpty()) {
    html.replace(AFingerprint.toHtmlEscaped(),
                 QStringLiteral("<nobr><span style=\"font-family:monospace\">") +
                     AFingerprint.toHtmlEscaped() + QStringLiteral("</span></nobr>"));
  }
  return html;
}

void TranslateButton(QMessageBox& ABox, QMessageBox::StandardButton AButton, const char* AKey) {
  const QString text = LangText(AKey);
  if (QAbstractButton* button = ABox.button(AButton); button != nullptr && !text.isEmpty())
    button->setText(text);
}

}  // namespace

bool AskTrustServerKey(QWidget* AParent, const QString& AServer, const QString& AFingerprint) {
  QMessageBox box(QMessageBox::Question, LangText("adm_key_question_caption"),
                  KeyText(LangText("adm_key_question").arg(AServer, AFingerprint), AFingerprint),
                  QMessageBox::Yes | QMessageBox::No, AParent);
  box.setObjectName(QStringLiteral("mbServerKey"));
  box.setTextFormat(Qt::RichText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  box.setDefaultButton(QMessageBox::No);
  TranslateButton(box, QMessageBox::Yes, "button_yes");
  TranslateButton(box, QMessageBox::No, "button_no");
  return box.exec() == QMessageBox::Yes;
}

void ShowServerKeyWarning(QWidget* AParent, const QString& AText, const QString& AFingerprint) {
  QMessageBox box(QMessageBox::Warning, LangText("attention"), KeyText(AText, AFingerprint),
                  QMessageBox::Ok, AParent);
  box.setObjectName(QStringLiteral("mbServerKeyRefused"));
  box.setTextFormat(Qt::RichText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  TranslateButton(box, QMessageBox::Ok, "button_ok");
  box.exec();
}

std::function<std::int64_t(const std::string&)> WindowServerKeyCheck(
    QWidget* AWindow, std::function<void(std::function<void()>)> ARunOnWindowThread,
    std::function<bool()> AGivenUp, std::string AServer) {
  return [window = QPointer<QWidget>(AWindow), runOnWindowThread = std::move(ARunOnWindowThread),
          givenUp = std::move(AGivenUp),
          server = std::move(AServer)](const std::string& AFingerprint) -> std::int64_t {
    if (const auto known = TServerKeyTrust::Check(server, AFingerprint)) return *known;
    auto answer = std::make_shared<TAnswer>();
    // Whether the window is still there is asked on its own thread, where it is destroyed.
    runOnWindowThread([window, answer, server, AFingerprint] {
      const bool trusted =
          window && AskTrustServerKey(window.data(), QString::fromStdString(server),
                                      QString::fromStdString(AFingerprint));
      std::lock_guard lock(answer->Lock);
      answer->Trusted = trusted;
      answer->Given.notify_all();
    });
    std::unique_lock lock(answer->Lock);
    while (!answer->Trusted && !givenUp()) answer->Given.wait_for(lock, kLookEvery);
    if (!answer->Trusted.value_or(false)) return kClientKeyNotTrusted;
    TServerKeyTrust::Remember(server, AFingerprint);
    return kClientNoError;
  };
}

}  // namespace tarvox
