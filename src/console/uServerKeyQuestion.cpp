#include "uServerKeyQuestion.h"

#include <QMessageBox>
#include <QPointer>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "LangReader.h"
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

}  // namespace

bool AskTrustServerKey(QWidget* AParent, const QString& AServer, const QString& AFingerprint) {
  QMessageBox box(QMessageBox::Question, LangText("adm_key_question_caption"),
                  LangText("adm_key_question").arg(AServer, AFingerprint).replace(
                      QLatin1String("\r\n"), QLatin1String("\n")),
                  QMessageBox::Yes | QMessageBox::No, AParent);
  box.setObjectName(QStringLiteral("mbServerKey"));
  box.setDefaultButton(QMessageBox::No);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  return box.exec() == QMessageBox::Yes;
}

TMySettingsClientThread::TServerKeyCheck WindowServerKeyCheck(QWidget* AWindow,
                                                              TMySettingsClientThread* AThread,
                                                              std::string AServer) {
  return [window = QPointer<QWidget>(AWindow), AThread,
          server = std::move(AServer)](const std::string& AFingerprint) -> std::int64_t {
    switch (TServerKeyTrust::Check(server, AFingerprint)) {
      case TServerKeyTrust::TVerdict::Known:
        return kClientNoError;
      case TServerKeyTrust::TVerdict::Changed:
        return kClientKeyChanged;
      case TServerKeyTrust::TVerdict::Unknown:
        break;
    }
    if (!window) return kClientKeyNotTrusted;
    auto answer = std::make_shared<TAnswer>();
    QMetaObject::invokeMethod(
        window.data(),
        [window, answer, server, AFingerprint] {
          const bool trusted = AskTrustServerKey(window.data(), QString::fromStdString(server),
                                                 QString::fromStdString(AFingerprint));
          std::lock_guard lock(answer->Lock);
          answer->Trusted = trusted;
          answer->Given.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(answer->Lock);
    while (!answer->Trusted && !AThread->Terminated()) answer->Given.wait_for(lock, kLookEvery);
    if (!answer->Trusted.value_or(false)) return kClientKeyNotTrusted;
    TServerKeyTrust::Remember(server, AFingerprint);
    return kClientNoError;
  };
}

}  // namespace tarvox
