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
#include "AutoImportForm.h"
#include "LangReader.h"
#include "ZelmLanguageSetup.h"
#include "uConsoleDesktopSettings.h"
#include "uHashAndBase64.h"
#include "uMessageBoxes.h"
#include "uPrincipalIcons.h"
#include "uProductPicture.h"
#include "uQXSProtocol.h"
#include "uTranslateComponents.h"
#include "ui_AddressBookManagerForm.h"

namespace tarvox {

namespace {

using TKind = TfmAddressBookManager::TKind;
using TRef = TfmAddressBookManager::TRef;

constexpr int kKindRole = Qt::UserRole;
constexpr int kBookRole = Qt::UserRole + 1;
constexpr int kIdRole = Qt::UserRole + 2;

void SetRef(QTreeWidgetItem& AItem, const TRef& ARef) {
  AItem.setData(0, kKindRole, static_cast<int>(ARef.Kind));
  AItem.setData(0, kBookRole, QString::fromStdString(ARef.BookId));
  AItem.setData(0, kIdRole, QString::fromStdString(ARef.ID));
}

TRef RefOf(const QTreeWidgetItem& AItem) {
  return {static_cast<TKind>(AItem.data(0, kKindRole).toInt()),
          AItem.data(0, kBookRole).toString().toStdString(),
          AItem.data(0, kIdRole).toString().toStdString()};
}

bool SameRef(const TRef& A, const TRef& B) {
  return A.Kind == B.Kind && A.BookId == B.BookId && TMyTextCompare::SameText(A.ID, B.ID);
}

// Natural order: digit runs by value, letter case ignored; exact comparison breaks ties.
bool NaturalLess(const QString& A, const QString& B) {
  static const QCollator collator = [] {
    QCollator c;
    c.setNumericMode(true);
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  const int order = collator.compare(A, B);
  return order != 0 ? order < 0 : A < B;
}

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Sets a flag for the life of a scope (signals of views being refilled are not edits).
class TUpdatingFlag {
 public:
  explicit TUpdatingFlag(bool& AFlag) : FFlag(AFlag), FOld(AFlag) { FFlag = true; }
  ~TUpdatingFlag() { FFlag = FOld; }
  TUpdatingFlag(const TUpdatingFlag&) = delete;
  TUpdatingFlag& operator=(const TUpdatingFlag&) = delete;

 private:
  bool& FFlag;
  bool FOld;
};

}  // namespace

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
  FUi->lvItems->header()->resizeSection(0, 200);
  FUi->lvItems->header()->setStretchLastSection(true);
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(FUi->tvStruct),
                                  static_cast<QAbstractItemView*>(FUi->lvItems)}) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->viewport()->installEventFilter(this);
    view->installEventFilter(this);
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

TfmAddressBookManager::~TfmAddressBookManager() = default;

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
  on(u.actStructAddressBookNew, [this] { NewBook(); });
  on(u.actListAddressBookNew, [this] { NewBook(); });
  on(u.actStructAddressBookEdit, [this] { EditBook(TreeRef()); });
  on(u.actListAddressBookEdit, [this] { EditBook(ListRef()); });
  on(u.actStructAddressBookDelete, [this] { Delete(TreeRef()); });
  on(u.actListAddressBookDelete, [this] { Delete(ListRef()); });
  on(u.actStructGroupAdd, [this] { NewFolder(); });
  on(u.actListGroupAdd, [this] { NewFolder(); });
  on(u.actStructGroupEdit, [this] { EditFolder(TreeRef()); });
  on(u.actListGroupEdit, [this] { EditFolder(ListRef()); });
  on(u.actStructGroupDelete, [this] { Delete(TreeRef()); });
  on(u.actListGroupDelete, [this] { Delete(ListRef()); });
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
      for (QTreeWidgetItem* item : FUi->lvItems->selectedItems()) FCutRefs.push_back(RefOf(*item));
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
  on(u.actToolEdit, [this] {
    const auto ref = MenuRef();
    if (!ref) return;
    switch (ref->Kind) {
      case TKind::Book:
        EditBook(ref);
        break;
      case TKind::Folder:
        EditFolder(ref);
        break;
      case TKind::Connection:
        EditConnection(ref);
        break;
      case TKind::User:
        EditUser(ref);
        break;
      case TKind::UserGroup:
        EditUserGroup(ref);
        break;
      default:
        break;
    }
  });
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
  for (QTreeWidget* view :
       {static_cast<QTreeWidget*>(u.tvStruct), static_cast<QTreeWidget*>(u.lvItems)}) {
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& APos) {
      view->setFocus();
      BuildMenu(FContextMenu)->popup(view->viewport()->mapToGlobal(APos));
    });
  }
  connect(u.tvStruct, &QTreeWidget::currentItemChanged, this, [this] {
    if (FTreeUpdating) return;
    SyncList();
    UpdateState();
  });
  connect(u.lvItems, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateState(); });
  connect(u.lvItems, &QTreeWidget::itemDoubleClicked, this, [this] { Execute(); });
  u.lvItems->setEditTriggers(QAbstractItemView::EditKeyPressed);
  for (QTreeWidget* view :
       {static_cast<QTreeWidget*>(u.tvStruct), static_cast<QTreeWidget*>(u.lvItems)})
    connect(view, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* AItem, int AColumn) {
      if (!FListUpdating && !FTreeUpdating && AColumn == 0) Rename(*AItem);
    });
  connect(qApp, &QApplication::focusChanged, this, [this] { UpdateState(); });
}

