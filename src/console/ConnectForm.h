#pragma once
// The connect dialog: the local socket or a TCP server with port, IPv6 and password. A window of
// its own (no owner), so it can be used while the main window is hidden in the tray.
#include <QDialog>
#include <memory>

namespace Ui {
class TfmConnect;
}

namespace tarvox {

class TInetIdClientSettings;

class TfmConnect : public QDialog {
  Q_OBJECT
 public:
  TfmConnect();
  ~TfmConnect() override;

  // The controls from the settings' last connection, and back.
  void Fill(const TInetIdClientSettings& ASettings);
  void Store(TInetIdClientSettings& ASettings) const;

  Ui::TfmConnect& Form() { return *FUi; }

 private:
  void UpdateEnabled();

  std::unique_ptr<Ui::TfmConnect> FUi;
};

}  // namespace tarvox
