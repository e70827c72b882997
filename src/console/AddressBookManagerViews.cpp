// The address-book manager's tree and list: filling them from the copy, what is selected, the
// menus, and the objects of the copy that references name.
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
#include "uAddressBookListModel.h"
#include "uAddressBookRules.h"
#include "uAddressBookTreeModel.h"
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

// ---- Tree and list ----

namespace {

// Every index of a model below AParent, depth first.
void ForEachIndex(const QAbstractItemModel& AModel, const QModelIndex& AParent,
                  const std::function<void(const QModelIndex&)>& AVisit) {
  for (int row = 0; row < AModel.rowCount(AParent); ++row) {
    const QModelIndex index = AModel.index(row, 0, AParent);
    AVisit(index);
    ForEachIndex(AModel, index, AVisit);
  }
}

}  // namespace

void TfmAddressBookManager::SyncTree() {
  QTreeView& tree = *FUi->tvStruct;
  FTreeUpdating = true;
  {
    const TUpdatingFlag guard(FListUpdating);
    const std::optional<TRef> selected = TreeRef();
    // Remember which nodes were open, by reference.
    std::vector<TRef> expanded;
    ForEachIndex(*FTreeModel, {}, [&](const QModelIndex& AIndex) {
      if (tree.isExpanded(AIndex)) expanded.push_back(FTreeModel->RefAt(AIndex));
    });
    FTreeModel->Reload();
    ForEachIndex(*FTreeModel, {}, [&](const QModelIndex& AIndex) {
      const TRef ref = FTreeModel->RefAt(AIndex);
      // The fixed nodes and new nodes open; nodes seen before keep the state the user left them in.
      const QString key =
          QString::number(static_cast<int>(ref.Kind)) + Q(ref.BookId + "/" + ref.ID);
      bool open = !AIndex.parent().isValid() || !FSeenNodes.contains(key);
      FSeenNodes.insert(key);
      for (const TRef& was : expanded) open = open || SameRef(was, ref);
      if (open) tree.expand(AIndex);
    });
    QModelIndex current = selected ? FTreeModel->IndexOf(*selected) : QModelIndex();
    if (!current.isValid()) current = FTreeModel->index(0, 0);
    tree.setCurrentIndex(current);
  }
  FTreeUpdating = false;
  SyncList();
}

void TfmAddressBookManager::SyncList() {
  if (FTreeUpdating) return;
  const std::optional<TRef> selected = ListRef();
  const TUpdatingFlag guard(FListUpdating);
  FListModel->Show(TreeRef());
  if (selected) SelectInList(*selected);
}

std::optional<TRef> TfmAddressBookManager::TreeRef() const {
  const QModelIndex current = FUi->tvStruct->currentIndex();
  if (!current.isValid()) return std::nullopt;
  return FTreeModel->RefAt(current);
}

std::optional<TRef> TfmAddressBookManager::ListRef() const {
  const QModelIndexList selected = FUi->lvItems->selectionModel()->selectedRows();
  if (selected.isEmpty()) return std::nullopt;
  return FListModel->RefAt(selected.front());
}

std::optional<TRef> TfmAddressBookManager::MenuRef(bool* AFromList) const {
  const bool listFocused = FUi->lvItems->hasFocus();
  const std::optional<TRef> inList = ListRef();
  const bool fromList = listFocused && inList.has_value();
  if (AFromList != nullptr) *AFromList = fromList;
  return fromList ? inList : TreeRef();
}

