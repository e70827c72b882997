#include "ProxySettingsForm.h"

#include "LangReader.h"
#include "uMessageBoxes.h"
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
  PrepareForm(this, QStringLiteral("fmProxySettings"));

  const TMyProxySettings& p = FProxySettings;
  FUi->cbUseProxy->setChecked(p.UseProxy);
  const bool knownType =
      p.ProxyType >= TMyProxySettings::kProxyHttp && p.ProxyType <= TMyProxySettings::kProxySocks5;
  FUi->cbProxyType->setCurrentIndex(knownType ? p.ProxyType : TMyProxySettings::kProxyHttp);
  FUi->edProxyServer->setText(QString::fromStdString(p.Host));
  FUi->seProxyPort->setValue(p.Port);
  FUi->cbNeedAuth->setChecked(p.NeedAuth);
  FUi->cbNTLMAuth->setChecked(p.NTLMAuth);
  FUi->edUsername->setText(QString::fromStdString(p.Username));
  FUi->edPassword->setText(QString::fromStdString(p.Password));
  FUi->edDomain->setText(QString::fromStdString(p.Domain));

  for (QCheckBox* box : {FUi->cbUseProxy, FUi->cbNeedAuth, FUi->cbNTLMAuth})
    connect(box, &QCheckBox::toggled, this, &TfmProxySettings::UpdateEnabled);
  connect(FUi->cbProxyType, &QComboBox::currentIndexChanged, this, &TfmProxySettings::TypeChanged);
  connect(FUi->btnSystemProxy, &QPushButton::clicked, this, &TfmProxySettings::ImportSystemProxy);
  connect(FUi->btnOk, &QPushButton::clicked, this, [this] {
    StoreControls();
    accept();
  });
  connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  UpdateEnabled();
}

TfmProxySettings::~TfmProxySettings() = default;

void TfmProxySettings::UpdateEnabled() {
  const bool useProxy = FUi->cbUseProxy->isChecked();
  for (QWidget* control : std::initializer_list<QWidget*>{
           FUi->lblProxyType, FUi->cbProxyType, FUi->lblProxyServer, FUi->edProxyServer,
           FUi->lblProxyPort, FUi->seProxyPort, FUi->cbNeedAuth})
    control->setEnabled(useProxy);
  const bool ntlm = useProxy && FUi->cbProxyType->currentIndex() == TMyProxySettings::kProxyHttp;
  FUi->cbNTLMAuth->setEnabled(ntlm);
  if (!ntlm) FUi->cbNTLMAuth->setChecked(false);
  const bool auth = useProxy && FUi->cbNeedAuth->isChecked();
  for (QWidget* control : std::initializer_list<QWidget*>{FUi->lblUsername, FUi->edUsername,
                                                          FUi->lblPassword, FUi->edPassword})
    control->setEnabled(auth);
  const bool domain = auth && FUi->cbNTLMAuth->isChecked();
  FUi->lblDomain->setEnabled(domain);
  FUi->edDomain->setEnabled(domain);
}

void TfmProxySettings::TypeChanged(int AIndex) {
  FUi->seProxyPort->setValue(AIndex == TMyProxySettings::kProxyHttp ? kHttpPort : kSocksPort);
  UpdateEnabled();
}

void TfmProxySettings::ImportSystemProxy() { ImportProxyList(ReadSystemProxyList()); }

void TfmProxySettings::ImportProxyList(const std::optional<QString>& AList) {
  if (!AList) {
    ShowInfoBox(this, LangText("information"), LangText("adm_no_system_proxy"));
    return;
  }
  FUi->cbUseProxy->setChecked(true);
  const TProxyAddress address = ParseProxyList(*AList);
  FUi->edProxyServer->setText(address.Server);
  if (address.Port > 0) FUi->seProxyPort->setValue(address.Port);
}

void TfmProxySettings::StoreControls() {
  TMyProxySettings& p = FProxySettings;
  p.UseProxy = FUi->cbUseProxy->isChecked();
  p.ProxyType = FUi->cbProxyType->currentIndex();
  p.Host = FUi->edProxyServer->text().trimmed().toStdString();
  p.Port = FUi->seProxyPort->value();
  p.NeedAuth = FUi->cbNeedAuth->isChecked();
  p.NTLMAuth = FUi->cbNTLMAuth->isChecked();
  p.Username = FUi->edUsername->text().toStdString();
  p.Password = FUi->edPassword->text().toStdString();
  p.Domain = FUi->edDomain->text().toStdString();
}

}  // namespace tarvox
