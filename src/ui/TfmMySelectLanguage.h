#pragma once
// The language picker: the languages of the program's folder (file names without extension,
// sorted), OK and Cancel; a double click confirms.
#include <QDialog>
#include <memory>

namespace Ui {
class TfmMySelectLanguage;
}

namespace tarvox {

class TfmMySelectLanguage : public QDialog {
  Q_OBJECT
 public:
  // ASelectLanguage is preselected (empty: the system's language; not listed: the first entry).
  // AFileMask defaults to "*.lng"; the programs pass "*.ls".
  TfmMySelectLanguage(QWidget* AOwner, const QString& ASelectLanguage,
                      const QString& AFileMask = QString());
  ~TfmMySelectLanguage() override;

  // The chosen language's name; empty when nothing is selected.
  QString SelectedLanguage() const;

 private:
  std::unique_ptr<Ui::TfmMySelectLanguage> FUi;
};

}  // namespace tarvox
