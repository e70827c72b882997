#pragma once
// The programs' message boxes. Texts from the language files may hold CR LF line breaks; the
// boxes show them as plain line breaks.
#include <QString>

class QWidget;

namespace tarvox {

void ShowWarningBox(QWidget* AParent, const QString& ACaption, const QString& AText);
void ShowErrorBox(QWidget* AParent, const QString& ACaption, const QString& AText);
// True when the user answers yes.
bool AskYesNo(QWidget* AParent, const QString& ACaption, const QString& AText);

}  // namespace tarvox
