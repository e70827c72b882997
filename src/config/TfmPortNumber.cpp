#include "TfmPortNumber.h"

#include "LangReader.h"
#include "uProductPicture.h"
#include "uTranslateComponents.h"
#include "ui_TfmPortNumber.h"

namespace tarvox {

TfmPortNumber::TfmPortNumber(QWidget* AOwner, int APort)
    : QDialog(AOwner, Qt::Tool), FUi(std::make_unique<Ui::TfmPortNumber>()) {
  FUi->setupUi(this);
  PrepareForm(this, QStringLiteral("fmPortNumber"));
  FUi->sePort->setValue(APort);
  FUi->sePort->selectAll();
  connect(FUi->btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

TfmPortNumber::~TfmPortNumber() = default;

int TfmPortNumber::Port() const { return FUi->sePort->value(); }

}  // namespace tarvox
