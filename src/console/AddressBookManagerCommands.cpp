// The address-book manager's commands: new, edit, delete and rename of books, folders,
// connections, users and user groups, and auto-import.
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCollator>
#include <QDesktopServices>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <type_traits>
#include <utility>

#include "AddEditABObjectForm.h"
#include "AddEditConnectionForm.h"
#include "AddEditUserForm.h"
#include "AddEditUserGroupForm.h"
#include "AddressBookManagerForm.h"
#include "AddressBookManagerItems.h"
#include "AutoImportForm.h"
#include "LangReader.h"
#include "TfmAccessPage.h"
#include "ZelmLanguageSetup.h"
#include "uAddressBookRules.h"
#include "uConsoleDesktopSettings.h"
#include "uHashAndBase64.h"
#include "uMessageBoxes.h"
#include "uPrincipalIcons.h"
#include "uProductPicture.h"
#include "uQXSProtocol.h"
#include "uTranslateComponents.h"
#include "ui_AddressBookManagerForm.h"

namespace tarvox {

using namespace abmanager;

namespace {

// The permission editor's answer bits as the model's rules read them.
TInheritanceEdit EditOf(int AInheritanceAction, bool AAclChanged) {
  return {(AInheritanceAction & TfmAccessPage::kInheritanceSwitchedOn) != 0,
          (AInheritanceAction & TfmAccessPage::kReplaceChildPermissions) != 0, AAclChanged};
}

}  // namespace

// ---- Commands ----

void TfmAddressBookManager::NewBook() {
  TfmAddEditAddressBook dialog(this, nullptr, FABContext.UserAccessContext);
  if (dialog.exec() == QDialog::Accepted) {
    auto book = std::make_unique<TMyABEntity>();
    book->Assign(dialog.AddressBook());
    const TRef ref{TKind::Book, book->ID, {}};
    if (FABContext.ABListContext.AddAddressBook(book)) {
      SetModified();
      SyncTree();
      SelectInTree(ref);
    }
  }
  RunAfterDialog();
}

void TfmAddressBookManager::EditBook(const std::optional<TRef>& ARef) {
  TMyABEntity* source = ARef ? Book(*ARef) : nullptr;
  if (source != nullptr) {
    TfmAddEditAddressBook dialog(this, source, FABContext.UserAccessContext);
    if (dialog.exec() == QDialog::Accepted && (source = Book(*ARef)) != nullptr) {
      const bool aclChanged = !source->ACL.IsSameAs(dialog.AddressBook().ACL);
      if (!source->IsSameAs(dialog.AddressBook())) SetModified();
      // The dialog's copy holds the book's entries as they were when it opened.
      source->Caption = dialog.AddressBook().Caption;
      source->ACL.Assign(dialog.AddressBook().ACL);
      if (ApplyInheritanceEdit(*source, EditOf(dialog.InheritanceAction(), aclChanged)))
        SetModified();
      SyncTree();
    }
  }
  RunAfterDialog();
}

std::optional<TRef> TfmAddressBookManager::EntryPlace() const {
  std::optional<TRef> place = TreeRef();
  if (!place || (place->Kind != TKind::Book && place->Kind != TKind::Folder)) return std::nullopt;
  return place;
}

template <typename TEntry>
void TfmAddressBookManager::PlaceNewEntry(const TRef& APlace, TEntry& ADialogCopy) {
  TMyABEntity* owner = Book(APlace);
  if (owner == nullptr) return;  // the book went while the dialog was open
  auto entry = std::make_unique<TEntry>();
  entry->Assign(ADialogCopy);
  entry->ABID = owner->ID;
  entry->ParentID = APlace.Kind == TKind::Folder ? APlace.ID : std::string();
  InheritForNewEntry(*owner, *entry);
  constexpr bool isFolder = std::is_same_v<TEntry, TMyABGroupEntity>;
  const TRef ref{isFolder ? TKind::Folder : TKind::Connection, owner->ID, entry->ID};
  bool added = false;
  if constexpr (isFolder)
    added = owner->AddGroup(entry);
  else
    added = owner->AddConnection(entry);
  if (!added) return;
  SetModified();
  SyncTree();
  SelectInList(ref);
}

void TfmAddressBookManager::NewFolder() {
  const std::optional<TRef> place = EntryPlace();
  if (!place) return;
  TfmAddEditABGroup dialog(this, nullptr, FABContext.UserAccessContext);
  if (dialog.exec() == QDialog::Accepted) PlaceNewEntry(*place, dialog.Group());
  RunAfterDialog();
}

void TfmAddressBookManager::EditFolder(const std::optional<TRef>& ARef) {
  TMyABGroupEntity* source = ARef ? Folder(*ARef) : nullptr;
  if (source != nullptr) {
    TfmAddEditABGroup dialog(this, source, FABContext.UserAccessContext);
    if (dialog.exec() == QDialog::Accepted && (source = Folder(*ARef)) != nullptr) {
      const bool aclChanged = !source->ACL.IsSameAs(dialog.Group().ACL);
      if (!source->IsSameAs(dialog.Group())) SetModified();
      source->Assign(dialog.Group());
      if (ApplyInheritanceEdit(*Book(*ARef), *source,
                               EditOf(dialog.InheritanceAction(), aclChanged)))
        SetModified();
      SyncTree();
      SelectInList(*ARef);
    }
  }
  RunAfterDialog();
}

void TfmAddressBookManager::NewConnection() {
  const std::optional<TRef> place = EntryPlace();
  if (!place) return;
  TfmAddEditConnection dialog(this, nullptr, &FABContext.UserAccessContext);
  if (dialog.exec() == QDialog::Accepted) PlaceNewEntry(*place, dialog.Connection());
  RunAfterDialog();
}

void TfmAddressBookManager::EditConnection(const std::optional<TRef>& ARef) {
  TMyABConnectionEntity* source = ARef ? Connection(*ARef) : nullptr;
  if (source != nullptr) {
    TfmAddEditConnection dialog(this, source, &FABContext.UserAccessContext);
    if (dialog.exec() == QDialog::Accepted && (source = Connection(*ARef)) != nullptr) {
      if (!source->IsSameAs(dialog.Connection())) SetModified();
      source->Assign(dialog.Connection());
      if (ApplyInheritanceEdit(*Book(*ARef), *source, EditOf(dialog.InheritanceAction(), false)))
        SetModified();
      SyncList();
      SelectInList(*ARef);
    }
  }
  RunAfterDialog();
}

// Users and user groups are made and edited the same way; these say which is which.
struct TfmAddressBookManager::TUserTraits {
  using TDialog = TfmAddEditUser;
  using TObject = TMyUserAccessUser;
  static constexpr TKind kKind = TKind::User;
  static constexpr TKind kRoot = TKind::Users;
  static TObject& Edited(TDialog& ADialog) { return ADialog.User(); }
  static TObject* Get(TMyUserAccessContext& AUsers, const std::string& AID) {
    return AUsers.GetUserById(AID);
  }
  static bool Add(TMyUserAccessContext& AUsers, std::unique_ptr<TObject>& AObject) {
    return AUsers.AddUser(AObject);
  }
};

struct TfmAddressBookManager::TUserGroupTraits {
  using TDialog = TfmAddEditUserGroup;
  using TObject = TMyUserAccessGroup;
  static constexpr TKind kKind = TKind::UserGroup;
  static constexpr TKind kRoot = TKind::Groups;
  static TObject& Edited(TDialog& ADialog) { return ADialog.AccessGroup(); }
  static TObject* Get(TMyUserAccessContext& AUsers, const std::string& AID) {
    return AUsers.GetGroupById(AID);
  }
  static bool Add(TMyUserAccessContext& AUsers, std::unique_ptr<TObject>& AObject) {
    return AUsers.AddGroup(AObject);
  }
};

template <typename TTraits>
void TfmAddressBookManager::NewPrincipal() {
  TMyUserAccessContext& users = FABContext.UserAccessContext;
  typename TTraits::TDialog dialog(this, nullptr, users);
  if (dialog.exec() == QDialog::Accepted) {
    auto object = std::make_unique<typename TTraits::TObject>();
    object->Assign(TTraits::Edited(dialog));
    const TRef ref{TTraits::kKind, {}, object->ID};
    if (TTraits::Add(users, object)) {
      SetModified();
      SelectInTree({TTraits::kRoot, {}, {}});
      SyncList();
      SelectInList(ref);
    }
  }
  RunAfterDialog();
}

template <typename TTraits>
void TfmAddressBookManager::EditPrincipal(const std::optional<TRef>& ARef) {
  TMyUserAccessContext& users = FABContext.UserAccessContext;
  typename TTraits::TObject* source = ARef ? TTraits::Get(users, ARef->ID) : nullptr;
  if (source != nullptr) {
    typename TTraits::TDialog dialog(this, source, users);
    if (dialog.exec() == QDialog::Accepted && (source = TTraits::Get(users, ARef->ID)) != nullptr) {
      if (!source->IsSameAs(TTraits::Edited(dialog))) SetModified();
      source->Assign(TTraits::Edited(dialog));
      SyncList();
      SelectInList(*ARef);
    }
  }
  RunAfterDialog();
}

void TfmAddressBookManager::NewUser() { NewPrincipal<TUserTraits>(); }
void TfmAddressBookManager::EditUser(const std::optional<TRef>& ARef) {
  EditPrincipal<TUserTraits>(ARef);
}
void TfmAddressBookManager::NewUserGroup() { NewPrincipal<TUserGroupTraits>(); }
void TfmAddressBookManager::EditUserGroup(const std::optional<TRef>& ARef) {
  EditPrincipal<TUserGroupTraits>(ARef);
}

void TfmAddressBookManager::Delete(const std::optional<TRef>& ARef) {
  if (!ARef) return;
  const QString name = NameOf(*ARef);
  if (name.isNull()) return;  // not an object, or not linked to a book
  const bool yes =
      AskYesNo(this, LangText("question"), LangText("adm_delete_ab_request").arg(name));
  bool deleted = false;
  switch (yes ? ARef->Kind : TKind::Up) {
    case TKind::Book:
      deleted = FABContext.ABListContext.DeleteAddressBook(ARef->BookId);
      break;
    case TKind::Folder:
      if (TMyABEntity* owner = Book(*ARef)) deleted = owner->DeleteGroup(ARef->ID, true);
      break;
    case TKind::Connection:
      if (TMyABEntity* owner = Book(*ARef)) deleted = owner->DeleteConnection(ARef->ID);
      break;
    case TKind::User:
      deleted = FABContext.UserAccessContext.DeleteUser(ARef->ID);
      break;
    case TKind::UserGroup:
      deleted = FABContext.UserAccessContext.DeleteGroup(ARef->ID);
      break;
    default:
      break;
  }
  if (deleted) {
    SetModified();
    SyncTree();
  }
  // A notice that came while the question was open: acted on now, unless the copy changed.
  RunAfterDialog();
}

bool TfmAddressBookManager::Rename(const TRef& ARef, const QString& AName) {
  const QString old = NameOf(ARef);
  const QString name = AName.trimmed();
  if (old.isNull() || name == old || name.isEmpty()) return false;
  TMyUserAccessContext& users = FABContext.UserAccessContext;
  const std::string text = name.toStdString();
  if (ARef.Kind == TKind::User || ARef.Kind == TKind::UserGroup) {
    const bool isUser = ARef.Kind == TKind::User;
    const TMyUserAccessPrincipal* other =
        isUser ? static_cast<TMyUserAccessPrincipal*>(users.GetUserByName(text))
               : users.GetGroupByName(text);
    if (other != nullptr && !TMyTextCompare::SameText(other->ID, ARef.ID)) {
      ShowWarningBox(this, LangText("warning"),
                     (isUser ? LangText("fm_add_edit_user_already_exists")
                             : LangText("fm_add_edit_ab_user_group_already_exists"))
                         .arg(name));
      return false;
    }
  }
  switch (ARef.Kind) {
    case TKind::Book:
      Book(ARef)->Caption = text;
      break;
    case TKind::Folder:
      Folder(ARef)->Caption = text;
      break;
    case TKind::Connection:
      Connection(ARef)->Caption = text;
      break;
    case TKind::User:
      users.GetUserById(ARef.ID)->Name = text;
      break;
    case TKind::UserGroup:
      users.GetGroupById(ARef.ID)->Name = text;
      break;
    default:
      return false;
  }
  SetModified();
  return true;
}

void TfmAddressBookManager::Execute() {
  const std::optional<TRef> ref = ListRef();
  if (!ref) return;
  switch (ref->Kind) {
    case TKind::Up:
      if (const QModelIndex up = FUi->tvStruct->currentIndex().parent(); up.isValid())
        FUi->tvStruct->setCurrentIndex(up);
      break;
    case TKind::Book:
    case TKind::Folder:
      SelectInTree(*ref);
      FUi->tvStruct->expand(FUi->tvStruct->currentIndex());
      break;
    default:
      Edit(ref);
      break;
  }
}

void TfmAddressBookManager::Edit(const std::optional<TRef>& ARef) {
  if (!ARef) return;
  switch (ARef->Kind) {
    case TKind::Book:
      EditBook(ARef);
      break;
    case TKind::Folder:
      EditFolder(ARef);
      break;
    case TKind::Connection:
      EditConnection(ARef);
      break;
    case TKind::User:
      EditUser(ARef);
      break;
    case TKind::UserGroup:
      EditUserGroup(ARef);
      break;
    default:
      break;
  }
}

void TfmAddressBookManager::CopyInternetId() {
  const std::optional<TRef> ref = ListRef();
  if (!ref || ref->Kind != TKind::Connection) return;
  if (const TMyABConnectionEntity* entry = Connection(*ref); entry != nullptr)
    QApplication::clipboard()->setText(Q(entry->PeerId));
}

void TfmAddressBookManager::AutoImport() {
  TAutoImport values;
  if (!FAutoImport || !FAutoImport(values)) return;
  if (FModified) {
    ShowWarningBox(this, LangText("warning"), LangText("adm_ab_manager_apply_changes_first"));
    return;
  }
  const bool wasOn = !values.ABId.empty();
  TfmAutoImport dialog(this, FABContext.ABListContext, wasOn, values.ABId, values.ABGroupId,
                       values.DefaultConnection);
  if (dialog.exec() == QDialog::Accepted) {
    TQvexMessage message;
    message.StringParam = dialog.AutoImportUse() ? dialog.AutoImportABId() : std::string();
    message.StringParam2 = dialog.AutoImportUse() ? dialog.AutoImportABGroupId() : std::string();
    message.Data = TMyHashUtils::Base64ToData(dialog.AutoImportDefaultConnection());
    FSend(AdminSetAutoImport, message.Serialize());
    // Hosts already registered pass through auto-import only when they register again.
    if (!wasOn && dialog.AutoImportUse()) FSend(AdminCloseIdle, {});
  }
  RunAfterDialog();
}

// Drag and drop of folders and connections onto a book or folder, and in-place renaming.

}  // namespace tarvox
