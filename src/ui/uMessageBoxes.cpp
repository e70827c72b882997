#include "uMessageBoxes.h"

#include <QMessageBox>
#include <QPushButton>

#include "LangReader.h"

namespace tarvox {

namespace {

QString PlainLines(QString AText) {
  // CR LF must go first: replacing single CRs first would turn one break into two. "a\r\nb\rc"
  // becomes "a\nb\nc".
  return AText.replace(QLatin1String("\r\n"), QLatin1String("\n"))
      .replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

// The buttons in the current language (Qt's own texts are English).
void TranslateButton(QMessageBox& ABox, QMessageBox::StandardButton AButton, const QString& AText) {
  // An empty translation keeps Qt's own label, so a button never ends up blank.
  if (QAbstractButton* button = ABox.button(AButton); button != nullptr && !AText.isEmpty())
    button->setText(AText);
}

void ShowBox(QWidget* AParent, QMessageBox::Icon AIcon, const QString& AName,
             const QString& ACaption, const QString& AText) {
  QMessageBox box(AIcon, ACaption, PlainLines(AText), QMessageBox::Ok, AParent);
  box.setObjectName(AName);
  TranslateButton(box, QMessageBox::Ok, LangText("button_ok"));
  box.exec();
}

}  // namespace

void ShowInfoBox(QWidget* AParent, const QString& ACaption, const QString& AText) {
  ShowBox(AParent, QMessageBox::Information, QStringLiteral("InfoBox"), ACaption, AText);
}

void ShowWarningBox(QWidget* AParent, const QString& ACaption, const QString& AText) {
  ShowBox(AParent, QMessageBox::Warning, QStringLiteral("WarningBox"), ACaption, AText);
}

void ShowErrorBox(QWidget* AParent, const QString& ACaption, const QString& AText) {
  ShowBox(AParent, QMessageBox::Critical, QStringLiteral("ErrorBox"), ACaption, AText);
}

TUnsavedChoice AskUnsavedChanges(QWidget* AParent, const QString& AText, const QString& ADiscard,
                                 const QString& ASave) {
  QMessageBox box(QMessageBox::Warning, LangText("warning"), AText, QMessageBox::Cancel, AParent);
  box.setObjectName(QStringLiteral("UnsavedChangesDialog"));
  QPushButton* discard = box.addButton(ADiscard, QMessageBox::DestructiveRole);
  discard->setObjectName(QStringLiteral("btnDiscard"));
  QPushButton* save = box.addButton(ASave, QMessageBox::AcceptRole);
  save->setObjectName(QStringLiteral("btnSave"));
  if (QAbstractButton* cancel = box.button(QMessageBox::Cancel)) {
    cancel->setObjectName(QStringLiteral("btnCancel"));
    cancel->setText(LangText("button_cancel"));
  }
  box.setDefaultButton(save);
  box.exec();
  if (box.clickedButton() == discard) return TUnsavedChoice::Discard;
  if (box.clickedButton() == save) return TUnsavedChoice::Save;
  return TUnsavedChoice::Cancel;
}

bool AskYesNo(QWidget* AParent, const QString& ACaption, const QString& AText) {
  QMessageBox box(QMessageBox::Question, ACaption, PlainLines(AText),
                  QMessageBox::Yes | QMessageBox::No, AParent);
  box.setObjectName(QStringLiteral("QuestionBox"));
  TranslateButton(box, QMessageBox::Yes, LangText("button_yes"));
  TranslateButton(box, QMessageBox::No, LangText("button_no"));
  // Escape or closing the window counts as No here, so only a click on Yes or its keyboard
  // equivalent gives true.
  return box.exec() == QMessageBox::Yes;
}

}  // namespace tarvox
