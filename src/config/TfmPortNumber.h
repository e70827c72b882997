#pragma once
// The port number prompt of the port list: one number from 1 to 65535 and OK. Closing it any
// other way counts as cancel.
#include <QDialog>
#include <memory>

namespace Ui {
class TfmPortNumber;
}

namespace tarvox {

class TfmPortNumber : public QDialog {
  Q_OBJECT
 public:
  TfmPortNumber(QWidget* AOwner, int APort);
  ~TfmPortNumber() override;
  int Port() const;
  Ui::TfmPortNumber& Form() { return *FUi; }

 private:
  std::unique_ptr<Ui::TfmPortNumber> FUi;
};

}  // namespace tarvox
