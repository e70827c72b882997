#pragma once
// The user-group dialog: name, active, texts, and the member users (picked from the users of the
// context; a user is a member at most once).
#include <QDialog>
#include <memory>

#include "uUserAccess.h"

namespace Ui {
class TfmAddEditUserGroup;
}

namespace tarvox {

class TfmAddEditUserGroup : public QDialog {
  Q_OBJECT
 public:
  // ASourceAccessGroup nullptr: a new group.
  TfmAddEditUserGroup(QWidget* AOwner, TMyUserAccessGroup* ASourceAccessGroup,
                      TMyUserAccessContext& AUserAccessContext);
  ~TfmAddEditUserGroup() override;
  TMyUserAccessGroup& AccessGroup() { return FAccessGroup; }

 private:
  void FillMembers();
  void AddMembers();
  void RemoveMember();
  void OnOk();

  std::unique_ptr<Ui::TfmAddEditUserGroup> FUi;
  TMyUserAccessGroup FAccessGroup;
  bool FEditMode;
  TMyUserAccessContext& FUserAccessContext;
};

}  // namespace tarvox
