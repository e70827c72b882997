#include "uMessageBoxes.h"

#include <QMessageBox>
#include <QPushButton>

#include "LangReader.h"

namespace tarvox {

namespace {

QString PlainLines(QString AText) {
  return AText.replace(QLatin1String("\r\n"), QLatin1String("\n"))
      .replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

// The buttons in the current language (Qt's own texts are English).
void TranslateButton(QMessageBox& ABox, QMessageBox::StandardButton AButton, const QString& AText) {
  if (QAbstractButton* Button = ABox.button(AButton); Button != nullptr && !AText.isEmpty())
    Button->setText(AText);
}

void ShowBox(QWidget* AParent, QMessageBox::Icon AIcon, const QString& AName,
             const QString& ACaption, const QString& AText) {
  QMessageBox Box(AIcon, ACaption, PlainLines(AText), QMessageBox::Ok, AParent);
  Box.setObjectName(AName);
  TranslateButton(Box, QMessageBox::Ok, LangText("button_ok"));
  Box.exec();
}

}  // namespace

void ShowWarningBox(QWidget* AParent, const QString& ACaption, const QString& AText) {
  ShowBox(AParent, QMessageBox::Warning, QStringLiteral("WarningBox"), ACaption, AText);
}

void ShowErrorBox(QWidget* AParent, const QString& ACaption, const QString& AText) {
  ShowBox(AParent, QMessageBox::Critical, QStringLiteral("ErrorBox"), ACaption, AText);
}

bool AskYesNo(QWidget* AParent, const QString& ACaption, const QString& AText) {
  QMessageBox Box(QMessageBox::Question, ACaption, PlainLines(AText),
                  QMessageBox::Yes | QMessageBox::No, AParent);
  Box.setObjectName(QStringLiteral("QuestionBox"));
  TranslateButton(Box, QMessageBox::Yes, LangText("button_yes"));
  TranslateButton(Box, QMessageBox::No, LangText("button_no"));
  return Box.exec() == QMessageBox::Yes;
}

}  // namespace tarvox
