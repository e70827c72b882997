#include "TfmMySelectLanguage.h"

#include <QDir>
#include <QFileInfo>

#include "LangReader.h"
#include "ZelmLanguageSetup.h"
#include "uProductPicture.h"
#include "uTranslateComponents.h"
#include "ui_TfmMySelectLanguage.h"

namespace tarvox {

TfmMySelectLanguage::TfmMySelectLanguage(QWidget* AOwner, const QString& ASelectLanguage,
                                         const QString& AFileMask)
    : QDialog(AOwner), FUi(std::make_unique<Ui::TfmMySelectLanguage>()) {
  FUi->setupUi(this);
  setObjectName(QStringLiteral("fmMySelectLanguage"));
  setWindowIcon(ProductIcon());
  TranslateComponents(this, CurrentLanguageFile());

  const QString Mask = AFileMask.isEmpty() ? QStringLiteral("*.lng") : AFileMask;
  QDir Folder(LanguageFolder());
  QStringList Files;
  const QStringList Names = Folder.entryList({Mask}, QDir::Files, QDir::Name);
  for (const QString& Name : Names) {
    Files << Folder.filePath(Name);
    FUi->lbLanguages->addItem(QFileInfo(Name).completeBaseName());
  }
  FUi->lbLanguages->sortItems();

  const QString Wanted = ASelectLanguage.isEmpty() ? GetSystemLanguageName(Files) : ASelectLanguage;
  const auto Matches = FUi->lbLanguages->findItems(Wanted, Qt::MatchFixedString);
  if (!Matches.isEmpty()) {
    FUi->lbLanguages->setCurrentItem(Matches.front());
  } else if (FUi->lbLanguages->count() > 0) {
    FUi->lbLanguages->setCurrentRow(0);
  }

  connect(FUi->btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(FUi->lbLanguages, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

TfmMySelectLanguage::~TfmMySelectLanguage() = default;

QString TfmMySelectLanguage::SelectedLanguage() const {
  const QListWidgetItem* Item = FUi->lbLanguages->currentItem();
  return Item != nullptr ? Item->text() : QString();
}

}  // namespace tarvox
