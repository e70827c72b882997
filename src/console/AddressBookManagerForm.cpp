#include "AddressBookManagerForm.h"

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

TfmAddressBookManager::TfmAddressBookManager(TSender ASend, TAutoImportSource AAutoImport,
                                             QWidget* AParent)
    : QMainWindow(AParent),
      FUi(std::make_unique<Ui::TfmAddressBookManager>()),
      FSend(std::move(ASend)),
      FAutoImport(std::move(AAutoImport)) {
  FUi->setupUi(this);
  setObjectName(QStringLiteral("fmAddressBookManager"));
  setWindowIcon(ProductIcon());
  setAttribute(Qt::WA_DeleteOnClose);
  FABContext.SerializeOptions = {false, true};
  FUi->spMain->setStretchFactor(1, 1);
  FUi->spMain->setSizes({240, 520});
  FTreeModel = new TAddressBookTreeModel(FABContext, *style(), this);
  FListModel = new TAddressBookListModel(FABContext, *style(), this);
  const auto rename = [this](const TRef& AWhat, const QString& AName) {
    if (!Rename(AWhat, AName)) return false;
    // Shown afresh once the view has finished with its editor.
    QTimer::singleShot(0, this, [this] { SyncTree(); });
    return true;
  };
  // A drop is acted on after the view has finished its drag.
  const auto move = [this](const std::vector<TRef>& AWhat, const TRef& ATarget) {
    QTimer::singleShot(0, this, [this, AWhat, ATarget] {
      for (const TRef& what : AWhat) Move(what, ATarget);
    });
  };
  FTreeModel->SetRename(rename);
  FTreeModel->SetMove(move);
  FListModel->SetRename(rename);
  FListModel->SetMove(move);
  FUi->tvStruct->setModel(FTreeModel);
  FUi->lvItems->setModel(FListModel);
  FUi->lvItems->header()->resizeSection(0, 200);
  FUi->lvItems->header()->setStretchLastSection(true);
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(FUi->tvStruct),
                                  static_cast<QAbstractItemView*>(FUi->lvItems)}) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->installEventFilter(this);
    view->setDefaultDropAction(Qt::MoveAction);
    view->setDragEnabled(true);
    view->setAcceptDrops(true);
    view->setDropIndicatorShown(true);
  }
  FContextMenu = new QMenu(this);
  FContextMenu->setObjectName(QStringLiteral("pmContext"));
  SetupActions();
  AcceptLanguage();
  connect(&LanguageNotifier(), &TLanguageNotifier::LanguageChanged, this,
          &TfmAddressBookManager::AcceptLanguage);
  SyncTree();
  UpdateState();
  FSend(AdminGetAddressBooks, {});
}

TfmAddressBookManager::~TfmAddressBookManager() {
  // The application's focus moves while the widgets below this window are taken down, when this
  // object is only a QWidget any more: its handler must not run then.
  disconnect(qApp, nullptr, this, nullptr);
}

// Runs at construction and on each language change. The tree is rebuilt because the captions of
// its root nodes come from the language file, and UpdateState follows the translation so that the
// window title gets its "modified" mark back.
void TfmAddressBookManager::AcceptLanguage() {
  TranslateComponents(this, CurrentLanguageFile());
  SyncTree();
  UpdateState();
}

