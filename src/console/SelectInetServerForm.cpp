#include "SelectInetServerForm.h"

#include "LangReader.h"
#include "uProductPicture.h"
#include "uTranslateComponents.h"
#include "ui_SelectInetServerForm.h"

namespace tarvox {

TfmSelectInetServer::TfmSelectInetServer(QWidget* AParent)
    : QDialog(AParent), FUi(std::make_unique<Ui::TfmSelectInetServer>()) {
  FUi->setupUi(this);
  setObjectName(QStringLiteral("fmSelectInetServer"));
  setWindowIcon(ProductIcon());
  TranslateComponents(this, CurrentLanguageFile());
  // Disabled edits show the button face, as the rest of the dialog does.
  for (QLineEdit* Edit : {FUi->edCustomServer, FUi->edPinCode}) {
    QPalette Colors = Edit->palette();
    Colors.setColor(QPalette::Disabled, QPalette::Base, Colors.color(QPalette::Button));
    Edit->setPalette(Colors);
  }
  connect(FUi->cbUseDefaultServer, &QCheckBox::toggled, this, &TfmSelectInetServer::UpdateEnabled);
  connect(FUi->cbPinCode, &QCheckBox::toggled, this, &TfmSelectInetServer::UpdateEnabled);
  connect(FUi->btnOk, &QPushButton::clicked, this, &QDialog::accept);
  UpdateEnabled();
}

TfmSelectInetServer::~TfmSelectInetServer() = default;

void TfmSelectInetServer::UpdateEnabled() {
  const bool Custom = !FUi->cbUseDefaultServer->isChecked();
  for (QWidget* Control : std::initializer_list<QWidget*>{
           FUi->lblCustomServer, FUi->edCustomServer, FUi->lblPort, FUi->sePort, FUi->cbPinCode})
    Control->setEnabled(Custom);
  FUi->edPinCode->setEnabled(Custom && FUi->cbPinCode->isChecked());
}

}  // namespace tarvox
