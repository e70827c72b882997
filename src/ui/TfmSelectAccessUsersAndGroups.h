#pragma once
// The principal picker: the users and/or groups of a users context (groups first, then users, each
// by name); "Select" or a double click copies the chosen ones into ResultContext().
#include <QDialog>
#include <memory>

#include "uUserAccess.h"

namespace Ui {
class TfmSelectAccessUsersAndGroups;
}

namespace tarvox {

class TfmSelectAccessUsersAndGroups : public QDialog {
  Q_OBJECT
 public:
  TfmSelectAccessUsersAndGroups(QWidget* AOwner, TMyUserAccessContext& AUserAccessContext,
                                bool AMultiple, bool AUsers, bool AGroups);
  ~TfmSelectAccessUsersAndGroups() override;

  // Copies of the chosen users and groups after OK.
  TMyUserAccessContext& ResultContext() { return FResultContext; }
  void AcceptLanguage();

 private:
  void FillList();
  void OnSelect();

  std::unique_ptr<Ui::TfmSelectAccessUsersAndGroups> FUi;
  TMyUserAccessContext FUserAccessContext;  // a private copy of the caller's
  TMyUserAccessContext FResultContext;
  bool FMultiple;
  bool FShowUsers;
  bool FShowGroups;
};

}  // namespace tarvox
