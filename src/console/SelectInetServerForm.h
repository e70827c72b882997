#pragma once
// The ID server of an address-book connection entry: the default server or a custom one with
// port, IPv6 and an optional PIN. The caller fills the controls and reads them after OK.
#include <QDialog>
#include <memory>

namespace Ui {
class TfmSelectInetServer;
}

namespace tarvox {

class TfmSelectInetServer : public QDialog {
  Q_OBJECT
 public:
  explicit TfmSelectInetServer(QWidget* AParent = nullptr);
  ~TfmSelectInetServer() override;

  Ui::TfmSelectInetServer& Form() { return *FUi; }
  // Applies the enabling rules after the caller changed the controls.
  void UpdateEnabled();

 private:
  std::unique_ptr<Ui::TfmSelectInetServer> FUi;
};

}  // namespace tarvox
