#pragma once
// The proxy of an address-book connection entry: type, server, port and authorisation. Works on
// a copy of the record; OK writes the controls into the copy.
#include <QDialog>
#include <memory>

#include "uClientSettings.h"

namespace Ui {
class TfmProxySettings;
}

namespace tarvox {

class TfmProxySettings : public QDialog {
  Q_OBJECT
 public:
  TfmProxySettings(QWidget* AParent, TMyProxySettings& AProxySettings);
  ~TfmProxySettings() override;

  TMyProxySettings& ProxySettings() { return FProxySettings; }
  Ui::TfmProxySettings& Form() { return *FUi; }

  // "Use system proxy settings": the desktop's proxy, as ImportProxyList does with its list text.
  void ImportSystemProxy();
  // Checks "Use proxy server" and fills server and port when AList names a proxy; without one it
  // says so and changes nothing.
  void ImportProxyList(const std::optional<QString>& AList);

 private:
  void UpdateEnabled();
  void TypeChanged(int AIndex);
  void StoreControls();

  std::unique_ptr<Ui::TfmProxySettings> FUi;
  TMyProxySettings FProxySettings;
};

}  // namespace tarvox
