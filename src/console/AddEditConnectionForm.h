#pragma once
// The connection dialog: name and permissions, how the host is reached (directly or by its
// Internet-ID through an ID server), network options with the proxy, and the host's passwords.
// Works on a private copy; the ID-server and proxy choices reach the copy only on OK. A stored
// password is shown only when it is marked as saved.
#include <QDialog>
#include <memory>

#include "uAddressBookCommon.h"
#include "uClientSettings.h"

namespace Ui {
class TfmAddEditConnection;
}

namespace tarvox {

class TfmAddEditConnection : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kDefaultPort = 5650;

  // ASourceConnection nullptr: a new connection (its permissions come from its parent, so
  // "Security..." is hidden); AUserAccessContext nullptr hides "Security..." too.
  TfmAddEditConnection(QWidget* AOwner, TMyABConnectionEntity* ASourceConnection,
                       TMyUserAccessContext* AUserAccessContext);
  ~TfmAddEditConnection() override;

  TMyABConnectionEntity& Connection() { return FConnection; }
  int InheritanceAction() const { return FInheritanceAction; }
  // The auto-import template may have no name (its caption is only a prefix).
  void SetAllowEmptyCaption(bool AAllow);

 private:
  void LoadControls();
  void StoreControls();
  void UpdateEnabled();
  void UpdateServerLabel();
  void UpdateProxyLabel();
  void ChangeServer();
  void ChangeProxy();

  std::unique_ptr<Ui::TfmAddEditConnection> FUi;
  TMyABConnectionEntity FConnection;
  bool FEditMode;
  bool FAllowEmptyCaption = false;
  TMyUserAccessContext* FUserAccessContext;
  TMyProxySettings FProxySettings;
  bool FProxyChanged = false;
  int FInheritanceAction = 0;
  // The ID server chosen in this dialog, stored on OK.
  bool FUseCustomServer = false;
  std::string FCustomServerAddress;
  std::int32_t FCustomServerPort = 0;
  bool FUseInetIdIPv6 = false;
  bool FInetIdUsePin = false;
  std::string FInetIdPin;
};

}  // namespace tarvox