void TfmAddressBookManager::SetupActions() {
  Ui::TfmAddressBookManager& u = *FUi;
  const auto on = [this](QAction* AAction, auto AHandler) {
    connect(AAction, &QAction::triggered, this, AHandler);
  };
  // A command in both menus: the tree's acts on the tree's selection, the list's on the list's.
  using TCommand = void (TfmAddressBookManager::*)(const std::optional<TRef>&);
  const auto onBoth = [this, &on](QAction* ATreeAction, QAction* AListAction, TCommand ACommand) {
    on(ATreeAction, [this, ACommand] { (this->*ACommand)(TreeRef()); });
    on(AListAction, [this, ACommand] { (this->*ACommand)(ListRef()); });
  };
  for (QAction* action : {u.actStructAddressBookNew, u.actListAddressBookNew})
    on(action, [this] { NewBook(); });
  onBoth(u.actStructAddressBookEdit, u.actListAddressBookEdit, &TfmAddressBookManager::EditBook);
  onBoth(u.actStructAddressBookDelete, u.actListAddressBookDelete, &TfmAddressBookManager::Delete);
  for (QAction* action : {u.actStructGroupAdd, u.actListGroupAdd})
    on(action, [this] { NewFolder(); });
  onBoth(u.actStructGroupEdit, u.actListGroupEdit, &TfmAddressBookManager::EditFolder);
  onBoth(u.actStructGroupDelete, u.actListGroupDelete, &TfmAddressBookManager::Delete);
  on(u.actListConnectionAdd, [this] { NewConnection(); });
  on(u.actListConnectionEdit, [this] { EditConnection(ListRef()); });
  on(u.actListConnectionDelete, [this] { Delete(ListRef()); });
  on(u.actListCopyInternetId, [this] { CopyInternetId(); });
  // Moving by command: Cut marks folders and connections, Paste moves them to a book or folder.
  on(u.actCut, [this] {
    FCutRefs.clear();
    bool fromList = false;
    const std::optional<TRef> ref = MenuRef(&fromList);
    if (fromList) {
      for (const QModelIndex& row : FUi->lvItems->selectionModel()->selectedRows())
        FCutRefs.push_back(FListModel->RefAt(row));
    } else if (ref) {
      FCutRefs.push_back(*ref);
    }
    std::erase_if(FCutRefs, [](const TRef& ARef) {
      return ARef.Kind != TKind::Folder && ARef.Kind != TKind::Connection;
    });
    UpdateState();
  });
  on(u.actPaste, [this] {
    const std::optional<TRef> target = TreeRef();
    if (!target) return;
    const std::vector<TRef> moving = std::exchange(FCutRefs, {});
    for (const TRef& what : moving) Move(what, *target);
    UpdateState();
  });
  on(u.actListUserAdd, [this] { NewUser(); });
  on(u.actListUserEdit, [this] { EditUser(ListRef()); });
  on(u.actListUserDelete, [this] { Delete(ListRef()); });
  on(u.actListAccessGroupAdd, [this] { NewUserGroup(); });
  on(u.actListAccessGroupEdit, [this] { EditUserGroup(ListRef()); });
  on(u.actListAccessGroupDelete, [this] { Delete(ListRef()); });
  on(u.actApplyChanges, [this] { Apply(); });
  on(u.actRefresh, [this] { Refresh(); });
  on(u.actClose, [this] { close(); });
  on(u.actExecute, [this] { Execute(); });
  on(u.actAutoImport, [this] { AutoImport(); });
  on(u.actDocumentation, [] {
    if (const QUrl address = HelpAddress(); !address.isEmpty()) QDesktopServices::openUrl(address);
  });
  // The toolbar's four buttons do what fits the selection (UpdateState shows the ones that apply).
  on(u.actToolNew, [this] {
    const auto ref = MenuRef();
    if (!ref) return;
    if (ref->Kind == TKind::Books) NewBook();
    if (ref->Kind == TKind::Users) NewUser();
    if (ref->Kind == TKind::Groups) NewUserGroup();
    if (ref->Kind == TKind::Book || ref->Kind == TKind::Folder) NewConnection();
  });
  on(u.actToolNewFolder, [this] { NewFolder(); });
  on(u.actToolEdit, [this] { Edit(MenuRef()); });
  on(u.actToolDelete, [this] { Delete(MenuRef()); });
  u.actRefresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  u.actApplyChanges->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
  u.actToolNew->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
  u.actToolNewFolder->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
  u.actToolEdit->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  u.actToolDelete->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
  u.tbMain->addAction(u.actApplyChanges);
  u.actRefresh->setShortcut(QKeySequence::Refresh);
  u.actListCopyInternetId->setShortcut(QKeySequence::Copy);
  u.actListCopyInternetId->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  u.lvItems->addAction(u.actListCopyInternetId);
  u.actCut->setShortcut(QKeySequence::Cut);
  u.actPaste->setShortcut(QKeySequence::Paste);
  addAction(u.actCut);
  addAction(u.actPaste);

  connect(u.mnEdit, &QMenu::aboutToShow, this, [this] { BuildMenu(FUi->mnEdit); });
  for (QAbstractItemView* view :
       {static_cast<QAbstractItemView*>(u.tvStruct), static_cast<QAbstractItemView*>(u.lvItems)}) {
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& APos) {
      view->setFocus();
      BuildMenu(FContextMenu)->popup(view->viewport()->mapToGlobal(APos));
    });
  }
  connect(u.tvStruct->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
    if (FTreeUpdating) return;
    SyncList();
    UpdateState();
  });
  connect(u.lvItems->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { UpdateState(); });
  connect(u.lvItems, &QAbstractItemView::doubleClicked, this, [this] { Execute(); });
  u.lvItems->setEditTriggers(QAbstractItemView::EditKeyPressed);
  connect(qApp, &QApplication::focusChanged, this, [this] { UpdateState(); });
}

