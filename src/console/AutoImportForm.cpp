#include "AutoImportForm.h"

#include <QPushButton>

#include "AddEditConnectionForm.h"
#include "LangReader.h"
#include "uProductPicture.h"
#include "uTranslateComponents.h"
#include "ui_AutoImportForm.h"

namespace tarvox {

namespace {

// Book rows carry just kBookRole, while folder rows carry both roles, so an empty group identifier
// marks the book itself as the target.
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
  PrepareForm(this, QStringLiteral("fmAutoImport"));
  // Each book, then its folders in pre-order, indented four spaces per level.
  int preselect = -1;
  for (const auto& Book : FABList.AddressBookList()) {
    FUi->cbTarget->addItem(QString::fromStdString(Book->Caption));
    const int bookRow = FUi->cbTarget->count() - 1;
    FUi->cbTarget->setItemData(bookRow, QString::fromStdString(Book->ID), kBookRole);
    if (FAutoImportABGroupId.empty() && Book->ID == FAutoImportABId) preselect = bookRow;
    Book->EnumGroupList(
        [&](TMyABGroupEntity& AGroup, int ADepth) {
          FUi->cbTarget->addItem(QString(4 * (ADepth + 1), QLatin1Char(' ')) +
                                 QString::fromStdString(AGroup.Caption));
          const int row = FUi->cbTarget->count() - 1;
          FUi->cbTarget->setItemData(row, QString::fromStdString(Book->ID), kBookRole);
          FUi->cbTarget->setItemData(row, QString::fromStdString(AGroup.ID), kGroupRole);
          if (!FAutoImportABGroupId.empty() && AGroup.ID == FAutoImportABGroupId) preselect = row;
        },
        {}, true);
  }
  FUi->cbTarget->setCurrentIndex(preselect);
  FUi->cbUseAutoImport->setChecked(FAutoImportUse);
  const auto updateEnabled = [this] {
    FUi->cbTarget->setEnabled(FUi->cbUseAutoImport->isChecked());
    FUi->btnDefaultConnection->setEnabled(FUi->cbUseAutoImport->isChecked());
  };
  updateEnabled();
  connect(FUi->cbUseAutoImport, &QCheckBox::toggled, this, updateEnabled);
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
  TfmAddEditConnection dialog(this, &Template, nullptr);
  dialog.SetAllowEmptyCaption(true);
  // The template is no connection of its own: its caption is usually empty.
  dialog.setWindowTitle(LangText("fm_auto_import_template_caption"));
  if (dialog.exec() == QDialog::Accepted)
    FAutoImportDefaultConnection = dialog.Connection().SerializeToBase64();
}

void TfmAutoImport::OnOk() {
  const int row = FUi->cbTarget->currentIndex();
  // Use without a selected row counts as off, and both target identifiers then become empty. The
  // template is kept either way.
  FAutoImportUse = FUi->cbUseAutoImport->isChecked() && row >= 0;
  FAutoImportABId =
      FAutoImportUse ? FUi->cbTarget->itemData(row, kBookRole).toString().toStdString() : "";
  FAutoImportABGroupId =
      FAutoImportUse ? FUi->cbTarget->itemData(row, kGroupRole).toString().toStdString() : "";
  accept();
}

}  // namespace tarvox
