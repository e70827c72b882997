#pragma once
// Window texts from a language file. The section named by a window's class (TfmMain, ...) holds
// lines "path=value": the path is object names joined by "." and ends with a Qt property name,
// e.g. "actExit.text=Exit" or "lvActive.columns=#\n;ID\n;IP". Each part but the last is looked up
// from the object reached so far: a child object of that name, then a property of that name
// holding an object, then (on widgets) any child widget of that name. Paths that name nothing are
// skipped; a value that does not fit its property is reported (an error box by default).
#include <QString>
#include <functional>

class QWidget;

namespace tarvox {

// Translates one window, or every open top-level window when AForm is null, from AFileName.
void TranslateComponents(QWidget* AForm, const QString& AFileName);

// What each of the product's forms does once its components exist: takes the object name its
// language-file section and tests know it by, the product's icon, and the current language's texts.
void PrepareForm(QWidget* AForm, const QString& AObjectName);

// The section of a window: its class name without namespace.
QString TranslationSectionName(const QWidget* AForm);

// Where translation problems go. OnError gets the whole error text (default: a modal box
// "Error"); OnSkipped, when set, gets the lines whose path named nothing.
struct TTranslationReport {
  std::function<void(const QString& AText)> OnError;
  std::function<void(const QString& ASection, const QString& ALine)> OnSkipped;
};
// Replaces the report handlers; returns the previous ones.
TTranslationReport SetTranslationReport(TTranslationReport AReport);

}  // namespace tarvox