// ---- Downloads, upload, refresh, close ----

void TfmAddressBookManager::ProcessMessage(std::uint32_t ACode, const std::string& AData) {
  if (ACode == AdminGetAddressBooks) {
    // An answer with a context is loaded whatever the state of the window, even while a dialog is
    // open. That is why the edit commands look their object up again after exec().
    LoadContext(AData);
  } else if (ACode == AdminAddressBooksChanged && !FModified) {
    // A notice is ignored while there are unapplied changes, since reloading would overwrite them.
    // Under a modal dialog it is only noted down, and RunAfterDialog picks it up.
    if (QApplication::activeModalWidget() != nullptr)
      FNeedRefresh = true;  // acted on once the dialog is closed
    else
      Refresh();
  }
}

void TfmAddressBookManager::LoadContext(const std::string& AData) {
  // A document that does not parse keeps the copy the window shows.
  pugi::xml_document probe;
  // The data is read into a separate context, so a document that fails halfway leaves FABContext
  // as it was. Well-formed XML with a root element other than ab_context is refused before
  // UnSerialize is tried.
  TMyABContext incoming;
  incoming.SerializeOptions = {false, true};
  bool parsed = LoadXmlDocument(probe, AData) &&
                std::string_view(probe.document_element().name()) == "ab_context";
  if (parsed) {
    try {
      incoming.UnSerialize(AData);
    } catch (const std::exception&) {
      parsed = false;
    }
  }
  if (!parsed) {
    // The window was perhaps waiting for this answer in order to close. After a bad answer it
    // stays open with the old copy.
    FNeedCloseAfterRefresh = false;
    ShowWarningBox(this, LangText("warning"), LangText("adm_ab_manager_bad_context"));
    return;
  }
  {
    // The lock covers only the replacement and is released before SyncTree and SyncList, which
    // take it themselves. The options are set again after Assign, so they hold whatever Assign
    // carries over.
    std::lock_guard lock(FABContext.Locker());
    FABContext.Assign(incoming);
    FABContext.SerializeOptions = {false, true};
  }
  FModified = false;
  FNeedRefresh = false;
  FLoaded = true;
  if (FNeedCloseAfterRefresh) {
    FNeedCloseAfterRefresh = false;
    // FClosing makes closeEvent skip the question about unsaved changes. The views are not
    // refreshed after close(), as the window is on its way out.
    FClosing = true;
    close();
    return;
  }
  SyncTree();
  SyncList();
  UpdateState();
}

// Uploads the whole copy, not single changes. The text is made under the lock and sent after its
// release. Returns false only when FSend refuses; true means the document was handed over, not
// that the server has confirmed it.
bool TfmAddressBookManager::Apply() {
  std::string document;
  {
    std::lock_guard lock(FABContext.Locker());
    FABContext.SerializeOptions = {false, true};
    document = FABContext.Serialize();
  }
  // Without a connection the changes stay in the copy, still marked as unapplied.
  if (!FSend(AdminSetAddressBooks, document)) {
    ShowWarningBox(this, LangText("warning"), LangText("adm_ab_manager_not_connected"));
    return false;
  }
  FModified = false;
  UpdateState();
  return true;
}

void TfmAddressBookManager::Refresh() {
  // Discard goes on to the download below, and FModified stays set until LoadContext has a good
  // document, so the edits survive if no answer comes. Save uploads and stops here, and Cancel
  // leaves all as it is.
  if (FModified) {
    const int answer = AskUnsavedChanges();
    if (answer == kSaveChanges) Apply();
    if (answer != kDiscardChanges) return;
  }
  FSend(AdminGetAddressBooks, {});
}

int TfmAddressBookManager::AskUnsavedChanges() {
  switch (tarvox::AskUnsavedChanges(this, LangText("adm_ab_manager_td_title"),
                                    LangText("adm_ab_manager_td_btn1"),
                                    LangText("adm_ab_manager_td_btn2"))) {
    case TUnsavedChoice::Discard:
      return kDiscardChanges;
    case TUnsavedChoice::Save:
      return kSaveChanges;
    case TUnsavedChoice::Cancel:
      break;
  }
  return 0;
}