// ---- Downloads, upload, refresh, close ----

void TfmAddressBookManager::ProcessMessage(std::uint32_t ACode, const std::string& AData) {
  if (ACode == AdminGetAddressBooks) {
    LoadContext(AData);
  } else if (ACode == AdminAddressBooksChanged && !FModified) {
    if (QApplication::activeModalWidget() != nullptr)
      FNeedRefresh = true;  // acted on once the dialog is closed
    else
      Refresh();
  }
}

void TfmAddressBookManager::LoadContext(const std::string& AData) {
  // A document that does not parse keeps the copy the window shows.
  pugi::xml_document probe;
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
    FNeedCloseAfterRefresh = false;
    ShowWarningBox(this, LangText("warning"), LangText("adm_ab_manager_bad_context"));
    return;
  }
  {
    std::lock_guard lock(FABContext.Locker());
    FABContext.Assign(incoming);
    FABContext.SerializeOptions = {false, true};
  }
  FModified = false;
  FNeedRefresh = false;
  FLoaded = true;
  if (FNeedCloseAfterRefresh) {
    FNeedCloseAfterRefresh = false;
    FClosing = true;
    close();
    return;
  }
  SyncTree();
  SyncList();
  UpdateState();
}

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

void TfmAddressBookManager::RunAfterDialog() {
  if (FNeedRefresh && !FModified) {
    FNeedRefresh = false;
    Refresh();
  }
}

void TfmAddressBookManager::SetModified() {
  FModified = true;
  UpdateState();
}

// ---- Tree and list ----

