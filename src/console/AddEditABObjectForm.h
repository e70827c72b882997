#pragma once
// The address-book and folder dialogs: a name and "Security...", on a private copy of the object
// that the caller reads back after OK. Both windows share one form; each has its own texts.
#include <QDialog>
#include <memory>

#include "uAccessMaps.h"
#include "uAddressBookCommon.h"

namespace Ui {
class TfmAddEditABObject;
}

namespace tarvox {

// Opens the permission editor on AObject; on OK its list becomes the object's and
// AInheritanceAction takes the editor's answer. True on OK.
bool EditPermissions(QWidget* AParent, IMySecurityInfo& AObject, const TMyAccessMap& AAccessMap,
                     TMyUserAccessContext& AUserAccessContext, int& AInheritanceAction);

class TfmAddEditABObject : public QDialog {
  Q_OBJECT
 public:
  ~TfmAddEditABObject() override;
  int InheritanceAction() const { return FInheritanceAction; }
  bool EditMode() const { return FEditMode; }

 protected:
  // ASecurity may be hidden (a new folder takes its list from its parent).
  TfmAddEditABObject(QWidget* AOwner, bool AEditMode, bool AShowSecurity,
                     TMyUserAccessContext& AUserAccessContext);
  // The caption, the name edit's text and the window title from the object.
  void Start(const std::string& ACaption, const QString& ANewTitle, const QString& AEditTitle);
  virtual IMySecurityInfo& Secured() = 0;
  virtual const TMyAccessMap& AccessMap() const = 0;
  virtual void StoreCaption(const std::string& ACaption) = 0;

 private:
  std::unique_ptr<Ui::TfmAddEditABObject> FUi;
  bool FEditMode;
  TMyUserAccessContext& FUserAccessContext;
  int FInheritanceAction = 0;
};

class TfmAddEditAddressBook : public TfmAddEditABObject {
  Q_OBJECT
 public:
  // ASourceAddressBook nullptr: a new book.
  TfmAddEditAddressBook(QWidget* AOwner, TMyABEntity* ASourceAddressBook,
                        TMyUserAccessContext& AUserAccessContext);
  TMyABEntity& AddressBook() { return FAddressBook; }

 private:
  IMySecurityInfo& Secured() override { return FAddressBook; }
  const TMyAccessMap& AccessMap() const override { return TMyAccessMaps::AddressBookMap(); }
  void StoreCaption(const std::string& ACaption) override { FAddressBook.Caption = ACaption; }
  TMyABEntity FAddressBook;
};

class TfmAddEditABGroup : public TfmAddEditABObject {
  Q_OBJECT
 public:
  // ASourceGroup nullptr: a new folder.
  TfmAddEditABGroup(QWidget* AOwner, TMyABGroupEntity* ASourceGroup,
                    TMyUserAccessContext& AUserAccessContext);
  TMyABGroupEntity& Group() { return FGroup; }

 private:
  IMySecurityInfo& Secured() override { return FGroup; }
  const TMyAccessMap& AccessMap() const override { return TMyAccessMaps::AddressBookGroupMap(); }
  void StoreCaption(const std::string& ACaption) override { FGroup.Caption = ACaption; }
  TMyABGroupEntity FGroup;
};

}  // namespace tarvox