void TfmAddressBookManager::closeEvent(QCloseEvent* AEvent) {
  // Three ways out: Save ignores this close and lets LoadContext close the window later, Cancel
  // ignores it for good, Discard falls through and accepts. If Apply fails, FNeedCloseAfterRefresh
  // becomes false and the window simply stays open with its changes.
  if (FModified && !FClosing) {
    const int answer = AskUnsavedChanges();
    if (answer == kSaveChanges) {
      // Closes once the server's answer has been loaded.
      FNeedCloseAfterRefresh = Apply();
      AEvent->ignore();
      return;
    }
    if (answer != kDiscardChanges) {
      AEvent->ignore();
      return;
    }
  }
  emit MyClose();
  AEvent->accept();
}

// Called at the end of the commands that open a dialog. If the dialog led to a change, the pending
// refresh is kept, not dropped: it runs after a later dialog once FModified is clear, or is
// cancelled by the next successful LoadContext.
void TfmAddressBookManager::RunAfterDialog() {
  if (FNeedRefresh && !FModified) {
    FNeedRefresh = false;
    Refresh();
  }
}

// To be called after a change to the copy. It turns on the Apply action and the title mark, and
// from then on change notices no longer reload the copy.
void TfmAddressBookManager::SetModified() {
  FModified = true;
  UpdateState();
}

// Brings title, toolbar and actions in line with selection, focus, cut marks and FModified. It
// only reads state, so it can be called at any time and as often as needed.
void TfmAddressBookManager::UpdateState() {
  Ui::TfmAddressBookManager& u = *FUi;
  const QString caption = LangText("adm_ab_manager_caption");
  setWindowTitle(FModified
                     ? caption + QStringLiteral("* [") + LangText("modified") + QLatin1Char(']')
                     : caption);
  u.actApplyChanges->setVisible(FModified);
  u.actApplyChanges->setEnabled(FModified);
  bool fromList = false;
  const std::optional<TRef> ref = MenuRef(&fromList);
  // Without a reference the kind becomes Up, which matches none of the tests below, so the actions
  // that depend on the selection are hidden or disabled.
  const TKind kind = ref ? ref->Kind : TKind::Up;
  const bool place = kind == TKind::Book || kind == TKind::Folder;
  // An item picked in the list can be edited or deleted but is not itself the place for new
  // objects; those go into the node selected in the tree.
  const bool listItem = fromList && kind != TKind::Up;
  u.actToolNew->setVisible(!listItem && (kind == TKind::Books || kind == TKind::Users ||
                                         kind == TKind::Groups || place));
  u.actToolNewFolder->setVisible(!listItem && place);
  const bool editable = kind == TKind::Book || kind == TKind::Folder || kind == TKind::Connection ||
                        kind == TKind::User || kind == TKind::UserGroup;
  u.actToolEdit->setVisible(editable);
  u.actToolDelete->setVisible(editable);
  u.actListCopyInternetId->setEnabled(kind == TKind::Connection && fromList);
  u.actCut->setEnabled(kind == TKind::Folder || kind == TKind::Connection);
  const std::optional<TRef> pasteTo = TreeRef();
  // Looking at the first mark is enough, because marks come from one selection in the tree or list
  // and therefore from one book. Entries cannot be moved to another book.
  u.actPaste->setEnabled(!FCutRefs.empty() && pasteTo &&
                         (pasteTo->Kind == TKind::Book || pasteTo->Kind == TKind::Folder) &&
                         FCutRefs.front().BookId == pasteTo->BookId);
  // Nothing is edited before the server's context has arrived: an edit on an empty copy would
  // upload a context without the server's books.
  for (QAction* action : findChildren<QAction*>()) {
    if (action == u.actClose || action == u.actRefresh || action == u.actDocumentation) continue;
    // These four actions were given their own enabled state above, which must not be overwritten
    // with plain FLoaded. Since that state is set afresh in each call, disabling them here before
    // loading has no lasting effect.
    const bool ownRule = action == u.actApplyChanges || action == u.actCut ||
                         action == u.actPaste || action == u.actListCopyInternetId;
    action->setEnabled(FLoaded && (!ownRule || action->isEnabled()));
  }
}

}  // namespace tarvox
