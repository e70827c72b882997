#include "SelectInetServerForm.h"

#include "LangReader.h"
#include "uProductPicture.h"
#include "uTranslateComponents.h"
#include "ui_SelectInetServerForm.h"

namespace tarvox {

TfmSelectInetServer::TfmSelectInetServer(QWidget* AParent)
    : QDialog(AParent), FUi(std::make_unique<Ui::TfmSelectInetServer>()) {
  FUi->setupUi(this);
  PrepareForm(this, QStringLiteral("fmSelectInetServer"));
  // Disabled edits show the button face, as the rest of the dialog does.
  for (QLineEdit* edit : {FUi->edCustomServer, FUi->edPinCode}) {
    QPalette colors = edit->palette();
    colors.setColor(QPalette::Disabled, QPalette::Base, colors.color(QPalette::Button));
    edit->setPalette(colors);
  }
  connect(FUi->cbUseDefaultServer, &QCheckBox::toggled, this, &TfmSelectInetServer::UpdateEnabled);
  connect(FUi->cbPinCode, &QCheckBox::toggled, this, &TfmSelectInetServer::UpdateEnabled);
  connect(FUi->btnOk, &QPushButton::clicked, this, &QDialog::accept);
  UpdateEnabled();
}

TfmSelectInetServer::~TfmSelectInetServer() = default;

void TfmSelectInetServer::UpdateEnabled() {
  const bool custom = !FUi->cbUseDefaultServer->isChecked();
  for (QWidget* control : std::initializer_list<QWidget*>{
           FUi->lblCustomServer, FUi->edCustomServer, FUi->lblPort, FUi->sePort, FUi->cbPinCode})
    control->setEnabled(custom);
  // The PIN box keeps its tick while the default server is selected, so the edit has to test both
  // conditions.
  FUi->edPinCode->setEnabled(custom && FUi->cbPinCode->isChecked());
}

}  // namespace tarvox
