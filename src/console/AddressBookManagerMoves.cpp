// The address-book manager's moves: drag and drop onto a book or folder (cut and paste go
// through Move as well), by the rules of the model library.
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

bool TfmAddressBookManager::Move(const TRef& AWhat, const TRef& ATarget) {
  if ((AWhat.Kind != TKind::Folder && AWhat.Kind != TKind::Connection) ||
      (ATarget.Kind != TKind::Book && ATarget.Kind != TKind::Folder) ||
      AWhat.BookId != ATarget.BookId)
    return false;
  TMyABEntity* owner = Book(AWhat);
  if (owner == nullptr) return false;
  const std::string newParent = ATarget.Kind == TKind::Folder ? ATarget.ID : std::string();
  switch (MoveEntry(*owner, AWhat.ID, AWhat.Kind == TKind::Folder, newParent)) {
    case TMoveResult::Moved:
      SetModified();
      SyncTree();
      return true;
    case TMoveResult::IntoItself:
      ShowWarningBox(this, LangText("warning"), LangText("adm_ab_manager_move_into_itself"));
      return false;
    default:
      return false;
  }
}

bool TfmAddressBookManager::eventFilter(QObject* AWatched, QEvent* AEvent) {
  Ui::TfmAddressBookManager& u = *FUi;
  // Enter opens the selected entry; while renaming, the editor's Enter only ends the edit (the
  // line edit passes the key on to the list after it queued the commit).
  if (AWatched == u.lvItems && AEvent->type() == QEvent::KeyPress &&
      u.lvItems->indexWidget(u.lvItems->currentIndex()) == nullptr) {
    const auto* key = static_cast<QKeyEvent*>(AEvent);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        key->modifiers() == Qt::NoModifier) {
      Execute();
      return true;
    }
  }
  const bool onTree = AWatched == u.tvStruct->viewport();
  const bool onList = AWatched == u.lvItems->viewport();
  if ((onTree || onList) &&
      (AEvent->type() == QEvent::DragEnter || AEvent->type() == QEvent::DragMove ||
       AEvent->type() == QEvent::Drop)) {
    auto* drop = static_cast<QDropEvent*>(AEvent);
    QTreeWidget* view = onTree ? static_cast<QTreeWidget*>(u.tvStruct) : u.lvItems;
    auto* source = qobject_cast<QTreeWidget*>(drop->source());
    const QList<QTreeWidgetItem*> dragged =
        source != nullptr ? source->selectedItems() : QList<QTreeWidgetItem*>();
    if (source == u.tvStruct && dragged.isEmpty() && source->currentItem() != nullptr)
      const_cast<QList<QTreeWidgetItem*>&>(dragged).append(source->currentItem());
    QTreeWidgetItem* target = view->itemAt(drop->position().toPoint());
    std::optional<TRef> targetRef;
    if (target != nullptr) targetRef = RefOf(*target);
    if (onList && targetRef && targetRef->Kind == TKind::Up) {
      QTreeWidgetItem* current = u.tvStruct->currentItem();
      targetRef =
          current && current->parent() ? std::optional(RefOf(*current->parent())) : std::nullopt;
    }
    if (onList && !targetRef) targetRef = TreeRef();
    const bool fits =
        targetRef && !dragged.isEmpty() &&
        std::all_of(dragged.begin(), dragged.end(), [&](QTreeWidgetItem* AItem) {
          const TRef what = RefOf(*AItem);
          return (what.Kind == TKind::Folder || what.Kind == TKind::Connection) &&
                 (targetRef->Kind == TKind::Book || targetRef->Kind == TKind::Folder) &&
                 what.BookId == targetRef->BookId;
        });
    if (!fits) {
      drop->ignore();
      return true;
    }
    drop->setDropAction(Qt::MoveAction);
    drop->accept();
    if (AEvent->type() == QEvent::Drop) {
      std::vector<TRef> moving;
      for (QTreeWidgetItem* item : dragged) moving.push_back(RefOf(*item));
      for (const TRef& what : moving) Move(what, *targetRef);
    }
    return true;
  }
  return QMainWindow::eventFilter(AWatched, AEvent);
}

}  // namespace tarvox
