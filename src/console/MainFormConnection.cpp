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
#include "uTickSource.h"
#include "ui_MainForm.h"

namespace tarvox {

namespace {

// True when the bytes are an XML document with a root element.
bool IsXmlDocument(std::string_view AData) {
  pugi::xml_document Probe;
  return LoadXmlDocument(Probe, AData) && Probe.document_element();
}

}  // namespace

bool TfmMain::Connect(bool AShowDialog) {
  TMyClientSettings Stored;
  TInetIdClientSettings& S = Stored.Settings();
  if (AShowDialog) {
    TfmConnect Dialog;
    Dialog.Fill(S);
    const QRect Around =
        isVisible() ? frameGeometry() : QApplication::primaryScreen()->availableGeometry();
    Dialog.adjustSize();
    Dialog.move(Around.center() - Dialog.rect().center());
    if (Dialog.exec() != QDialog::Accepted) return false;
    Dialog.Store(S);
    Stored.Save();
  }
  FClientThread = new TMySettingsClientThread(S.UseNamedPipe, S.LastUseIPv6, S.LastHost, S.LastPort,
                                              S.LastPassword);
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
  const bool Active = FUi->pcMain->currentIndex() == 0;
  const std::uint64_t Last = Active ? FLastUpdateActive : FLastUpdateIdle;
  if (Last == 0 || TTickSource::Now() - Last > kTabRefreshMs) UpdateList(Active);
  UpdateState();
}

void TfmMain::OnClientThreadEnded() {
  auto* Thread = qobject_cast<TMySettingsClientThread*>(sender());
  if (Thread == nullptr) return;
  Thread->deleteLater();
  if (Thread != FClientThread) return;
  FReadMessageClock.stop();
  ReadMessages();  // what arrived before the end still counts
  FClientThread = nullptr;
  FServerSettings.Inited = false;
  UpdateState();

  const std::int64_t Code = Thread->ErrorCode();
  if (Code == kClientReconnect) {
    Connect(true);
    return;
  }
  if (Code < 0 || !isVisible()) return;
  QString Text = LangText("adm_connection_error");
  if (Code == kClientNotFound) Text += QLatin1Char('\n') + LangText("adm_server_not_found");
  if (Code == kClientAccessDenied) Text += QLatin1Char('\n') + LangText("adm_access_denied");
  Text += QLatin1Char('\n') + LangText("adm_error_code").arg(Code);
  ShowWarningBox(this, LangText("attention"), Text);
  // The user may have connected elsewhere while the box was open.
  if (FClientThread == nullptr) Connect(true);
}

void TfmMain::ReadMessages() {
  if (FClientThread == nullptr) return;
  std::string Received;
  {
    std::lock_guard Guard(FClientThread->Lock());
    Received.swap(FClientThread->ReceivedData());
  }
  std::string_view Rest(Received);
  std::uint32_t Code = 0;
  std::string Payload;
  while (TakeReceivedEntry(Rest, Code, Payload)) HandleMessage(Code, Payload);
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
  TQvexMessage Message;
  Message.UnSerialize(APayload);
  if (!IsXmlDocument(Message.Data)) return;
  TMyIOCPClientInfoList& List = AActive ? FClientInfoManager.WorkList : FClientInfoManager.IdleList;
  List.UnSerialize(Message.Data);
  TMyListView& View = AActive ? *FUi->lvActive : *FUi->lvIdle;
  FillConnectionList(View, List, AActive ? &FRoleIcons : nullptr);
  SortConnectionList(View, AActive ? FSortActive : FSortIdle);
  UpdateActions();
  UpdateState();
}

}  // namespace tarvox