void TfmAddressBookManager::SyncTree() {
  QTreeWidget& tree = *FUi->tvStruct;
  FTreeUpdating = true;
  {
    const TUpdatingFlag guard(FListUpdating);
    const std::optional<TRef> selected = TreeRef();
    // Remember which nodes were open, by reference.
    std::vector<TRef> expanded;
    for (QTreeWidgetItemIterator it(&tree); *it != nullptr; ++it)
      if ((*it)->isExpanded()) expanded.push_back(RefOf(**it));
    tree.clear();

    const QIcon bookIcon = style()->standardIcon(QStyle::SP_DriveNetIcon);
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);
    const QIcon rootIcon = style()->standardIcon(QStyle::SP_DirHomeIcon);
    const auto addNode = [&](QTreeWidgetItem* AParent, const QString& AText, const TRef& ARef,
                             const QIcon& AIcon) {
      auto* item = AParent != nullptr ? new QTreeWidgetItem(AParent) : new QTreeWidgetItem(&tree);
      item->setText(0, AText);
      item->setIcon(0, AIcon);
      SetRef(*item, ARef);
      return item;
    };
    QTreeWidgetItem* books = addNode(nullptr, LangText("adm_ab_manager_service_node_address_books"),
                                     {TKind::Books, {}, {}}, rootIcon);
    addNode(nullptr, LangText("adm_ab_manager_service_node_users"), {TKind::Users, {}, {}},
            PrincipalIcon(TPrincipalKind::User));
    addNode(nullptr, LangText("adm_ab_manager_service_node_groups"), {TKind::Groups, {}, {}},
            PrincipalIcon(TPrincipalKind::Group));
    {
      std::lock_guard lock(FABContext.Locker());
      for (const auto& book : FABContext.ABListContext.AddressBookList()) {
        QTreeWidgetItem* bookNode =
            addNode(books, Q(book->Caption), {TKind::Book, book->ID, {}}, bookIcon);
        // Folders by ParentID from the book's root; a parent that does not exist hides its subtree.
        std::function<void(QTreeWidgetItem*, const std::string&, int)> addFolders =
            [&](QTreeWidgetItem* AParentNode, const std::string& AParentId, int ADepth) {
              if (ADepth > 256) return;
              for (TMyABGroupEntity* group : book->GetGroupList(AParentId, false)) {
                if (group->ID.empty()) continue;
                QTreeWidgetItem* node = addNode(AParentNode, Q(group->Caption),
                                                {TKind::Folder, book->ID, group->ID}, folderIcon);
                addFolders(node, group->ID, ADepth + 1);
              }
            };
        addFolders(bookNode, {}, 0);
      }
    }
    for (QTreeWidgetItemIterator it(&tree); *it != nullptr; ++it) {
      QTreeWidgetItem* item = *it;
      if (item->parent() != nullptr) item->sortChildren(0, Qt::AscendingOrder);
      if (item->parent() == nullptr) item->setExpanded(true);
      const TRef ref = RefOf(*item);
      item->setFlags(item->flags() |
                     ((ref.Kind == TKind::Book || ref.Kind == TKind::Folder) ? Qt::ItemIsEditable
                                                                             : Qt::NoItemFlags));
      // New nodes open; nodes seen before keep the state the user left them in.
      const QString key =
          QString::number(static_cast<int>(ref.Kind)) + Q(ref.BookId + "/" + ref.ID);
      if (!FSeenNodes.contains(key)) {
        FSeenNodes.insert(key);
        item->setExpanded(true);
      }
      for (const TRef& open : expanded)
        if (SameRef(open, ref)) item->setExpanded(true);
    }
    books->sortChildren(0, Qt::AscendingOrder);
    QTreeWidgetItem* current = tree.topLevelItem(0);
    if (selected)
      for (QTreeWidgetItemIterator it(&tree); *it != nullptr; ++it)
        if (SameRef(RefOf(**it), *selected)) current = *it;
    tree.setCurrentItem(current);
  }
  FTreeUpdating = false;
  SyncList();
}

void TfmAddressBookManager::SyncList() {
  if (FTreeUpdating) return;
  QTreeWidget& list = *FUi->lvItems;
  const std::optional<TRef> place = TreeRef();
  const std::optional<TRef> selected = ListRef();
  const TUpdatingFlag guard(FListUpdating);
  list.clear();
  if (!place) return;

  struct TLine {
    QString Name;
    QString Description;
    TRef Ref;
    QIcon Icon;
    int Group;  // ".." first, then folders, then connections
  };
  std::vector<TLine> lines;
  std::lock_guard lock(FABContext.Locker());
  switch (place->Kind) {
    case TKind::Books:
      for (const auto& book : FABContext.ABListContext.AddressBookList())
        lines.push_back({Q(book->Caption),
                         Q(book->Description),
                         {TKind::Book, book->ID, {}},
                         style()->standardIcon(QStyle::SP_DriveNetIcon),
                         1});
      break;
    case TKind::Users:
      for (const auto& user : FABContext.UserAccessContext.Users())
        lines.push_back({Q(user->Name),
                         Q(user->Description),
                         {TKind::User, {}, user->ID},
                         PrincipalIcon(TPrincipalKind::User, user->Active),
                         1});
      break;
    case TKind::Groups:
      for (const auto& group : FABContext.UserAccessContext.Groups())
        lines.push_back({Q(group->Name),
                         Q(group->Description),
                         {TKind::UserGroup, {}, group->ID},
                         PrincipalIcon(TPrincipalKind::Group, group->Active),
                         1});
      break;
    case TKind::Book:
    case TKind::Folder: {
      TMyABEntity* book = FABContext.ABListContext.GetAddressBookById(place->BookId);
      if (book == nullptr) break;
      lines.push_back({QStringLiteral(".."),
                       {},
                       {TKind::Up, {}, {}},
                       style()->standardIcon(QStyle::SP_FileDialogToParent),
                       0});
      for (TMyABGroupEntity* group : book->GetGroupList(place->ID, false))
        lines.push_back({Q(group->Caption),
                         {},
                         {TKind::Folder, book->ID, group->ID},
                         style()->standardIcon(QStyle::SP_DirClosedIcon),
                         1});
      for (TMyABConnectionEntity* entry : book->GetConnectionList(place->ID, false))
        lines.push_back({Q(entry->Caption),
                         {},
                         {TKind::Connection, book->ID, entry->ID},
                         style()->standardIcon(QStyle::SP_ComputerIcon),
                         2});
      break;
    }
    default:
      break;
  }
  std::stable_sort(lines.begin(), lines.end(), [](const TLine& A, const TLine& B) {
    return A.Group != B.Group ? A.Group < B.Group : NaturalLess(A.Name, B.Name);
  });
  for (const TLine& line : lines) {
    auto* item = new QTreeWidgetItem(&list, {line.Name, line.Description});
    item->setIcon(0, line.Icon);
    SetRef(*item, line.Ref);
    if (line.Ref.Kind != TKind::Up) item->setFlags(item->flags() | Qt::ItemIsEditable);
    if (selected && SameRef(*selected, line.Ref)) item->setSelected(true);
  }
}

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
  const TKind kind = ref ? ref->Kind : TKind::Up;
  const bool place = kind == TKind::Book || kind == TKind::Folder;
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
  u.actPaste->setEnabled(!FCutRefs.empty() && pasteTo &&
                         (pasteTo->Kind == TKind::Book || pasteTo->Kind == TKind::Folder) &&
                         FCutRefs.front().BookId == pasteTo->BookId);
  // Nothing is edited before the server's context has arrived: an edit on an empty copy would
  // upload a context without the server's books.
  for (QAction* action : findChildren<QAction*>()) {
    if (action == u.actClose || action == u.actRefresh || action == u.actDocumentation) continue;
    const bool ownRule = action == u.actApplyChanges || action == u.actCut ||
                         action == u.actPaste || action == u.actListCopyInternetId;
    action->setEnabled(FLoaded && (!ownRule || action->isEnabled()));
  }
}

