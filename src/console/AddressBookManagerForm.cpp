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
#include "uHashAndBase64.h"
#include "uMessageBoxes.h"
#include "uPrincipalIcons.h"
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
const char* const kDragMime = "application/x-tarvox-ab-entry";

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
  static const QCollator Collator = [] {
    QCollator C;
    C.setNumericMode(true);
    C.setCaseSensitivity(Qt::CaseInsensitive);
    return C;
  }();
  const int Order = Collator.compare(A, B);
  return Order != 0 ? Order < 0 : A < B;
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
  setAttribute(Qt::WA_DeleteOnClose);
  FABContext.SerializeOptions = {false, true};
  FUi->spMain->setStretchFactor(1, 1);
  FUi->spMain->setSizes({240, 520});
  FUi->lvItems->header()->resizeSection(0, 200);
  FUi->lvItems->header()->setStretchLastSection(true);
  for (QAbstractItemView* View : {static_cast<QAbstractItemView*>(FUi->tvStruct),
                                  static_cast<QAbstractItemView*>(FUi->lvItems)}) {
    View->setContextMenuPolicy(Qt::CustomContextMenu);
    View->viewport()->installEventFilter(this);
    View->installEventFilter(this);
    View->setDragEnabled(true);
    View->setAcceptDrops(true);
    View->setDropIndicatorShown(true);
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
  Ui::TfmAddressBookManager& U = *FUi;
  const auto On = [this](QAction* AAction, auto AHandler) {
    connect(AAction, &QAction::triggered, this, AHandler);
  };
  On(U.actStructAddressBookNew, [this] { NewBook(); });
  On(U.actListAddressBookNew, [this] { NewBook(); });
  On(U.actStructAddressBookEdit, [this] { EditBook(TreeRef()); });
  On(U.actListAddressBookEdit, [this] { EditBook(ListRef()); });
  On(U.actStructAddressBookDelete, [this] { Delete(TreeRef()); });
  On(U.actListAddressBookDelete, [this] { Delete(ListRef()); });
  On(U.actStructGroupAdd, [this] { NewFolder(); });
  On(U.actListGroupAdd, [this] { NewFolder(); });
  On(U.actStructGroupEdit, [this] { EditFolder(TreeRef()); });
  On(U.actListGroupEdit, [this] { EditFolder(ListRef()); });
  On(U.actStructGroupDelete, [this] { Delete(TreeRef()); });
  On(U.actListGroupDelete, [this] { Delete(ListRef()); });
  On(U.actListConnectionAdd, [this] { NewConnection(); });
  On(U.actListConnectionEdit, [this] { EditConnection(ListRef()); });
  On(U.actListConnectionDelete, [this] { Delete(ListRef()); });
  On(U.actListCopyInternetId, [this] { CopyInternetId(); });
  // Moving by command: Cut marks folders and connections, Paste moves them to a book or folder.
  On(U.actCut, [this] {
    FCutRefs.clear();
    bool FromList = false;
    const std::optional<TRef> Ref = MenuRef(&FromList);
    if (FromList) {
      for (QTreeWidgetItem* Item : FUi->lvItems->selectedItems()) FCutRefs.push_back(RefOf(*Item));
    } else if (Ref) {
      FCutRefs.push_back(*Ref);
    }
    std::erase_if(FCutRefs, [](const TRef& ARef) {
      return ARef.Kind != TKind::Folder && ARef.Kind != TKind::Connection;
    });
    UpdateState();
  });
  On(U.actPaste, [this] {
    const std::optional<TRef> Target = TreeRef();
    if (!Target) return;
    const std::vector<TRef> Moving = std::exchange(FCutRefs, {});
    for (const TRef& What : Moving) Move(What, *Target);
    UpdateState();
  });
  On(U.actListUserAdd, [this] { NewUser(); });
  On(U.actListUserEdit, [this] { EditUser(ListRef()); });
  On(U.actListUserDelete, [this] { Delete(ListRef()); });
  On(U.actListAccessGroupAdd, [this] { NewUserGroup(); });
  On(U.actListAccessGroupEdit, [this] { EditUserGroup(ListRef()); });
  On(U.actListAccessGroupDelete, [this] { Delete(ListRef()); });
  On(U.actApplyChanges, [this] { Apply(); });
  On(U.actRefresh, [this] { Refresh(); });
  On(U.actClose, [this] { close(); });
  On(U.actExecute, [this] { Execute(); });
  On(U.actAutoImport, [this] { AutoImport(); });
  On(U.actDocumentation, [] { QDesktopServices::openUrl(QUrl(LangText("url_help_ab"))); });
  // The toolbar's four buttons do what fits the selection (UpdateState shows the ones that apply).
  On(U.actToolNew, [this] {
    const auto Ref = MenuRef();
    if (!Ref) return;
    if (Ref->Kind == TKind::Books) NewBook();
    if (Ref->Kind == TKind::Users) NewUser();
    if (Ref->Kind == TKind::Groups) NewUserGroup();
    if (Ref->Kind == TKind::Book || Ref->Kind == TKind::Folder) NewConnection();
  });
  On(U.actToolNewFolder, [this] { NewFolder(); });
  On(U.actToolEdit, [this] {
    const auto Ref = MenuRef();
    if (!Ref) return;
    switch (Ref->Kind) {
      case TKind::Book:
        EditBook(Ref);
        break;
      case TKind::Folder:
        EditFolder(Ref);
        break;
      case TKind::Connection:
        EditConnection(Ref);
        break;
      case TKind::User:
        EditUser(Ref);
        break;
      case TKind::UserGroup:
        EditUserGroup(Ref);
        break;
      default:
        break;
    }
  });
  On(U.actToolDelete, [this] { Delete(MenuRef()); });
  U.actRefresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  U.actApplyChanges->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
  U.actToolNew->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
  U.actToolNewFolder->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
  U.actToolEdit->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  U.actToolDelete->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
  U.tbMain->addAction(U.actApplyChanges);
  U.actRefresh->setShortcut(QKeySequence::Refresh);
  U.actListCopyInternetId->setShortcut(QKeySequence::Copy);
  U.actListCopyInternetId->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  U.lvItems->addAction(U.actListCopyInternetId);
  U.actCut->setShortcut(QKeySequence::Cut);
  U.actPaste->setShortcut(QKeySequence::Paste);
  addAction(U.actCut);
  addAction(U.actPaste);

  connect(U.mnEdit, &QMenu::aboutToShow, this, [this] { BuildMenu(FUi->mnEdit); });
  for (QTreeWidget* View :
       {static_cast<QTreeWidget*>(U.tvStruct), static_cast<QTreeWidget*>(U.lvItems)}) {
    connect(View, &QWidget::customContextMenuRequested, this, [this, View](const QPoint& APos) {
      View->setFocus();
      BuildMenu(FContextMenu)->popup(View->viewport()->mapToGlobal(APos));
    });
  }
  connect(U.tvStruct, &QTreeWidget::currentItemChanged, this, [this] {
    if (FTreeUpdating) return;
    SyncList();
    UpdateState();
  });
  connect(U.lvItems, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateState(); });
  connect(U.lvItems, &QTreeWidget::itemDoubleClicked, this, [this] { Execute(); });
  U.lvItems->setEditTriggers(QAbstractItemView::EditKeyPressed);
  for (QTreeWidget* View :
       {static_cast<QTreeWidget*>(U.tvStruct), static_cast<QTreeWidget*>(U.lvItems)})
    connect(View, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* AItem, int AColumn) {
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
  pugi::xml_document Probe;
  TMyABContext Incoming;
  Incoming.SerializeOptions = {false, true};
  bool Parsed = LoadXmlDocument(Probe, AData) &&
                std::string_view(Probe.document_element().name()) == "ab_context";
  if (Parsed) {
    try {
      Incoming.UnSerialize(AData);
    } catch (const std::exception&) {
      Parsed = false;
    }
  }
  if (!Parsed) {
    FNeedCloseAfterRefresh = false;
    ShowWarningBox(this, LangText("warning"), LangText("adm_ab_manager_bad_context"));
    return;
  }
  {
    std::lock_guard Lock(FABContext.Locker());
    FABContext.Assign(Incoming);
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
  std::string Document;
  {
    std::lock_guard Lock(FABContext.Locker());
    FABContext.SerializeOptions = {false, true};
    Document = FABContext.Serialize();
  }
  // Without a connection the changes stay in the copy, still marked as unapplied.
  if (!FSend(AdminSetAddressBooks, Document)) {
    ShowWarningBox(this, LangText("warning"), LangText("adm_ab_manager_not_connected"));
    return false;
  }
  FModified = false;
  UpdateState();
  return true;
}

void TfmAddressBookManager::Refresh() {
  if (FModified) {
    const int Answer = AskUnsavedChanges();
    if (Answer == kSaveChanges) Apply();
    if (Answer != kDiscardChanges) return;
  }
  FSend(AdminGetAddressBooks, {});
}

int TfmAddressBookManager::AskUnsavedChanges() {
  QMessageBox Box(QMessageBox::Warning, LangText("warning"), LangText("adm_ab_manager_td_title"),
                  QMessageBox::Cancel, this);
  Box.setObjectName(QStringLiteral("UnsavedChangesDialog"));
  QPushButton* Discard =
      Box.addButton(LangText("adm_ab_manager_td_btn1"), QMessageBox::DestructiveRole);
  Discard->setObjectName(QStringLiteral("btnDiscard"));
  QPushButton* Save = Box.addButton(LangText("adm_ab_manager_td_btn2"), QMessageBox::AcceptRole);
  Save->setObjectName(QStringLiteral("btnSave"));
  if (QAbstractButton* Cancel = Box.button(QMessageBox::Cancel)) {
    Cancel->setObjectName(QStringLiteral("btnCancel"));
    Cancel->setText(LangText("button_cancel"));
  }
  Box.setDefaultButton(Save);
  Box.exec();
  if (Box.clickedButton() == Discard) return kDiscardChanges;
  if (Box.clickedButton() == Save) return kSaveChanges;
  return 0;
}

void TfmAddressBookManager::closeEvent(QCloseEvent* AEvent) {
  if (FModified && !FClosing) {
    const int Answer = AskUnsavedChanges();
    if (Answer == kSaveChanges) {
      // Closes once the server's answer has been loaded.
      FNeedCloseAfterRefresh = Apply();
      AEvent->ignore();
      return;
    }
    if (Answer != kDiscardChanges) {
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
  QTreeWidget& Tree = *FUi->tvStruct;
  FTreeUpdating = true;
  {
    const TUpdatingFlag Guard(FListUpdating);
    const std::optional<TRef> Selected = TreeRef();
    // Remember which nodes were open, by reference.
    std::vector<TRef> Expanded;
    for (QTreeWidgetItemIterator It(&Tree); *It != nullptr; ++It)
      if ((*It)->isExpanded()) Expanded.push_back(RefOf(**It));
    Tree.clear();

    const QIcon BookIcon = style()->standardIcon(QStyle::SP_DriveNetIcon);
    const QIcon FolderIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);
    const QIcon RootIcon = style()->standardIcon(QStyle::SP_DirHomeIcon);
    const auto AddNode = [&](QTreeWidgetItem* AParent, const QString& AText, const TRef& ARef,
                             const QIcon& AIcon) {
      auto* Item = AParent != nullptr ? new QTreeWidgetItem(AParent) : new QTreeWidgetItem(&Tree);
      Item->setText(0, AText);
      Item->setIcon(0, AIcon);
      SetRef(*Item, ARef);
      return Item;
    };
    QTreeWidgetItem* Books = AddNode(nullptr, LangText("adm_ab_manager_service_node_address_books"),
                                     {TKind::Books, {}, {}}, RootIcon);
    AddNode(nullptr, LangText("adm_ab_manager_service_node_users"), {TKind::Users, {}, {}},
            PrincipalIcon(TPrincipalKind::User));
    AddNode(nullptr, LangText("adm_ab_manager_service_node_groups"), {TKind::Groups, {}, {}},
            PrincipalIcon(TPrincipalKind::Group));
    {
      std::lock_guard Lock(FABContext.Locker());
      for (const auto& Book : FABContext.ABListContext.AddressBookList()) {
        QTreeWidgetItem* BookNode =
            AddNode(Books, Q(Book->Caption), {TKind::Book, Book->ID, {}}, BookIcon);
        // Folders by ParentID from the book's root; a parent that does not exist hides its subtree.
        std::function<void(QTreeWidgetItem*, const std::string&, int)> AddFolders =
            [&](QTreeWidgetItem* AParentNode, const std::string& AParentId, int ADepth) {
              if (ADepth > 256) return;
              for (TMyABGroupEntity* Group : Book->GetGroupList(AParentId, false)) {
                if (Group->ID.empty()) continue;
                QTreeWidgetItem* Node = AddNode(AParentNode, Q(Group->Caption),
                                                {TKind::Folder, Book->ID, Group->ID}, FolderIcon);
                AddFolders(Node, Group->ID, ADepth + 1);
              }
            };
        AddFolders(BookNode, {}, 0);
      }
    }
    for (QTreeWidgetItemIterator It(&Tree); *It != nullptr; ++It) {
      QTreeWidgetItem* Item = *It;
      if (Item->parent() != nullptr) Item->sortChildren(0, Qt::AscendingOrder);
      if (Item->parent() == nullptr) Item->setExpanded(true);
      const TRef Ref = RefOf(*Item);
      Item->setFlags(Item->flags() |
                     ((Ref.Kind == TKind::Book || Ref.Kind == TKind::Folder) ? Qt::ItemIsEditable
                                                                             : Qt::NoItemFlags));
      // New nodes open; nodes seen before keep the state the user left them in.
      const QString Key =
          QString::number(static_cast<int>(Ref.Kind)) + Q(Ref.BookId + "/" + Ref.ID);
      if (!FSeenNodes.contains(Key)) {
        FSeenNodes.insert(Key);
        Item->setExpanded(true);
      }
      for (const TRef& Open : Expanded)
        if (SameRef(Open, Ref)) Item->setExpanded(true);
    }
    Books->sortChildren(0, Qt::AscendingOrder);
    QTreeWidgetItem* Current = Tree.topLevelItem(0);
    if (Selected)
      for (QTreeWidgetItemIterator It(&Tree); *It != nullptr; ++It)
        if (SameRef(RefOf(**It), *Selected)) Current = *It;
    Tree.setCurrentItem(Current);
  }
  FTreeUpdating = false;
  SyncList();
}

void TfmAddressBookManager::SyncList() {
  if (FTreeUpdating) return;
  QTreeWidget& List = *FUi->lvItems;
  const std::optional<TRef> Place = TreeRef();
  const std::optional<TRef> Selected = ListRef();
  const TUpdatingFlag Guard(FListUpdating);
  List.clear();
  if (!Place) return;

  struct TLine {
    QString Name;
    QString Description;
    TRef Ref;
    QIcon Icon;
    int Group;  // ".." first, then folders, then connections
  };
  std::vector<TLine> Lines;
  std::lock_guard Lock(FABContext.Locker());
  switch (Place->Kind) {
    case TKind::Books:
      for (const auto& Book : FABContext.ABListContext.AddressBookList())
        Lines.push_back({Q(Book->Caption),
                         Q(Book->Description),
                         {TKind::Book, Book->ID, {}},
                         style()->standardIcon(QStyle::SP_DriveNetIcon),
                         1});
      break;
    case TKind::Users:
      for (const auto& User : FABContext.UserAccessContext.Users())
        Lines.push_back({Q(User->Name),
                         Q(User->Description),
                         {TKind::User, {}, User->ID},
                         PrincipalIcon(TPrincipalKind::User, User->Active),
                         1});
      break;
    case TKind::Groups:
      for (const auto& Group : FABContext.UserAccessContext.Groups())
        Lines.push_back({Q(Group->Name),
                         Q(Group->Description),
                         {TKind::UserGroup, {}, Group->ID},
                         PrincipalIcon(TPrincipalKind::Group, Group->Active),
                         1});
      break;
    case TKind::Book:
    case TKind::Folder: {
      TMyABEntity* Book = FABContext.ABListContext.GetAddressBookById(Place->BookId);
      if (Book == nullptr) break;
      Lines.push_back({QStringLiteral(".."),
                       {},
                       {TKind::Up, {}, {}},
                       style()->standardIcon(QStyle::SP_FileDialogToParent),
                       0});
      for (TMyABGroupEntity* Group : Book->GetGroupList(Place->ID, false))
        Lines.push_back({Q(Group->Caption),
                         {},
                         {TKind::Folder, Book->ID, Group->ID},
                         style()->standardIcon(QStyle::SP_DirClosedIcon),
                         1});
      for (TMyABConnectionEntity* Entry : Book->GetConnectionList(Place->ID, false))
        Lines.push_back({Q(Entry->Caption),
                         {},
                         {TKind::Connection, Book->ID, Entry->ID},
                         style()->standardIcon(QStyle::SP_ComputerIcon),
                         2});
      break;
    }
    default:
      break;
  }
  std::stable_sort(Lines.begin(), Lines.end(), [](const TLine& A, const TLine& B) {
    return A.Group != B.Group ? A.Group < B.Group : NaturalLess(A.Name, B.Name);
  });
  for (const TLine& Line : Lines) {
    auto* Item = new QTreeWidgetItem(&List, {Line.Name, Line.Description});
    Item->setIcon(0, Line.Icon);
    SetRef(*Item, Line.Ref);
    if (Line.Ref.Kind != TKind::Up) Item->setFlags(Item->flags() | Qt::ItemIsEditable);
    if (Selected && SameRef(*Selected, Line.Ref)) Item->setSelected(true);
  }
}

void TfmAddressBookManager::UpdateState() {
  Ui::TfmAddressBookManager& U = *FUi;
  const QString Caption = LangText("adm_ab_manager_caption");
  setWindowTitle(FModified
                     ? Caption + QStringLiteral("* [") + LangText("modified") + QLatin1Char(']')
                     : Caption);
  U.actApplyChanges->setVisible(FModified);
  U.actApplyChanges->setEnabled(FModified);
  bool FromList = false;
  const std::optional<TRef> Ref = MenuRef(&FromList);
  const TKind Kind = Ref ? Ref->Kind : TKind::Up;
  const bool Place = Kind == TKind::Book || Kind == TKind::Folder;
  const bool ListItem = FromList && Kind != TKind::Up;
  U.actToolNew->setVisible(!ListItem && (Kind == TKind::Books || Kind == TKind::Users ||
                                         Kind == TKind::Groups || Place));
  U.actToolNewFolder->setVisible(!ListItem && Place);
  const bool Editable = Kind == TKind::Book || Kind == TKind::Folder || Kind == TKind::Connection ||
                        Kind == TKind::User || Kind == TKind::UserGroup;
  U.actToolEdit->setVisible(Editable);
  U.actToolDelete->setVisible(Editable);
  U.actListCopyInternetId->setEnabled(Kind == TKind::Connection && FromList);
  U.actCut->setEnabled(Kind == TKind::Folder || Kind == TKind::Connection);
  const std::optional<TRef> PasteTo = TreeRef();
  U.actPaste->setEnabled(!FCutRefs.empty() && PasteTo &&
                         (PasteTo->Kind == TKind::Book || PasteTo->Kind == TKind::Folder) &&
                         FCutRefs.front().BookId == PasteTo->BookId);
  // Nothing is edited before the server's context has arrived: an edit on an empty copy would
  // upload a context without the server's books.
  for (QAction* Action : findChildren<QAction*>()) {
    if (Action == U.actClose || Action == U.actRefresh || Action == U.actDocumentation) continue;
    const bool OwnRule = Action == U.actApplyChanges || Action == U.actCut ||
                         Action == U.actPaste || Action == U.actListCopyInternetId;
    Action->setEnabled(FLoaded && (!OwnRule || Action->isEnabled()));
  }
}

std::optional<TRef> TfmAddressBookManager::TreeRef() const {
  const QTreeWidgetItem* Item = FUi->tvStruct->currentItem();
  if (Item == nullptr) return std::nullopt;
  return RefOf(*Item);
}

std::optional<TRef> TfmAddressBookManager::ListRef() const {
  const QList<QTreeWidgetItem*> Selected = FUi->lvItems->selectedItems();
  if (Selected.isEmpty()) return std::nullopt;
  return RefOf(*Selected.front());
}

std::optional<TRef> TfmAddressBookManager::MenuRef(bool* AFromList) const {
  const bool ListFocused = FUi->lvItems->hasFocus();
  const std::optional<TRef> InList = ListRef();
  const bool FromList = ListFocused && InList.has_value();
  if (AFromList != nullptr) *AFromList = FromList;
  return FromList ? InList : TreeRef();
}

QMenu* TfmAddressBookManager::BuildMenu(QMenu* AMenu) {
  Ui::TfmAddressBookManager& U = *FUi;
  AMenu->clear();
  bool FromList = false;
  const std::optional<TRef> Ref = MenuRef(&FromList);
  if (!Ref) return AMenu;
  const bool EmptyListArea = !FromList && FUi->lvItems->hasFocus();
  const auto Add = [AMenu](std::initializer_list<QAction*> AActions) {
    for (QAction* Action : AActions)
      if (Action == nullptr)
        AMenu->addSeparator();
      else
        AMenu->addAction(Action);
  };
  switch (Ref->Kind) {
    case TKind::Books:
      Add({FromList ? U.actListAddressBookNew : U.actStructAddressBookNew});
      break;
    case TKind::Users:
      Add({U.actListUserAdd});
      break;
    case TKind::Groups:
      Add({U.actListAccessGroupAdd});
      break;
    case TKind::Book:
      if (FromList)
        Add({U.actListAddressBookEdit, U.actListAddressBookDelete});
      else if (EmptyListArea)
        Add({U.actListConnectionAdd, U.actListGroupAdd, nullptr, U.actPaste});
      else
        Add({U.actStructGroupAdd, U.actListConnectionAdd, nullptr, U.actStructAddressBookNew,
             U.actStructAddressBookEdit, U.actStructAddressBookDelete, nullptr, U.actPaste});
      break;
    case TKind::Folder:
      if (FromList)
        Add({U.actListGroupEdit, U.actListGroupDelete, nullptr, U.actCut});
      else if (EmptyListArea)
        Add({U.actListConnectionAdd, U.actListGroupAdd, nullptr, U.actPaste});
      else
        Add({U.actStructGroupAdd, U.actStructGroupEdit, U.actStructGroupDelete, nullptr,
             U.actListConnectionAdd, nullptr, U.actCut, U.actPaste});
      break;
    case TKind::Connection:
      Add({U.actListConnectionEdit, U.actListConnectionDelete, nullptr, U.actListCopyInternetId,
           U.actCut});
      break;
    case TKind::User:
      Add({U.actListUserEdit, U.actListUserDelete});
      break;
    case TKind::UserGroup:
      Add({U.actListAccessGroupEdit, U.actListAccessGroupDelete});
      break;
    case TKind::Up:
      break;
  }
  return AMenu;
}

void TfmAddressBookManager::SelectInTree(const TRef& ARef) {
  for (QTreeWidgetItemIterator It(FUi->tvStruct); *It != nullptr; ++It)
    if (SameRef(RefOf(**It), ARef)) {
      FUi->tvStruct->setCurrentItem(*It);
      return;
    }
}

void TfmAddressBookManager::SelectInList(const TRef& ARef) {
  QTreeWidget& List = *FUi->lvItems;
  for (int I = 0; I < List.topLevelItemCount(); ++I)
    if (SameRef(RefOf(*List.topLevelItem(I)), ARef)) {
      List.clearSelection();
      List.setCurrentItem(List.topLevelItem(I));
      List.topLevelItem(I)->setSelected(true);
      return;
    }
}

// ---- Objects of the copy ----

TMyABEntity* TfmAddressBookManager::Book(const TRef& ARef) {
  return FABContext.ABListContext.GetAddressBookById(ARef.BookId);
}

TMyABGroupEntity* TfmAddressBookManager::Folder(const TRef& ARef) {
  TMyABEntity* Owner = Book(ARef);
  return Owner != nullptr ? Owner->GetGroupById(ARef.ID) : nullptr;
}

TMyABConnectionEntity* TfmAddressBookManager::Connection(const TRef& ARef) {
  TMyABEntity* Owner = Book(ARef);
  return Owner != nullptr ? Owner->GetConnectionById(ARef.ID) : nullptr;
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
      const TMyUserAccessUser* User = FABContext.UserAccessContext.GetUserById(ARef.ID);
      return User ? Q(User->Name) : QString();
    }
    case TKind::UserGroup: {
      const TMyUserAccessGroup* Group = FABContext.UserAccessContext.GetGroupById(ARef.ID);
      return Group ? Q(Group->Name) : QString();
    }
    default:
      return {};
  }
}