QMenu* TfmAddressBookManager::BuildMenu(QMenu* AMenu) {
  Ui::TfmAddressBookManager& u = *FUi;
  AMenu->clear();
  bool fromList = false;
  const std::optional<TRef> ref = MenuRef(&fromList);
  if (!ref) return AMenu;
  const bool emptyListArea = !fromList && FUi->lvItems->hasFocus();
  const auto add = [AMenu](std::initializer_list<QAction*> AActions) {
    for (QAction* action : AActions)
      if (action == nullptr)
        AMenu->addSeparator();
      else
        AMenu->addAction(action);
  };
  switch (ref->Kind) {
    case TKind::Books:
      add({fromList ? u.actListAddressBookNew : u.actStructAddressBookNew});
      break;
    case TKind::Users:
      add({u.actListUserAdd});
      break;
    case TKind::Groups:
      add({u.actListAccessGroupAdd});
      break;
    case TKind::Book:
      if (fromList)
        add({u.actListAddressBookEdit, u.actListAddressBookDelete});
      else if (emptyListArea)
        add({u.actListConnectionAdd, u.actListGroupAdd, nullptr, u.actPaste});
      else
        add({u.actStructGroupAdd, u.actListConnectionAdd, nullptr, u.actStructAddressBookNew,
             u.actStructAddressBookEdit, u.actStructAddressBookDelete, nullptr, u.actPaste});
      break;
    case TKind::Folder:
      if (fromList)
        add({u.actListGroupEdit, u.actListGroupDelete, nullptr, u.actCut});
      else if (emptyListArea)
        add({u.actListConnectionAdd, u.actListGroupAdd, nullptr, u.actPaste});
      else
        add({u.actStructGroupAdd, u.actStructGroupEdit, u.actStructGroupDelete, nullptr,
             u.actListConnectionAdd, nullptr, u.actCut, u.actPaste});
      break;
    case TKind::Connection:
      add({u.actListConnectionEdit, u.actListConnectionDelete, nullptr, u.actListCopyInternetId,
           u.actCut});
      break;
    case TKind::User:
      add({u.actListUserEdit, u.actListUserDelete});
      break;
    case TKind::UserGroup:
      add({u.actListAccessGroupEdit, u.actListAccessGroupDelete});
      break;
    case TKind::Up:
      break;
  }
  return AMenu;
}

void TfmAddressBookManager::SelectInTree(const TRef& ARef) {
  if (const QModelIndex node = FTreeModel->IndexOf(ARef); node.isValid())
    FUi->tvStruct->setCurrentIndex(node);
}

void TfmAddressBookManager::SelectInList(const TRef& ARef) {
  const QModelIndex row = FListModel->IndexOf(ARef);
  if (!row.isValid()) return;
  FUi->lvItems->selectionModel()->setCurrentIndex(
      row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// ---- Objects of the copy ----

TMyABEntity* TfmAddressBookManager::Book(const TRef& ARef) {
  return FABContext.ABListContext.GetAddressBookById(ARef.BookId);
}

TMyABGroupEntity* TfmAddressBookManager::Folder(const TRef& ARef) {
  TMyABEntity* owner = Book(ARef);
  return owner != nullptr ? owner->GetGroupById(ARef.ID) : nullptr;
}

TMyABConnectionEntity* TfmAddressBookManager::Connection(const TRef& ARef) {
  TMyABEntity* owner = Book(ARef);
  return owner != nullptr ? owner->GetConnectionById(ARef.ID) : nullptr;
}

QString TfmAddressBookManager::NameOf(const TRef& ARef) {
  switch (ARef.Kind) {
    case TKind::Book:
      return Book(ARef) ? Q(Book(ARef)->Caption) : QString();
    case TKind::Folder:
      return Folder(ARef) ? Q(Folder(ARef)->Caption) : QString();
    case TKind::Connection:
      return Connection(ARef) ? Q(Connection(ARef)->Caption) : QString();
    case TKind::User: {
      const TMyUserAccessUser* user = FABContext.UserAccessContext.GetUserById(ARef.ID);
      return user ? Q(user->Name) : QString();
    }
    case TKind::UserGroup: {
      const TMyUserAccessGroup* group = FABContext.UserAccessContext.GetGroupById(ARef.ID);
      return group ? Q(group->Name) : QString();
    }
    default:
      return {};
  }
}

}  // namespace tarvox
