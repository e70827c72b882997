#include "ConnectForm.h"

#include "LangReader.h"
#include "uClientSettings.h"
#include "uProductPicture.h"
#include "uTranslateComponents.h"
#include "ui_ConnectForm.h"

namespace tarvox {

TfmConnect::TfmConnect() : QDialog(nullptr), FUi(std::make_unique<Ui::TfmConnect>()) {
  FUi->setupUi(this);
  PrepareForm(this, QStringLiteral("fmConnect"));
  connect(FUi->btnConnect, &QPushButton::clicked, this, &QDialog::accept);
  connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(FUi->rbTcp, &QRadioButton::toggled, this, &TfmConnect::UpdateEnabled);
  UpdateEnabled();
}

TfmConnect::~TfmConnect() = default;

void TfmConnect::Fill(const TInetIdClientSettings& ASettings) {
  FUi->rbNamedPipe->setChecked(ASettings.UseNamedPipe);
  FUi->rbTcp->setChecked(!ASettings.UseNamedPipe);
  FUi->edHost->setText(QString::fromStdString(ASettings.LastHost));
  FUi->sePort->setValue(ASettings.LastPort);
  FUi->cbUseIPv6->setChecked(ASettings.LastUseIPv6);
  FUi->edPassword->setText(QString::fromStdString(ASettings.LastPassword));
  // Called directly because toggled is emitted only when the button's state changes.
  UpdateEnabled();
}

// TCP values are stored even when the named pipe is chosen. The host is trimmed, the password is
// kept exactly as typed.
void TfmConnect::Store(TInetIdClientSettings& ASettings) const {
  ASettings.UseNamedPipe = FUi->rbNamedPipe->isChecked();
  ASettings.LastHost = FUi->edHost->text().trimmed().toStdString();
  ASettings.LastPort = FUi->sePort->value();
  ASettings.LastUseIPv6 = FUi->cbUseIPv6->isChecked();
  ASettings.LastPassword = FUi->edPassword->text().toStdString();
}

void TfmConnect::UpdateEnabled() { FUi->pnlTcp->setEnabled(FUi->rbTcp->isChecked()); }

}  // namespace tarvox