// ---- Commands ----

void TfmAddressBookManager::NewBook() {
  TfmAddEditAddressBook Dialog(this, nullptr, FABContext.UserAccessContext);
  if (Dialog.exec() == QDialog::Accepted) {
    auto Book = std::make_unique<TMyABEntity>();
    Book->Assign(Dialog.AddressBook());
    const TRef Ref{TKind::Book, Book->ID, {}};
    if (FABContext.ABListContext.AddAddressBook(Book)) {
      SetModified();
      SyncTree();
      SelectInTree(Ref);
    }
  }
  RunAfterDialog();
}

void TfmAddressBookManager::ApplyInheritance(TMyABEntity& ABook, IMySecurityInfo& AObject,
                                             const std::string& AID, bool AIsBook, bool AContainer,
                                             int AAction, bool AAclChanged) {
  if (!AIsBook && (AAction & 1) != 0) {
    if (IMySecurityInfo* Parent = AObject.GetParentInfo(); Parent != nullptr) {
      TMyUserAccessContext::SetNewInheritedACL(*Parent->GetACL(), *AObject.GetACL(), true);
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
  TMyABEntity* Source = ARef ? Book(*ARef) : nullptr;
  if (Source != nullptr) {
    TfmAddEditAddressBook Dialog(this, Source, FABContext.UserAccessContext);
    if (Dialog.exec() == QDialog::Accepted && (Source = Book(*ARef)) != nullptr) {
      const bool AclChanged = !Source->ACL.IsSameAs(Dialog.AddressBook().ACL);
      if (!Source->IsSameAs(Dialog.AddressBook())) SetModified();
      // The dialog's copy holds the book's entries as they were when it opened.
      Source->Caption = Dialog.AddressBook().Caption;
      Source->ACL.Assign(Dialog.AddressBook().ACL);
      ApplyInheritance(*Source, *Source, Source->ID, true, true, Dialog.InheritanceAction(),
                       AclChanged);
      SyncTree();
    }
  }
  RunAfterDialog();
}

std::optional<TRef> TfmAddressBookManager::EntryPlace() const {
  std::optional<TRef> Place = TreeRef();
  if (!Place || (Place->Kind != TKind::Book && Place->Kind != TKind::Folder)) return std::nullopt;
  return Place;
}

template <typename TEntry>
void TfmAddressBookManager::PlaceNewEntry(const TRef& APlace, TEntry& ADialogCopy) {
  TMyABEntity* Owner = Book(APlace);
  if (Owner == nullptr) return;  // the book went while the dialog was open
  auto Entry = std::make_unique<TEntry>();
  Entry->Assign(ADialogCopy);
  Entry->ABID = Owner->ID;
  Entry->ParentID = APlace.Kind == TKind::Folder ? APlace.ID : std::string();
  TMyABGroupEntity* Parent = Owner->GetGroupById(Entry->ParentID);
  TMyUserAccessContext::SetNewInheritedACL(Parent ? Parent->ACL : Owner->ACL, Entry->ACL, false);
  constexpr bool IsFolder = std::is_same_v<TEntry, TMyABGroupEntity>;
  const TRef Ref{IsFolder ? TKind::Folder : TKind::Connection, Owner->ID, Entry->ID};
  bool Added = false;
  if constexpr (IsFolder)
    Added = Owner->AddGroup(Entry);
  else
    Added = Owner->AddConnection(Entry);
  if (!Added) return;
  SetModified();
  SyncTree();
  SelectInList(Ref);
}

void TfmAddressBookManager::NewFolder() {
  const std::optional<TRef> Place = EntryPlace();
  if (!Place) return;
  TfmAddEditABGroup Dialog(this, nullptr, FABContext.UserAccessContext);
  if (Dialog.exec() == QDialog::Accepted) PlaceNewEntry(*Place, Dialog.Group());
  RunAfterDialog();
}

void TfmAddressBookManager::EditFolder(const std::optional<TRef>& ARef) {
  TMyABGroupEntity* Source = ARef ? Folder(*ARef) : nullptr;
  if (Source != nullptr) {
    TfmAddEditABGroup Dialog(this, Source, FABContext.UserAccessContext);
    if (Dialog.exec() == QDialog::Accepted && (Source = Folder(*ARef)) != nullptr) {
      const bool AclChanged = !Source->ACL.IsSameAs(Dialog.Group().ACL);
      if (!Source->IsSameAs(Dialog.Group())) SetModified();
      Source->Assign(Dialog.Group());
      ApplyInheritance(*Book(*ARef), *Source, Source->ID, false, true, Dialog.InheritanceAction(),
                       AclChanged);
      SyncTree();
      SelectInList(*ARef);
    }
  }
  RunAfterDialog();
}

void TfmAddressBookManager::NewConnection() {
  const std::optional<TRef> Place = EntryPlace();
  if (!Place) return;
  TfmAddEditConnection Dialog(this, nullptr, &FABContext.UserAccessContext);
  if (Dialog.exec() == QDialog::Accepted) PlaceNewEntry(*Place, Dialog.Connection());
  RunAfterDialog();
}

void TfmAddressBookManager::EditConnection(const std::optional<TRef>& ARef) {
  TMyABConnectionEntity* Source = ARef ? Connection(*ARef) : nullptr;
  if (Source != nullptr) {
    TfmAddEditConnection Dialog(this, Source, &FABContext.UserAccessContext);
    if (Dialog.exec() == QDialog::Accepted && (Source = Connection(*ARef)) != nullptr) {
      if (!Source->IsSameAs(Dialog.Connection())) SetModified();
      Source->Assign(Dialog.Connection());
      ApplyInheritance(*Book(*ARef), *Source, Source->ID, false, false, Dialog.InheritanceAction(),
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
  TMyUserAccessContext& Users = FABContext.UserAccessContext;
  typename TTraits::TDialog Dialog(this, nullptr, Users);
  if (Dialog.exec() == QDialog::Accepted) {
    auto Object = std::make_unique<typename TTraits::TObject>();
    Object->Assign(TTraits::Edited(Dialog));
    const TRef Ref{TTraits::kKind, {}, Object->ID};
    if (TTraits::Add(Users, Object)) {
      SetModified();
      SelectInTree({TTraits::kRoot, {}, {}});
      SyncList();
      SelectInList(Ref);
    }
  }
  RunAfterDialog();
}

template <typename TTraits>
void TfmAddressBookManager::EditPrincipal(const std::optional<TRef>& ARef) {
  TMyUserAccessContext& Users = FABContext.UserAccessContext;
  typename TTraits::TObject* Source = ARef ? TTraits::Get(Users, ARef->ID) : nullptr;
  if (Source != nullptr) {
    typename TTraits::TDialog Dialog(this, Source, Users);
    if (Dialog.exec() == QDialog::Accepted && (Source = TTraits::Get(Users, ARef->ID)) != nullptr) {
      if (!Source->IsSameAs(TTraits::Edited(Dialog))) SetModified();
      Source->Assign(TTraits::Edited(Dialog));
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
  const QString Name = NameOf(*ARef);
  if (Name.isNull()) return;  // not an object, or not linked to a book
  const bool Yes =
      AskYesNo(this, LangText("question"), LangText("adm_delete_ab_request").arg(Name));
  bool Deleted = false;
  switch (Yes ? ARef->Kind : TKind::Up) {
    case TKind::Book:
      Deleted = FABContext.ABListContext.DeleteAddressBook(ARef->BookId);
      break;
    case TKind::Folder:
      if (TMyABEntity* Owner = Book(*ARef)) Deleted = Owner->DeleteGroup(ARef->ID, true);
      break;
    case TKind::Connection:
      if (TMyABEntity* Owner = Book(*ARef)) Deleted = Owner->DeleteConnection(ARef->ID);
      break;
    case TKind::User:
      Deleted = FABContext.UserAccessContext.DeleteUser(ARef->ID);
      break;
    case TKind::UserGroup:
      Deleted = FABContext.UserAccessContext.DeleteGroup(ARef->ID);
      break;
    default:
      break;
  }
  if (Deleted) {
    SetModified();
    SyncTree();
  }
  // A notice that came while the question was open: acted on now, unless the copy changed.
  RunAfterDialog();
}

void TfmAddressBookManager::Rename(QTreeWidgetItem& AItem) {
  const TRef Ref = RefOf(AItem);
  const QString Old = NameOf(Ref);
  const QString Name = AItem.text(0).trimmed();
  const auto Restore = [&] {
    const TUpdatingFlag Guard(FListUpdating);
    AItem.setText(0, Old);
  };
  if (Old.isNull() || Name == Old) return Restore();
  if (Name.isEmpty()) return Restore();
  TMyUserAccessContext& Users = FABContext.UserAccessContext;
  const std::string Text = Name.toStdString();
  if (Ref.Kind == TKind::User || Ref.Kind == TKind::UserGroup) {
    const bool IsUser = Ref.Kind == TKind::User;
    const TMyUserAccessPrincipal* Other =
        IsUser ? static_cast<TMyUserAccessPrincipal*>(Users.GetUserByName(Text))
               : Users.GetGroupByName(Text);
    if (Other != nullptr && !TMyTextCompare::SameText(Other->ID, Ref.ID)) {
      Restore();
      ShowWarningBox(this, LangText("warning"),
                     (IsUser ? LangText("fm_add_edit_user_already_exists")
                             : LangText("fm_add_edit_ab_user_group_already_exists"))
                         .arg(Name));
      return;
    }
  }
  switch (Ref.Kind) {
    case TKind::Book:
      Book(Ref)->Caption = Text;
      break;
    case TKind::Folder:
      Folder(Ref)->Caption = Text;
      break;
    case TKind::Connection:
      Connection(Ref)->Caption = Text;
      break;
    case TKind::User:
      Users.GetUserById(Ref.ID)->Name = Text;
      break;
    case TKind::UserGroup:
      Users.GetGroupById(Ref.ID)->Name = Text;
      break;
    default:
      return;
  }
  SetModified();
  // Rebuilt once the edit has finished with the item.
  QTimer::singleShot(0, this, [this] { SyncTree(); });
}

void TfmAddressBookManager::Execute() {
  const std::optional<TRef> Ref = ListRef();
  if (!Ref) return;
  switch (Ref->Kind) {
    case TKind::Up:
      if (QTreeWidgetItem* Current = FUi->tvStruct->currentItem(); Current && Current->parent())
        FUi->tvStruct->setCurrentItem(Current->parent());
      break;
    case TKind::Book:
    case TKind::Folder:
      SelectInTree(*Ref);
      if (QTreeWidgetItem* Current = FUi->tvStruct->currentItem()) Current->setExpanded(true);
      break;
    case TKind::Connection:
      EditConnection(Ref);
      break;
    case TKind::User:
      EditUser(Ref);
      break;
    case TKind::UserGroup:
      EditUserGroup(Ref);
      break;
    default:
      break;
  }
}

void TfmAddressBookManager::CopyInternetId() {
  const std::optional<TRef> Ref = ListRef();
  if (!Ref || Ref->Kind != TKind::Connection) return;
  if (const TMyABConnectionEntity* Entry = Connection(*Ref); Entry != nullptr)
    QApplication::clipboard()->setText(Q(Entry->PeerId));
}

bool TfmAddressBookManager::Move(const TRef& AWhat, const TRef& ATarget) {
  if ((AWhat.Kind != TKind::Folder && AWhat.Kind != TKind::Connection) ||
      (ATarget.Kind != TKind::Book && ATarget.Kind != TKind::Folder) ||
      AWhat.BookId != ATarget.BookId)
    return false;
  TMyABEntity* Owner = Book(AWhat);
  if (Owner == nullptr) return false;
  const std::string NewParent = ATarget.Kind == TKind::Folder ? ATarget.ID : std::string();
  TMyABGroupEntity* ParentFolder = Owner->GetGroupById(NewParent);
  if (!NewParent.empty() && ParentFolder == nullptr) return false;
  TMyABTreeEntity* Entry = AWhat.Kind == TKind::Folder
                               ? static_cast<TMyABTreeEntity*>(Owner->GetGroupById(AWhat.ID))
                               : Owner->GetConnectionById(AWhat.ID);
  if (Entry == nullptr || Entry->ParentID == NewParent) return false;
  if (AWhat.Kind == TKind::Folder) {
    // A folder cannot go into itself or below itself.
    for (std::string Step = NewParent; !Step.empty();) {
      if (TMyTextCompare::SameText(Step, AWhat.ID)) {
        ShowWarningBox(this, LangText("warning"), LangText("adm_ab_manager_move_into_itself"));
        return false;
      }
      const TMyABGroupEntity* Up = Owner->GetGroupById(Step);
      Step = Up != nullptr ? Up->ParentID : std::string();
    }
  }
  Entry->ParentID = NewParent;
  // The entry now inherits from its new place.
  if (Entry->ACL.EnableInherit)
    TMyUserAccessContext::SetNewInheritedACL(ParentFolder ? ParentFolder->ACL : Owner->ACL,
                                             Entry->ACL, true);
  if (AWhat.Kind == TKind::Folder && Entry->ACL.EnableInherit)
    Owner->PropogatePermissions(Entry->ACL, Entry->ID, false);
  SetModified();
  SyncTree();
  return true;
}

void TfmAddressBookManager::AutoImport() {
  TAutoImport Values;
  if (!FAutoImport || !FAutoImport(Values)) return;
  if (FModified) {
    ShowWarningBox(this, LangText("warning"), LangText("adm_ab_manager_apply_changes_first"));
    return;
  }
  const bool WasOn = !Values.ABId.empty();
  TfmAutoImport Dialog(this, FABContext.ABListContext, WasOn, Values.ABId, Values.ABGroupId,
                       Values.DefaultConnection);
  if (Dialog.exec() == QDialog::Accepted) {
    TQvexMessage Message;
    Message.StringParam = Dialog.AutoImportUse() ? Dialog.AutoImportABId() : std::string();
    Message.StringParam2 = Dialog.AutoImportUse() ? Dialog.AutoImportABGroupId() : std::string();
    Message.Data = TMyHashUtils::Base64ToData(Dialog.AutoImportDefaultConnection());
    FSend(AdminSetAutoImport, Message.Serialize());
    // Hosts already registered pass through auto-import only when they register again.
    if (!WasOn && Dialog.AutoImportUse()) FSend(AdminCloseIdle, {});
  }
  RunAfterDialog();
}

// Drag and drop of folders and connections onto a book or folder, and in-place renaming.
bool TfmAddressBookManager::eventFilter(QObject* AWatched, QEvent* AEvent) {
  Ui::TfmAddressBookManager& U = *FUi;
  // While renaming, keys go to the editor, not to the list.
  if (AWatched == U.lvItems && AEvent->type() == QEvent::KeyPress) {
    const auto* Key = static_cast<QKeyEvent*>(AEvent);
    if ((Key->key() == Qt::Key_Return || Key->key() == Qt::Key_Enter) &&
        Key->modifiers() == Qt::NoModifier) {
      Execute();
      return true;
    }
  }
  const bool OnTree = AWatched == U.tvStruct->viewport();
  const bool OnList = AWatched == U.lvItems->viewport();
  if ((OnTree || OnList) &&
      (AEvent->type() == QEvent::DragEnter || AEvent->type() == QEvent::DragMove ||
       AEvent->type() == QEvent::Drop)) {
    auto* Drop = static_cast<QDropEvent*>(AEvent);
    QTreeWidget* View = OnTree ? static_cast<QTreeWidget*>(U.tvStruct) : U.lvItems;
    auto* Source = qobject_cast<QTreeWidget*>(Drop->source());
    const QList<QTreeWidgetItem*> Dragged =
        Source != nullptr ? Source->selectedItems() : QList<QTreeWidgetItem*>();
    if (Source == U.tvStruct && Dragged.isEmpty() && Source->currentItem() != nullptr)
      const_cast<QList<QTreeWidgetItem*>&>(Dragged).append(Source->currentItem());
    QTreeWidgetItem* Target = View->itemAt(Drop->position().toPoint());
    std::optional<TRef> TargetRef;
    if (Target != nullptr) TargetRef = RefOf(*Target);
    if (OnList && TargetRef && TargetRef->Kind == TKind::Up) {
      QTreeWidgetItem* Current = U.tvStruct->currentItem();
      TargetRef =
          Current && Current->parent() ? std::optional(RefOf(*Current->parent())) : std::nullopt;
    }
    if (OnList && !TargetRef) TargetRef = TreeRef();
    const bool Fits =
        TargetRef && !Dragged.isEmpty() &&
        std::all_of(Dragged.begin(), Dragged.end(), [&](QTreeWidgetItem* AItem) {
          const TRef What = RefOf(*AItem);
          return (What.Kind == TKind::Folder || What.Kind == TKind::Connection) &&
                 (TargetRef->Kind == TKind::Book || TargetRef->Kind == TKind::Folder) &&
                 What.BookId == TargetRef->BookId;
        });
    if (!Fits) {
      Drop->ignore();
      return true;
    }
    Drop->setDropAction(Qt::MoveAction);
    Drop->accept();
    if (AEvent->type() == QEvent::Drop) {
      std::vector<TRef> Moving;
      for (QTreeWidgetItem* Item : Dragged) Moving.push_back(RefOf(*Item));
      for (const TRef& What : Moving) Move(What, *TargetRef);
    }
    return true;
  }
  return QMainWindow::eventFilter(AWatched, AEvent);
}

}  // namespace tarvox
