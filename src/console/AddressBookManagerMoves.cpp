// The address-book manager's moves by the rules of the model library (drops on the tree's and the
// list's models and Paste all come here), and the list's Enter key.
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
  return QMainWindow::eventFilter(AWatched, AEvent);
}

}  // namespace tarvox
