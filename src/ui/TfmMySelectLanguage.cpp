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
  PrepareForm(this, QStringLiteral("fmMySelectLanguage"));

  const QString mask = AFileMask.isEmpty() ? QStringLiteral("*.lng") : AFileMask;
  QDir folder(LanguageFolder());
  QStringList files;
  const QStringList names = folder.entryList({mask}, QDir::Files, QDir::Name);
  for (const QString& name : names) {
    files << folder.filePath(name);
    FUi->lbLanguages->addItem(QFileInfo(name).completeBaseName());
  }
  FUi->lbLanguages->sortItems();

  const QString wanted = ASelectLanguage.isEmpty() ? GetSystemLanguageName(files) : ASelectLanguage;
  const auto matches = FUi->lbLanguages->findItems(wanted, Qt::MatchFixedString);
  if (!matches.isEmpty()) {
    FUi->lbLanguages->setCurrentItem(matches.front());
  } else if (FUi->lbLanguages->count() > 0) {
    FUi->lbLanguages->setCurrentRow(0);
  }

  connect(FUi->btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(FUi->lbLanguages, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

TfmMySelectLanguage::~TfmMySelectLanguage() = default;

QString TfmMySelectLanguage::SelectedLanguage() const {
  const QListWidgetItem* item = FUi->lbLanguages->currentItem();
  return item != nullptr ? item->text() : QString();
}

}  // namespace tarvox
