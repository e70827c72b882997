#pragma once
// The permission editor: the access list of one secured object, edited as a private copy. Each
// right of the object's access map is a row with Allow and Deny boxes for the selected entry;
// entries copied from a parent are shown with the path of the ancestor that owns them and cannot
// be changed here. The caller takes ObjectACL() and InheritanceAction() after OK.
#include <QDialog>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "uAccessMaps.h"
#include "uUserAccess.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace Ui {
class TfmAccessPage;
}

namespace tarvox {

class TfmAccessPage : public QDialog {
  Q_OBJECT
 public:
  // Bits of InheritanceAction().
  enum : int {
    kInheritanceSwitchedOn = 1,    // take the parent's inheritable entries again
    kReplaceChildPermissions = 2,  // replace the inherited entries of everything beneath
  };
  // The question that switches inheritance off stays readable without growing wider than this.
  static constexpr int kQuestionMaxWidth = 560;
  // Answers of the question that switches inheritance off.
  enum class TInheritanceOff { KeepAsOwn, RemoveInherited, Cancel };

  // AObject, AAccessMap and AUserAccessContext must outlive the window; AObject is not changed.
  TfmAccessPage(QWidget* AOwner, IMySecurityInfo& AObject, const TMyAccessMap& AAccessMap,
                TMyUserAccessContext& AUserAccessContext);
  ~TfmAccessPage() override;

  TMyACL& ObjectACL() { return FObjectACL; }
  int InheritanceAction() const { return FInheritanceAction; }
  // The window's texts in the current language.
  void AcceptLanguage();

  // The entry shown in the rows (nullptr when none is selected).
  TMyACE* SelectedAce();
  // Selects the entry with this ID (the line stays selected across rebuilds).
  void SelectAce(const std::string& AAceId);

 private:
  class TCheckListItem;

  void BuildCheckList();
  void FillAceList();
  void UpdateCheckList();
  void UpdateButtons();
  void OnRowChanged(const TCheckListItem& ARow);
  void OnAdd();
  void OnRemove();
  void OnInheritance();
  void OnAppliesTo(int AIndex);
  // Over the second column of the selected line; hidden for inherited entries and lines out of
  // view.
  void PlaceAppliesTo();
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  void OnOk();
  TInheritanceOff AskInheritanceOff();
  // The line text of an entry: its principal's name (or the SID) and, for an inherited entry,
  // the path of the ancestor that owns it.
  QString AceCaption(const TMyACE& AAce);
  QString InheritedFromPath(const TMyACE& AAce);

  std::unique_ptr<Ui::TfmAccessPage> FUi;
  QComboBox* FAppliesTo = nullptr;
  std::vector<std::unique_ptr<TCheckListItem>> FCheckList;
  IMySecurityInfo& FObject;
  TMyACL FObjectACL;
  const TMyAccessMap& FAccessMapItems;
  TMyUserAccessContext& FUserAccessContext;
  bool FAllowInheritanceChanging;
  bool FAllowReplacePermissionsForChildObjects;
  std::string FSelectedAceId;
  int FInheritanceAction = 0;
  bool FFilling = false;
};

}  // namespace tarvox
