#pragma once
// The programs' message boxes. Texts from the language files may hold CR LF line breaks; the
// boxes show them as plain line breaks.
#include <QString>

class QWidget;

namespace tarvox {

void ShowInfoBox(QWidget* AParent, const QString& ACaption, const QString& AText);
void ShowWarningBox(QWidget* AParent, const QString& ACaption, const QString& AText);
void ShowErrorBox(QWidget* AParent, const QString& ACaption, const QString& AText);
// The question before unsaved changes would be lost ("UnsavedChangesDialog" with the buttons
// btnDiscard, btnSave and btnCancel).
enum class TUnsavedChoice { Discard, Save, Cancel };
TUnsavedChoice AskUnsavedChanges(QWidget* AParent, const QString& AText, const QString& ADiscard,
                                 const QString& ASave);
// True when the user answers yes.
bool AskYesNo(QWidget* AParent, const QString& ACaption, const QString& AText);

}  // namespace tarvox
