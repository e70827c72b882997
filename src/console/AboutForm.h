#pragma once
// The About box: the product, its version and the administration protocol number, and the name of
// the cluster node the console is connected to (no line when the server runs alone).
#include <QDialog>
#include <memory>

namespace Ui {
class TfmInetIdAbout;
}

namespace tarvox {

class TfmInetIdAbout : public QDialog {
  Q_OBJECT
 public:
  static constexpr const char* kVersionText = "2.8.2.0";

  explicit TfmInetIdAbout(QWidget* AParent = nullptr);
  ~TfmInetIdAbout() override;

  // The version line from the label's caption in the current language.
  void AcceptLanguage();
  // The node line: shown with a name, hidden without one.
  void SetNodeName(const QString& AName);

 private:
  std::unique_ptr<Ui::TfmInetIdAbout> FUi;
  QString FVersionCaption;
  QString FNodeName;
};

}  // namespace tarvox
