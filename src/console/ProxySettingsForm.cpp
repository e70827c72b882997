#include "ProxySettingsForm.h"

#include "LangReader.h"
#include "uProductPicture.h"
#include "uSystemProxy.h"
#include "uTranslateComponents.h"
#include "ui_ProxySettingsForm.h"

namespace tarvox {

namespace {

constexpr int kHttpPort = 8080;
constexpr int kSocksPort = 1080;

}  // namespace

TfmProxySettings::TfmProxySettings(QWidget* AParent, TMyProxySettings& AProxySettings)
    : QDialog(AParent), FUi(std::make_unique<Ui::TfmProxySettings>()) {
  FProxySettings.Assign(AProxySettings);
  FUi->setupUi(this);
  setObjectName(QStringLiteral("fmProxySettings"));
  setWindowIcon(ProductIcon());
  TranslateComponents(this, CurrentLanguageFile());

  const TMyProxySettings& P = FProxySettings;
  FUi->cbUseProxy->setChecked(P.UseProxy);
  const bool KnownType =
      P.ProxyType >= TMyProxySettings::ptHttp && P.ProxyType <= TMyProxySettings::ptSocks5;
  FUi->cbProxyType->setCurrentIndex(KnownType ? P.ProxyType : TMyProxySettings::ptHttp);
  FUi->edProxyServer->setText(QString::fromStdString(P.Host));
  FUi->seProxyPort->setValue(P.Port);
  FUi->cbNeedAuth->setChecked(P.NeedAuth);
  FUi->cbNTLMAuth->setChecked(P.NTLMAuth);
  FUi->edUsername->setText(QString::fromStdString(P.Username));
  FUi->edPassword->setText(QString::fromStdString(P.Password));
  FUi->edDomain->setText(QString::fromStdString(P.Domain));

  for (QCheckBox* Box : {FUi->cbUseProxy, FUi->cbNeedAuth, FUi->cbNTLMAuth})
    connect(Box, &QCheckBox::toggled, this, &TfmProxySettings::UpdateEnabled);
  connect(FUi->cbProxyType, &QComboBox::currentIndexChanged, this, &TfmProxySettings::TypeChanged);
  connect(FUi->btnImportFromIE, &QPushButton::clicked, this, &TfmProxySettings::ImportSystemProxy);
  connect(FUi->btnOk, &QPushButton::clicked, this, [this] {
    StoreControls();
    accept();
  });
  connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  UpdateEnabled();
}

TfmProxySettings::~TfmProxySettings() = default;

void TfmProxySettings::UpdateEnabled() {
  const bool UseProxy = FUi->cbUseProxy->isChecked();
  for (QWidget* Control : std::initializer_list<QWidget*>{
           FUi->lblProxyType, FUi->cbProxyType, FUi->lblProxyServer, FUi->edProxyServer,
           FUi->lblProxyPort, FUi->seProxyPort, FUi->cbNeedAuth})
    Control->setEnabled(UseProxy);
  const bool Ntlm = UseProxy && FUi->cbProxyType->currentIndex() == TMyProxySettings::ptHttp;
  FUi->cbNTLMAuth->setEnabled(Ntlm);
  if (!Ntlm) FUi->cbNTLMAuth->setChecked(false);
  const bool Auth = UseProxy && FUi->cbNeedAuth->isChecked();
  for (QWidget* Control : std::initializer_list<QWidget*>{FUi->lblUsername, FUi->edUsername,
                                                          FUi->lblPassword, FUi->edPassword})
    Control->setEnabled(Auth);
  const bool Domain = Auth && FUi->cbNTLMAuth->isChecked();
  FUi->lblDomain->setEnabled(Domain);
  FUi->edDomain->setEnabled(Domain);
}

void TfmProxySettings::TypeChanged(int AIndex) {
  FUi->seProxyPort->setValue(AIndex == TMyProxySettings::ptHttp ? kHttpPort : kSocksPort);
  UpdateEnabled();
}

void TfmProxySettings::ImportSystemProxy() { ImportProxyList(ReadSystemProxyList()); }

void TfmProxySettings::ImportProxyList(const std::optional<QString>& AList) {
  FUi->cbUseProxy->setChecked(AList.has_value());
  if (!AList) return;
  const TProxyAddress Address = ParseProxyList(*AList);
  FUi->edProxyServer->setText(Address.Server);
  if (Address.Port > 0) FUi->seProxyPort->setValue(Address.Port);
}

void TfmProxySettings::StoreControls() {
  TMyProxySettings& P = FProxySettings;
  P.UseProxy = FUi->cbUseProxy->isChecked();
  P.ProxyType = FUi->cbProxyType->currentIndex();
  P.Host = FUi->edProxyServer->text().trimmed().toStdString();
  P.Port = FUi->seProxyPort->value();
  P.NeedAuth = FUi->cbNeedAuth->isChecked();
  P.NTLMAuth = FUi->cbNTLMAuth->isChecked();
  P.Username = FUi->edUsername->text().toStdString();
  P.Password = FUi->edPassword->text().toStdString();
  P.Domain = FUi->edDomain->text().toStdString();
}

}  // namespace tarvox
