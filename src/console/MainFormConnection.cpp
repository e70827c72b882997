// The main window's side of the connection: connect (with or without the dialog), reconnect,
// the session's start and end, and the messages the server sends.
#include <QApplication>
#include <QScreen>

#include "AddressBookManagerForm.h"
#include "ConnectForm.h"
#include "LangReader.h"
#include "MainForm.h"
#include "uClient.h"
#include "uClientSettings.h"
#include "uMessageBoxes.h"
#include "uMyControls.h"
#include "uQXSProtocol.h"
#include "uServerKeyQuestion.h"
#include "uServerKeyTrust.h"
#include "uTickSource.h"
#include "ui_MainForm.h"

namespace tarvox {

namespace {

// A node name longer than this is cut: the status bar and the About box keep their size.
constexpr qsizetype kNodeNameShownChars = 32;

// True when the bytes are an XML document with a root element.
bool IsXmlDocument(std::string_view AData) {
  pugi::xml_document probe;
  return LoadXmlDocument(probe, AData) && probe.document_element();
}

// The node name of a code-20 answer as the window shows it: its first line, trimmed and cut.
QString ShownNodeName(const std::string& APayload) {
  TQvexMessage answer;
  answer.UnSerialize(APayload);
  const QString name = QString::fromStdString(answer.StringParam);
  return name.section(QLatin1Char('\n'), 0, 0).trimmed().left(kNodeNameShownChars);
}

}  // namespace

bool TfmMain::Connect(bool AShowDialog) {
  TMyClientSettings stored;
  TInetIdClientSettings& s = stored.Settings();
  if (AShowDialog) {
    TfmConnect dialog;
    dialog.Fill(s);
    const QRect around =
        isVisible() ? frameGeometry() : QApplication::primaryScreen()->availableGeometry();
    dialog.adjustSize();
    dialog.move(around.center() - dialog.rect().center());
    if (dialog.exec() != QDialog::Accepted) return false;
    dialog.Store(s);
    stored.Save();
  }
  FClientThread = new TMySettingsClientThread(s.UseNamedPipe, s.LastUseIPv6, s.LastHost, s.LastPort,
                                              s.LastPassword);
  FClientThread->SetServerKeyCheck(WindowServerKeyCheck(
      this, FClientThread, TServerKeyTrust::ServerName(s.LastHost, s.LastPort)));
  connect(FClientThread, &QThread::finished, this, &TfmMain::OnClientThreadEnded,
          Qt::QueuedConnection);
  connect(FClientThread, &TMySettingsClientThread::ConnectSuccess, this, &TfmMain::OnConnectSuccess,
          Qt::QueuedConnection);
  FClientThread->start();
  FReadMessageClock.start();
  UpdateState();
  return true;
}

void TfmMain::ReconnectWithQuestion() {
  if (FClientThread == nullptr) {
    Connect(true);
    return;
  }
  if (!AskYesNo(this, LangText("attention"), LangText("adm_close_current_connection"))) return;
  // The thread may have ended while the question was open; then the dialog comes at once.
  if (FClientThread == nullptr) {
    Connect(true);
    return;
  }
  FClientThread->SetErrorCode(kClientReconnect);
  FClientThread->Terminate();
}

void TfmMain::SendMsg(std::uint32_t ACode, const std::string& AData) {
  if (FClientThread != nullptr) FClientThread->Send(ACode, AData);
}

void TfmMain::OnConnectSuccess() {
  if (sender() != FClientThread) return;  // a session that has already been replaced
  SendMsg(AdminGetConfig);
  // A server that does not know the question sends nothing back: the name stays unshown and
  // nothing waits for it.
  SendMsg(AdminGetNodeName);
  const bool active = FUi->pcMain->currentIndex() == 0;
  const std::uint64_t last = active ? FLastUpdateActive : FLastUpdateIdle;
  if (last == 0 || TTickSource::Now() - last > kTabRefreshMs) UpdateList(active);
  UpdateState();
}

namespace {

// What the user is told when a session ends with AThread's error code; empty when the console
// ended it itself or its TLS was the reason.
QString ConnectionFailureText(const TMySettingsClientThread& AThread) {
  const std::int64_t code = AThread.ErrorCode();
  if (code < 0) return {};
  QString text = LangText("adm_connection_error");
  if (code == kClientNotFound) text += QLatin1Char('\n') + LangText("adm_server_not_found");
  if (code == kClientAccessDenied) text += QLatin1Char('\n') + LangText("adm_access_denied");
  return text + QLatin1Char('\n') + LangText("adm_error_code").arg(code);
}

}  // namespace

void TfmMain::OnClientThreadEnded() {
  auto* thread = qobject_cast<TMySettingsClientThread*>(sender());
  if (thread == nullptr) return;
  thread->deleteLater();
  if (thread != FClientThread) return;
  FReadMessageClock.stop();
  ReadMessages();  // what arrived before the end still counts
  FClientThread = nullptr;
  FServerSettings.Inited = false;
  FNodeName.clear();
  UpdateState();

  const std::int64_t code = thread->ErrorCode();
  if (code == kClientReconnect) {
    Connect(true);
    return;
  }
  if (!isVisible()) return;
  if (const QString tls = ServerKeyFailureText(*thread, "adm_key_not_trusted"); !tls.isEmpty()) {
    ShowServerKeyWarning(this, tls, QString::fromStdString(thread->ServerFingerprint()));
    if (FClientThread == nullptr) Connect(true);
    return;
  }
  const QString text = ConnectionFailureText(*thread);
  if (text.isEmpty()) return;
  ShowWarningBox(this, LangText("attention"), text);
  // The user may have connected elsewhere while the box was open.
  if (FClientThread == nullptr) Connect(true);
}

void TfmMain::ReadMessages() {
  if (FClientThread == nullptr) return;
  std::string received;
  {
    std::lock_guard guard(FClientThread->Lock());
    received.swap(FClientThread->ReceivedData());
  }
  std::string_view rest(received);
  std::uint32_t code = 0;
  std::string payload;
  while (TakeReceivedEntry(rest, code, payload)) HandleMessage(code, payload);
}

void TfmMain::HandleMessage(std::uint32_t ACode, const std::string& APayload) {
  // A document the server should never send is dropped; the lists keep what they show.
  try {
    switch (ACode) {
      case AdminGetIdleList:
      case AdminGetActiveList:
        RebuildList(ACode == AdminGetActiveList, APayload);
        break;
      case AdminGetConfig:
        if (!APayload.empty() && IsXmlDocument(APayload)) {
          FServerSettings.UnSerializeTolerant(APayload);
          FServerSettings.Inited = true;
        }
        break;
      case AdminGetNodeName:
        if (IsXmlDocument(APayload)) {
          FNodeName = ShownNodeName(APayload);
          UpdateState();
        }
        break;
      default:
        break;
    }
  } catch (const std::exception&) {
  }
  if (FAddressBookManager != nullptr) FAddressBookManager->ProcessMessage(ACode, APayload);
}

void TfmMain::ShowAddressBookManager() {
  if (FAddressBookManager == nullptr) {
    FAddressBookManager = new TfmAddressBookManager(
        [this](std::uint32_t ACode, const std::string& AData) {
          if (!Connected()) return false;
          SendMsg(ACode, AData);
          return true;
        },
        [this](TfmAddressBookManager::TAutoImport& AValues) {
          if (!FServerSettings.Inited) return false;
          AValues = {FServerSettings.AutoImportABId, FServerSettings.AutoImportABGroupId,
                     FServerSettings.AutoImportDefaultConnection};
          return true;
        });
  }
  FAddressBookManager->show();
  FAddressBookManager->raise();
  FAddressBookManager->activateWindow();
}

void TfmMain::RebuildList(bool AActive, const std::string& APayload) {
  if (!IsXmlDocument(APayload)) return;
  TQvexMessage message;
  message.UnSerialize(APayload);
  if (!IsXmlDocument(message.Data)) return;
  TMyIOCPClientInfoList& list = AActive ? FClientInfoManager.WorkList : FClientInfoManager.IdleList;
  list.UnSerialize(message.Data);
  TMyListView& view = AActive ? *FUi->lvActive : *FUi->lvIdle;
  FillConnectionList(view, list, AActive ? &FRoleIcons : nullptr);
  SortConnectionList(view, AActive ? FSortActive : FSortIdle);
  UpdateActions();
  UpdateState();
}

}  // namespace tarvox
