#include "AddEditConnectionForm.h"

#include <QPushButton>

#include "AddEditABObjectForm.h"
#include "LangReader.h"
#include "ProxySettingsForm.h"
#include "SelectInetServerForm.h"
#include "uAccessMaps.h"
#include "uHashAndBase64.h"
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
  setObjectName(QStringLiteral("fmAddEditConnection"));
  TranslateComponents(this, CurrentLanguageFile());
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

  for (QWidget* Control :
       std::initializer_list<QWidget*>{FUi->rbDirect, FUi->rbInternetId, FUi->cbNeedAuthorityHost})
    connect(qobject_cast<QAbstractButton*>(Control), &QAbstractButton::toggled, this,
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
  UpdateEnabled();
}

void TfmAddEditConnection::LoadControls() {
  const TMyABConnectionEntity& C = FConnection;
  FUi->pcMain->setCurrentIndex(0);
  FUi->edName->setText(QString::fromStdString(C.Caption));
  (C.UseInternetId ? FUi->rbInternetId : FUi->rbDirect)->setChecked(true);
  FUi->edPeerHost->setText(QString::fromStdString(C.PeerHost));
  FUi->edPeerId->setText(QString::fromStdString(C.PeerId));
  FUi->sePort->setValue(C.Port);
  FUi->cbUseIPv6->setChecked(C.UseIPv6);
  FUi->cbAllowCallback->setChecked(C.AllowCallback);
  FUi->cbUseCascade->setChecked(C.UseCascadeConnect);
  FUi->edPwd->setText(C.SavePassword ? QString::fromStdString(C.Pwd) : QString());
  FUi->cbSavePassword->setChecked(C.SavePassword);
  FUi->cbAutoLogon->setChecked(C.AutoLogon);
  FUi->edMyUserName->setText(QString::fromStdString(C.MyUserName));
  FUi->edMyUserPassword->setText(C.MyUserSavePassword ? QString::fromStdString(C.MyUserPassword)
                                                      : QString());
  FUi->cbMyUserSavePassword->setChecked(C.MyUserSavePassword);
  FUi->cbNeedMyUserName->setChecked(C.NeedMyUserName);
  FUi->cbNeedAuthorityHost->setChecked(C.NeedAuthorityHost);
  FUi->edAuthorityHostCode->setText(QString::fromStdString(C.AuthorityHostCode));
  UpdateServerLabel();
  UpdateProxyLabel();
  UpdateEnabled();
}

void TfmAddEditConnection::StoreControls() {
  TMyABConnectionEntity& C = FConnection;
  C.Caption = FUi->edName->text().toStdString();
  C.UseInternetId = FUi->rbInternetId->isChecked();
  C.PeerHost = FUi->edPeerHost->text().toStdString();
  C.PeerId = FUi->edPeerId->text().toStdString();
  C.UseCustomServer = FUseCustomServer;
  C.CustomServerAddress = FCustomServerAddress;
  C.CustomServerPort = FCustomServerPort;
  C.UseInetIdIPv6 = FUseInetIdIPv6;
  C.InetIdUsePin = FInetIdUsePin;
  C.InetIdPin = FInetIdPin;
  C.Port = FUi->sePort->value();
  C.UseIPv6 = FUi->cbUseIPv6->isChecked();
  C.AllowCallback = FUi->cbAllowCallback->isChecked();
  C.UseCascadeConnect = FUi->cbUseCascade->isChecked();
  if (FProxyChanged) C.ProxySettings = TMyHashUtils::DataToBase64(FProxySettings.Serialize());
  C.SavePassword = FUi->cbSavePassword->isChecked();
  C.Pwd = C.SavePassword ? FUi->edPwd->text().toStdString() : std::string();
  C.AutoLogon = FUi->cbAutoLogon->isChecked();
  C.MyUserName = FUi->edMyUserName->text().toStdString();
  C.MyUserSavePassword = FUi->cbMyUserSavePassword->isChecked();
  C.MyUserPassword = C.MyUserSavePassword ? FUi->edMyUserPassword->text().toStdString() : "";
  C.NeedMyUserName = FUi->cbNeedMyUserName->isChecked();
  C.NeedAuthorityHost = FUi->cbNeedAuthorityHost->isChecked();
  C.AuthorityHostCode = FUi->edAuthorityHostCode->text().toStdString();
}

void TfmAddEditConnection::UpdateEnabled() {
  const bool Direct = FUi->rbDirect->isChecked();
  FUi->edPeerHost->setEnabled(Direct);
  FUi->lblPeerHost->setEnabled(Direct);
  FUi->cbAllowCallback->setEnabled(Direct);
  FUi->edPeerId->setEnabled(!Direct);
  FUi->lblPeerId->setEnabled(!Direct);
  FUi->lblInetServer->setEnabled(!Direct);
  FUi->btnChangeServer->setEnabled(!Direct);
  FUi->edAuthorityHostCode->setEnabled(FUi->cbNeedAuthorityHost->isChecked());
  FUi->btnOk->setEnabled(FAllowEmptyCaption || !FUi->edName->text().trimmed().isEmpty());
}

void TfmAddEditConnection::UpdateServerLabel() {
  const QString Server = FUseCustomServer ? QString::fromStdString(FCustomServerAddress) +
                                                QStringLiteral(" [%1]").arg(FCustomServerPort)
                                          : LangText("default").toLower();
  FUi->lblInetServer->setText(LangText("inet_id_server_name").arg(Server));
}

void TfmAddEditConnection::UpdateProxyLabel() {
  const QString Proxy = FProxySettings.UseProxy
                            ? QString::fromStdString(FProxySettings.Host) +
                                  QStringLiteral(" [%1]").arg(FProxySettings.Port)
                            : LangText("proxy_none").toLower();
  FUi->lblProxy->setText(LangText("proxy_server").arg(Proxy));
}

void TfmAddEditConnection::ChangeServer() {
  TfmSelectInetServer Dialog(this);
  Ui::TfmSelectInetServer& Form = Dialog.Form();
  Form.cbUseDefaultServer->setChecked(!FUseCustomServer);
  Form.edCustomServer->setText(QString::fromStdString(FCustomServerAddress));
  Form.sePort->setValue(FCustomServerPort);
  Form.cbUseIPv6->setChecked(FUseInetIdIPv6);
  Form.cbPinCode->setChecked(FInetIdUsePin);
  Form.edPinCode->setText(QString::fromStdString(FInetIdPin));
  Dialog.UpdateEnabled();
  if (Dialog.exec() != QDialog::Accepted) return;
  FUseCustomServer = !Form.cbUseDefaultServer->isChecked();
  FCustomServerAddress = Form.edCustomServer->text().toStdString();
  FCustomServerPort = Form.sePort->value();
  FUseInetIdIPv6 = Form.cbUseIPv6->isChecked();
  FInetIdUsePin = Form.cbPinCode->isChecked();
  FInetIdPin = Form.edPinCode->text().toStdString();
  UpdateServerLabel();
}

void TfmAddEditConnection::ChangeProxy() {
  TfmProxySettings Dialog(this, FProxySettings);
  if (Dialog.exec() != QDialog::Accepted) return;
  FProxySettings.Assign(Dialog.ProxySettings());
  FProxyChanged = true;
  UpdateProxyLabel();
}

}  // namespace tarvox
