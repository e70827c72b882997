#include "AutoImportForm.h"

#include <QPushButton>

#include "AddEditConnectionForm.h"
#include "LangReader.h"
#include "uTranslateComponents.h"
#include "ui_AutoImportForm.h"

namespace tarvox {

namespace {

constexpr int kBookRole = Qt::UserRole;
constexpr int kGroupRole = Qt::UserRole + 1;

}  // namespace

TfmAutoImport::TfmAutoImport(QWidget* AOwner, TMyABList& AMyABList, bool AAutoImportUse,
                             const std::string& AAutoImportABId,
                             const std::string& AAutoImportABGroupId,
                             const std::string& AAutoImportDefaultConnection)
    : QDialog(AOwner),
      FUi(std::make_unique<Ui::TfmAutoImport>()),
      FABList(AMyABList),
      FAutoImportABId(AAutoImportABId),
      FAutoImportABGroupId(AAutoImportABGroupId),
      FAutoImportUse(AAutoImportUse),
      FAutoImportDefaultConnection(AAutoImportDefaultConnection) {
  FUi->setupUi(this);
  setObjectName(QStringLiteral("fmAutoImport"));
  TranslateComponents(this, CurrentLanguageFile());
  // Each book, then its folders in pre-order, indented four spaces per level.
  int Preselect = -1;
  for (const auto& Book : FABList.AddressBookList()) {
    FUi->cbTarget->addItem(QString::fromStdString(Book->Caption));
    const int BookRow = FUi->cbTarget->count() - 1;
    FUi->cbTarget->setItemData(BookRow, QString::fromStdString(Book->ID), kBookRole);
    if (FAutoImportABGroupId.empty() && Book->ID == FAutoImportABId) Preselect = BookRow;
    Book->EnumGroupList(
        [&](TMyABGroupEntity& AGroup, int ADepth) {
          FUi->cbTarget->addItem(QString(4 * (ADepth + 1), QLatin1Char(' ')) +
                                 QString::fromStdString(AGroup.Caption));
          const int Row = FUi->cbTarget->count() - 1;
          FUi->cbTarget->setItemData(Row, QString::fromStdString(Book->ID), kBookRole);
          FUi->cbTarget->setItemData(Row, QString::fromStdString(AGroup.ID), kGroupRole);
          if (!FAutoImportABGroupId.empty() && AGroup.ID == FAutoImportABGroupId) Preselect = Row;
        },
        {}, true);
  }
  FUi->cbTarget->setCurrentIndex(Preselect);
  FUi->cbUseAutoImport->setChecked(FAutoImportUse);
  const auto UpdateEnabled = [this] {
    FUi->cbTarget->setEnabled(FUi->cbUseAutoImport->isChecked());
    FUi->btnDefaultConnection->setEnabled(FUi->cbUseAutoImport->isChecked());
  };
  UpdateEnabled();
  connect(FUi->cbUseAutoImport, &QCheckBox::toggled, this, UpdateEnabled);
  connect(FUi->btnDefaultConnection, &QPushButton::clicked, this, &TfmAutoImport::EditTemplate);
  connect(FUi->btnOk, &QPushButton::clicked, this, &TfmAutoImport::OnOk);
  connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfmAutoImport::~TfmAutoImport() = default;

void TfmAutoImport::EditTemplate() {
  TMyABConnectionEntity Template;
  Template.Caption.clear();
  if (!FAutoImportDefaultConnection.empty())
    Template.UnSerializeFromBase64(FAutoImportDefaultConnection);
  TfmAddEditConnection Dialog(this, &Template, nullptr);
  Dialog.SetAllowEmptyCaption(true);
  if (Dialog.exec() == QDialog::Accepted)
    FAutoImportDefaultConnection = Dialog.Connection().SerializeToBase64();
}

void TfmAutoImport::OnOk() {
  const int Row = FUi->cbTarget->currentIndex();
  FAutoImportUse = FUi->cbUseAutoImport->isChecked() && Row >= 0;
  FAutoImportABId =
      FAutoImportUse ? FUi->cbTarget->itemData(Row, kBookRole).toString().toStdString() : "";
  FAutoImportABGroupId =
      FAutoImportUse ? FUi->cbTarget->itemData(Row, kGroupRole).toString().toStdString() : "";
  accept();
}

}  // namespace tarvox
