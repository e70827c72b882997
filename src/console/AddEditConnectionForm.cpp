#include "AddEditConnectionForm.h"

#include <QPushButton>

#include "AddEditABObjectForm.h"
#include "LangReader.h"
#include "ProxySettingsForm.h"
#include "SelectInetServerForm.h"
#include "uAccessMaps.h"
#include "uHashAndBase64.h"
#include "uProductPicture.h"
#include "uTranslateComponents.h"
#include "ui_AddEditConnectionForm.h"
#include "ui_SelectInetServerForm.h"

namespace tarvox {

TfmAddEditConnection::TfmAddEditConnection(QWidget* AOwner,
                                           TMyABConnectionEntity* ASourceConnection,
                                           TMyUserAccessContext* AUserAccessContext)
    : QDialog(AOwner),
      FUi(std::make_unique<Ui::TfmAddEditConnection>()),
      FEditMode(ASourceConnection != nullptr),
      FUserAccessContext(AUserAccessContext) {
  FUi->setupUi(this);
  PrepareForm(this, QStringLiteral("fmAddEditConnection"));
  if (ASourceConnection != nullptr) {
    FConnection.Assign(*ASourceConnection);
    FConnection.AddressBook = ASourceConnection->AddressBook;  // what the editor shows inherited
    setWindowTitle(LangText("fm_add_edit_ab_connection_caption_edit")
                       .arg(QString::fromStdString(FConnection.Caption)));
  } else {
    FConnection.Caption = LangText("adm_new_connection").toStdString();
    setWindowTitle(LangText("fm_add_edit_ab_connection_caption_new"));
  }
  FUi->btnSecurity->setVisible(FEditMode && FUserAccessContext != nullptr);
  if (!FConnection.ProxySettings.empty())
    FProxySettings.UnSerializeFromString(TMyHashUtils::Base64ToData(FConnection.ProxySettings));
  FUseCustomServer = FConnection.UseCustomServer;
  FCustomServerAddress = FConnection.CustomServerAddress;
  FCustomServerPort = FConnection.CustomServerPort;
  FUseInetIdIPv6 = FConnection.UseInetIdIPv6;
  FInetIdUsePin = FConnection.InetIdUsePin;
  FInetIdPin = FConnection.InetIdPin;
  LoadControls();

  for (QWidget* control :
       std::initializer_list<QWidget*>{FUi->rbDirect, FUi->rbInternetId, FUi->cbNeedAuthorityHost})
    connect(qobject_cast<QAbstractButton*>(control), &QAbstractButton::toggled, this,
            &TfmAddEditConnection::UpdateEnabled);
  connect(FUi->edName, &QLineEdit::textChanged, this, &TfmAddEditConnection::UpdateEnabled);
  connect(FUi->btnResetPort, &QPushButton::clicked, this,
          [this] { FUi->sePort->setValue(kDefaultPort); });
  connect(FUi->btnChangeServer, &QPushButton::clicked, this, &TfmAddEditConnection::ChangeServer);
  connect(FUi->btnProxy, &QPushButton::clicked, this, &TfmAddEditConnection::ChangeProxy);
  connect(FUi->btnSecurity, &QPushButton::clicked, this, [this] {
    EditPermissions(this, FConnection, TMyAccessMaps::AddressBookConnectionMap(),
                    *FUserAccessContext, FInheritanceAction);
  });
  connect(FUi->btnOk, &QPushButton::clicked, this, [this] {
    StoreControls();
    accept();
  });
  connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfmAddEditConnection::~TfmAddEditConnection() = default;

void TfmAddEditConnection::SetAllowEmptyCaption(bool AAllow) {
  FAllowEmptyCaption = AAllow;
  // The constructor has already set the OK button under the old rule, so it is worked out again
  // here.
  UpdateEnabled();
}

void TfmAddEditConnection::LoadControls() {
  const TMyABConnectionEntity& c = FConnection;
  FUi->pcMain->setCurrentIndex(0);
  FUi->edName->setText(QString::fromStdString(c.Caption));
  (c.UseInternetId ? FUi->rbInternetId : FUi->rbDirect)->setChecked(true);
  // Host and ID are both loaded, whichever way of connecting is chosen; the unused one is only
  // disabled, and StoreControls writes both back. Switching to and fro therefore loses neither.
  FUi->edPeerHost->setText(QString::fromStdString(c.PeerHost));
  FUi->edPeerId->setText(QString::fromStdString(c.PeerId));
  FUi->sePort->setValue(c.Port);
  FUi->cbUseIPv6->setChecked(c.UseIPv6);
  FUi->cbAllowCallback->setChecked(c.AllowCallback);
  FUi->cbUseCascade->setChecked(c.UseCascadeConnect);
  FUi->edPwd->setText(c.SavePassword ? QString::fromStdString(c.Pwd) : QString());
  FUi->cbSavePassword->setChecked(c.SavePassword);
  FUi->cbAutoLogon->setChecked(c.AutoLogon);
  FUi->edMyUserName->setText(QString::fromStdString(c.MyUserName));
  FUi->edMyUserPassword->setText(c.MyUserSavePassword ? QString::fromStdString(c.MyUserPassword)
                                                      : QString());
  FUi->cbMyUserSavePassword->setChecked(c.MyUserSavePassword);
  FUi->cbNeedMyUserName->setChecked(c.NeedMyUserName);
  FUi->cbNeedAuthorityHost->setChecked(c.NeedAuthorityHost);
  FUi->edAuthorityHostCode->setText(QString::fromStdString(c.AuthorityHostCode));
  UpdateServerLabel();
  UpdateProxyLabel();
  UpdateEnabled();
}

void TfmAddEditConnection::StoreControls() {
  TMyABConnectionEntity& c = FConnection;
  c.Caption = FUi->edName->text().toStdString();
  c.UseInternetId = FUi->rbInternetId->isChecked();
  c.PeerHost = FUi->edPeerHost->text().toStdString();
  c.PeerId = FUi->edPeerId->text().toStdString();
  c.UseCustomServer = FUseCustomServer;
  c.CustomServerAddress = FCustomServerAddress;
  c.CustomServerPort = FCustomServerPort;
  c.UseInetIdIPv6 = FUseInetIdIPv6;
  c.InetIdUsePin = FInetIdUsePin;
  c.InetIdPin = FInetIdPin;
  c.Port = FUi->sePort->value();
  c.UseIPv6 = FUi->cbUseIPv6->isChecked();
  c.AllowCallback = FUi->cbAllowCallback->isChecked();
  c.UseCascadeConnect = FUi->cbUseCascade->isChecked();
  // Without an accepted proxy dialog the stored text stays exactly as it was, and an empty one
  // stays empty instead of becoming a serialized set of defaults.
  if (FProxyChanged) c.ProxySettings = TMyHashUtils::DataToBase64(FProxySettings.Serialize());
  c.SavePassword = FUi->cbSavePassword->isChecked();
  // Clearing "save password" also erases a password stored earlier, because the copy gets an empty
  // text. The user password below follows the same rule.
  c.Pwd = c.SavePassword ? FUi->edPwd->text().toStdString() : std::string();
  c.AutoLogon = FUi->cbAutoLogon->isChecked();
  c.MyUserName = FUi->edMyUserName->text().toStdString();
  c.MyUserSavePassword = FUi->cbMyUserSavePassword->isChecked();
  c.MyUserPassword = c.MyUserSavePassword ? FUi->edMyUserPassword->text().toStdString() : "";
  c.NeedMyUserName = FUi->cbNeedMyUserName->isChecked();
  c.NeedAuthorityHost = FUi->cbNeedAuthorityHost->isChecked();
  c.AuthorityHostCode = FUi->edAuthorityHostCode->text().toStdString();
}

// The two radio buttons are read as one choice: whatever is not direct counts as connecting by
// Internet-ID, so exactly one of the two groups is enabled.
void TfmAddEditConnection::UpdateEnabled() {
  const bool direct = FUi->rbDirect->isChecked();
  FUi->edPeerHost->setEnabled(direct);
  FUi->lblPeerHost->setEnabled(direct);
  FUi->cbAllowCallback->setEnabled(direct);
  FUi->edPeerId->setEnabled(!direct);
  FUi->lblPeerId->setEnabled(!direct);
  FUi->lblInetServer->setEnabled(!direct);
  FUi->btnChangeServer->setEnabled(!direct);
  FUi->edAuthorityHostCode->setEnabled(FUi->cbNeedAuthorityHost->isChecked());
  // Trimmed for this test only: a name of blanks keeps OK disabled, while StoreControls writes the
  // text as typed. FAllowEmptyCaption lifts the test entirely.
  FUi->btnOk->setEnabled(FAllowEmptyCaption || !FUi->edName->text().trimmed().isEmpty());
}

void TfmAddEditConnection::UpdateServerLabel() {
  // The number goes into the suffix alone, before the parts are joined: address "ids" with port
  // 5650 gives "ids [5650]". The finished text then fills the placeholder of the translated line.
  const QString server = FUseCustomServer ? QString::fromStdString(FCustomServerAddress) +
                                                QStringLiteral(" [%1]").arg(FCustomServerPort)
                                          : LangText("default").toLower();
  FUi->lblInetServer->setText(LangText("inet_id_server_name").arg(server));
}

void TfmAddEditConnection::UpdateProxyLabel() {
  const QString proxy = FProxySettings.UseProxy
                            ? QString::fromStdString(FProxySettings.Host) +
                                  QStringLiteral(" [%1]").arg(FProxySettings.Port)
                            : LangText("proxy_none").toLower();
  FUi->lblProxy->setText(LangText("proxy_server").arg(proxy));
}

void TfmAddEditConnection::ChangeServer() {
  TfmSelectInetServer dialog(this);
  Ui::TfmSelectInetServer& form = dialog.Form();
  // The box asks for the default server, the member says custom server, so the value is inverted
  // here and inverted back after OK.
  form.cbUseDefaultServer->setChecked(!FUseCustomServer);
  form.edCustomServer->setText(QString::fromStdString(FCustomServerAddress));
  form.sePort->setValue(FCustomServerPort);
  form.cbUseIPv6->setChecked(FUseInetIdIPv6);
  form.cbPinCode->setChecked(FInetIdUsePin);
  form.edPinCode->setText(QString::fromStdString(FInetIdPin));
  dialog.UpdateEnabled();
  // Cancel leaves before the first member is written, so the choice is taken over as a whole or
  // not at all.
  if (dialog.exec() != QDialog::Accepted) return;
  FUseCustomServer = !form.cbUseDefaultServer->isChecked();
  FCustomServerAddress = form.edCustomServer->text().toStdString();
  FCustomServerPort = form.sePort->value();
  FUseInetIdIPv6 = form.cbUseIPv6->isChecked();
  FInetIdUsePin = form.cbPinCode->isChecked();
  FInetIdPin = form.edPinCode->text().toStdString();
  UpdateServerLabel();
}

void TfmAddEditConnection::ChangeProxy() {
  TfmProxySettings dialog(this, FProxySettings);
  if (dialog.exec() != QDialog::Accepted) return;
  FProxySettings.Assign(dialog.ProxySettings());
  // Set on each OK, whether or not a value differs; from then on StoreControls serializes the
  // proxy anew.
  FProxyChanged = true;
  UpdateProxyLabel();
}

}  // namespace tarvox
