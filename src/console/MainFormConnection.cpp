// The main window's side of the connection: connect (with or without the dialog), reconnect,
// the session's start and end, the server's settings and node name, and the address-book window's
// share of the answers. The lists and their answers are MainForm.cpp's.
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

// The node name as the window shows it: its first line, trimmed and cut.
QString ShownNodeName(const QString& AName) {
  return AName.section(QLatin1Char('\n'), 0, 0).trimmed().left(kNodeNameShownChars);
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
  FClientThread = new TAdminConnection(TAdminEndpoint{.UseUnixSocket = s.UseNamedPipe,
                                                      .UseIPv6 = s.LastUseIPv6,
                                                      .Host = s.LastHost,
                                                      .Port = s.LastPort,
                                                      .Password = s.LastPassword,
                                                      .SocketPath = {}});
  TAdminConnection* connection = FClientThread;
  FClientThread->SetServerKeyCheck(WindowServerKeyCheck(
      this,
      [connection](std::function<void()> ATask) { connection->RunOnOwnerThread(std::move(ATask)); },
      [connection] { return connection->Closing(); },
      TServerKeyTrust::ServerName(s.LastHost, s.LastPort)));
  // Every signal is queued to this window: a slot that opens a dialog or replaces the connection
  // then never runs inside the connection's own delivery.
  const auto queued = [this, connection](auto ASignal, auto ASlot) {
    connect(connection, ASignal, this, ASlot, Qt::QueuedConnection);
  };
  queued(&TAdminConnection::Ended, &TfmMain::OnClientThreadEnded);
  queued(&TAdminConnection::ConnectSuccess, &TfmMain::OnConnectSuccess);
  queued(&TAdminConnection::IdleListArrived, &TfmMain::OnIdleList);
  queued(&TAdminConnection::ActiveListArrived, &TfmMain::OnActiveList);
  queued(&TAdminConnection::ServerSettingsArrived, &TfmMain::OnServerSettings);
  queued(&TAdminConnection::NodeNameArrived, &TfmMain::OnNodeName);
  // The address-book window hears only of the address books, and only while it is open (it asks
  // as it opens: the answer, queued, finds it in place).
  queued(&TAdminConnection::AddressBooksArrived, [this, connection](const QByteArray& ADocument) {
    if (connection == FClientThread && FAddressBookManager != nullptr)
      FAddressBookManager->ProcessMessage(AdminGetAddressBooks, ADocument.toStdString());
  });
  queued(&TAdminConnection::AddressBooksChanged, [this, connection] {
    if (connection == FClientThread && FAddressBookManager != nullptr)
      FAddressBookManager->ProcessMessage(AdminAddressBooksChanged, {});
  });
  FClientThread->Start();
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

void TfmMain::OnClientThreadEnded() {
  auto* thread = qobject_cast<TAdminConnection*>(sender());
  if (thread == nullptr) return;
  thread->deleteLater();  // what it delivered before the end is queued ahead of this
  if (thread != FClientThread) return;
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
  const std::string fingerprint = thread->ServerFingerprint();
  const QString refused =
      ServerKeyFailureText(code, TServerKeyTrust::ServerName(thread->Host(), thread->Port()),
                           fingerprint, "adm_key_not_trusted");
  if (!refused.isEmpty()) {
    ShowServerKeyWarning(this, refused, QString::fromStdString(fingerprint));
    if (FClientThread == nullptr) Connect(true);
    return;
  }
  if (code < 0) return;
  QString text = LangText("adm_connection_error");
  if (code == kClientNotFound) text += QLatin1Char('\n') + LangText("adm_server_not_found");
  if (code == kClientAccessDenied) text += QLatin1Char('\n') + LangText("adm_access_denied");
  text += QLatin1Char('\n') + LangText("adm_error_code").arg(code);
  ShowWarningBox(this, LangText("attention"), text);
  // The user may have connected elsewhere while the box was open.
  if (FClientThread == nullptr) Connect(true);
}

void TfmMain::OnServerSettings(const QByteArray& ADocument) {
  if (sender() != FClientThread) return;
  try {
    FServerSettings.UnSerializeTolerant(std::string_view(ADocument.constData(), ADocument.size()));
    FServerSettings.Inited = true;
  } catch (const std::exception&) {
  }
}

void TfmMain::OnNodeName(const QString& AName) {
  if (sender() != FClientThread) return;
  FNodeName = ShownNodeName(AName);
  UpdateState();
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

}  // namespace tarvox
