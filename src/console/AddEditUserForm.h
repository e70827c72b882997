#pragma once
// The user dialog (logon name, active, password, texts, person and contact details) and the
// password dialog it opens. The password is only ever set, never shown: the copy keeps its hash.
#include <QDialog>
#include <memory>

#include "uUserAccess.h"

namespace Ui {
class TfmAddEditUser;
class TfmAddressBookPwd;
}  // namespace Ui

namespace tarvox {

class TfmAddressBookPwd : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kMinPasswordLength = 4;
  explicit TfmAddressBookPwd(QWidget* AOwner);
  ~TfmAddressBookPwd() override;
  QString Password() const;

 private:
  void OnOk();
  std::unique_ptr<Ui::TfmAddressBookPwd> FUi;
};

class TfmAddEditUser : public QDialog {
  Q_OBJECT
 public:
  // ASourceUser nullptr: a new user. Names are checked against AUserAccessContext.
  TfmAddEditUser(QWidget* AOwner, TMyUserAccessUser* ASourceUser,
                 TMyUserAccessContext& AUserAccessContext);
  ~TfmAddEditUser() override;
  TMyUserAccessUser& User() { return FUser; }

 private:
  void UpdatePasswordState();
  void OnOk();

  std::unique_ptr<Ui::TfmAddEditUser> FUi;
  TMyUserAccessUser FUser;
  bool FEditMode;
  TMyUserAccessContext& FUserAccessContext;
};

}  // namespace tarvox