std::optional<TRef> TfmAddressBookManager::TreeRef() const {
  const QTreeWidgetItem* item = FUi->tvStruct->currentItem();
  if (item == nullptr) return std::nullopt;
  return RefOf(*item);
}

std::optional<TRef> TfmAddressBookManager::ListRef() const {
  const QList<QTreeWidgetItem*> selected = FUi->lvItems->selectedItems();
  if (selected.isEmpty()) return std::nullopt;
  return RefOf(*selected.front());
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
  for (QTreeWidgetItemIterator it(FUi->tvStruct); *it != nullptr; ++it)
    if (SameRef(RefOf(**it), ARef)) {
      FUi->tvStruct->setCurrentItem(*it);
      return;
    }
}

void TfmAddressBookManager::SelectInList(const TRef& ARef) {
  QTreeWidget& list = *FUi->lvItems;
  for (int i = 0; i < list.topLevelItemCount(); ++i)
    if (SameRef(RefOf(*list.topLevelItem(i)), ARef)) {
      list.clearSelection();
      list.setCurrentItem(list.topLevelItem(i));
      list.topLevelItem(i)->setSelected(true);
      return;
    }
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

void TfmAddressBookManager::ApplyInheritance(TMyABEntity& ABook, IMySecurityInfo& AObject,
                                             const std::string& AID, bool AIsBook, bool AContainer,
                                             int AAction, bool AAclChanged) {
  if (!AIsBook && (AAction & 1) != 0) {
    if (IMySecurityInfo* parent = AObject.GetParentInfo(); parent != nullptr) {
      TMyUserAccessContext::SetNewInheritedACL(*parent->GetACL(), *AObject.GetACL(), true);
      SetModified();
    }
  }
  if (AContainer && ((AAction & 2) != 0 || AAclChanged)) {
    ABook.PropogatePermissions(*AObject.GetACL(), AIsBook ? std::string() : AID,
                               (AAction & 2) != 0);
    SetModified();
  }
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
      ApplyInheritance(*source, *source, source->ID, true, true, dialog.InheritanceAction(),
                       aclChanged);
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
  TMyABGroupEntity* parent = owner->GetGroupById(entry->ParentID);
  TMyUserAccessContext::SetNewInheritedACL(parent ? parent->ACL : owner->ACL, entry->ACL, false);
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
      ApplyInheritance(*Book(*ARef), *source, source->ID, false, true, dialog.InheritanceAction(),
                       aclChanged);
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
      ApplyInheritance(*Book(*ARef), *source, source->ID, false, false, dialog.InheritanceAction(),
                       false);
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

void TfmAddressBookManager::Rename(QTreeWidgetItem& AItem) {
  const TRef ref = RefOf(AItem);
  const QString old = NameOf(ref);
  const QString name = AItem.text(0).trimmed();
  const auto restore = [&] {
    const TUpdatingFlag guard(FListUpdating);
    AItem.setText(0, old);
  };
  if (old.isNull() || name == old) return restore();
  if (name.isEmpty()) return restore();
  TMyUserAccessContext& users = FABContext.UserAccessContext;
  const std::string text = name.toStdString();
  if (ref.Kind == TKind::User || ref.Kind == TKind::UserGroup) {
    const bool isUser = ref.Kind == TKind::User;
    const TMyUserAccessPrincipal* other =
        isUser ? static_cast<TMyUserAccessPrincipal*>(users.GetUserByName(text))
               : users.GetGroupByName(text);
    if (other != nullptr && !TMyTextCompare::SameText(other->ID, ref.ID)) {
      restore();
      ShowWarningBox(this, LangText("warning"),
                     (isUser ? LangText("fm_add_edit_user_already_exists")
                             : LangText("fm_add_edit_ab_user_group_already_exists"))
                         .arg(name));
      return;
    }
  }
  switch (ref.Kind) {
    case TKind::Book:
      Book(ref)->Caption = text;
      break;
    case TKind::Folder:
      Folder(ref)->Caption = text;
      break;
    case TKind::Connection:
      Connection(ref)->Caption = text;
      break;
    case TKind::User:
      users.GetUserById(ref.ID)->Name = text;
      break;
    case TKind::UserGroup:
      users.GetGroupById(ref.ID)->Name = text;
      break;
    default:
      return;
  }
  SetModified();
  // Rebuilt once the edit has finished with the item.
  QTimer::singleShot(0, this, [this] { SyncTree(); });
}

void TfmAddressBookManager::Execute() {
  const std::optional<TRef> ref = ListRef();
  if (!ref) return;
  switch (ref->Kind) {
    case TKind::Up:
      if (QTreeWidgetItem* current = FUi->tvStruct->currentItem(); current && current->parent())
        FUi->tvStruct->setCurrentItem(current->parent());
      break;
    case TKind::Book:
    case TKind::Folder:
      SelectInTree(*ref);
      if (QTreeWidgetItem* current = FUi->tvStruct->currentItem()) current->setExpanded(true);
      break;
    case TKind::Connection:
      EditConnection(ref);
      break;
    case TKind::User:
      EditUser(ref);
      break;
    case TKind::UserGroup:
      EditUserGroup(ref);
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

bool TfmAddressBookManager::Move(const TRef& AWhat, const TRef& ATarget) {
  if ((AWhat.Kind != TKind::Folder && AWhat.Kind != TKind::Connection) ||
      (ATarget.Kind != TKind::Book && ATarget.Kind != TKind::Folder) ||
      AWhat.BookId != ATarget.BookId)
    return false;
  TMyABEntity* owner = Book(AWhat);
  if (owner == nullptr) return false;
  const std::string newParent = ATarget.Kind == TKind::Folder ? ATarget.ID : std::string();
  TMyABGroupEntity* parentFolder = owner->GetGroupById(newParent);
  if (!newParent.empty() && parentFolder == nullptr) return false;
  TMyABTreeEntity* entry = AWhat.Kind == TKind::Folder
                               ? static_cast<TMyABTreeEntity*>(owner->GetGroupById(AWhat.ID))
                               : owner->GetConnectionById(AWhat.ID);
  if (entry == nullptr || entry->ParentID == newParent) return false;
  if (AWhat.Kind == TKind::Folder) {
    // A folder cannot go into itself or below itself.
    for (std::string step = newParent; !step.empty();) {
      if (TMyTextCompare::SameText(step, AWhat.ID)) {
        ShowWarningBox(this, LangText("warning"), LangText("adm_ab_manager_move_into_itself"));
        return false;
      }
      const TMyABGroupEntity* up = owner->GetGroupById(step);
      step = up != nullptr ? up->ParentID : std::string();
    }
  }
  entry->ParentID = newParent;
  // The entry now inherits from its new place.
  if (entry->ACL.EnableInherit)
    TMyUserAccessContext::SetNewInheritedACL(parentFolder ? parentFolder->ACL : owner->ACL,
                                             entry->ACL, true);
  if (AWhat.Kind == TKind::Folder && entry->ACL.EnableInherit)
    owner->PropogatePermissions(entry->ACL, entry->ID, false);
  SetModified();
  SyncTree();
  return true;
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
