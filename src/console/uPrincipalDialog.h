#pragma once
// What the user and the user-group dialogs share: the caption, the principal's name, active flag,
// description and notes on the form, the OK button that only a name enables, and on OK the check
// that no other user (or group) has that name. TUi is the form's generated class; both forms name
// these widgets alike.
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <string>
#include <string_view>

#include "LangReader.h"
#include "uMessageBoxes.h"
#include "uUserAccess.h"

namespace tarvox {

struct TPrincipalDialogTexts {
  const char* CaptionNew;
  const char* CaptionEdit;  // with %1 for the name
  const char* NameTaken;    // with %1 for the name
};

template <typename TUi>
void ShowPrincipal(QDialog& ADialog, TUi& AUi, const TMyUserAccessPrincipal& APrincipal,
                   bool AEditing, const TPrincipalDialogTexts& ATexts) {
  const QString name = QString::fromStdString(APrincipal.Name);
  ADialog.setWindowTitle(AEditing ? LangText(ATexts.CaptionEdit).arg(name)
                                  : LangText(ATexts.CaptionNew));
  AUi.pcMain->setCurrentIndex(0);
  AUi.edName->setText(name);
  AUi.cbActive->setChecked(APrincipal.Active);
  AUi.edDescription->setText(QString::fromStdString(APrincipal.Description));
  AUi.meNotes->setPlainText(QString::fromStdString(APrincipal.Notes));
  AUi.btnOk->setEnabled(!name.isEmpty());
  QObject::connect(AUi.edName, &QLineEdit::textChanged, &ADialog,
                   [&AUi](const QString& AText) { AUi.btnOk->setEnabled(!AText.isEmpty()); });
  QObject::connect(AUi.btnCancel, &QPushButton::clicked, &ADialog, &QDialog::reject);
}

// Takes the form's name (trimmed), active flag, description and notes into APrincipal; false,
// after a warning, when AFindByName finds another principal of that name.
template <typename TUi, typename TFindByName>
bool TakePrincipal(QDialog& ADialog, const TUi& AUi, TMyUserAccessPrincipal& APrincipal,
                   const TPrincipalDialogTexts& ATexts, TFindByName AFindByName) {
  const QString name = AUi.edName->text().trimmed();
  if (const TMyUserAccessPrincipal* other = AFindByName(name.toStdString());
      other != nullptr && !TMyTextCompare::SameText(other->ID, APrincipal.ID)) {
    ShowWarningBox(&ADialog, LangText("warning"), LangText(ATexts.NameTaken).arg(name));
    return false;
  }
  APrincipal.Name = name.toStdString();
  APrincipal.Active = AUi.cbActive->isChecked();
  APrincipal.Description = AUi.edDescription->text().toStdString();
  APrincipal.Notes = AUi.meNotes->toPlainText().toStdString();
  return true;
}

}  // namespace tarvox
