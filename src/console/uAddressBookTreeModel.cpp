#include "uAddressBookTreeModel.h"

#include <QStyle>
#include <algorithm>

#include "AddressBookManagerItems.h"
#include "LangReader.h"
#include "uPrincipalIcons.h"

namespace tarvox {

using namespace abmanager;

namespace {

// Deeper folder chains than this are a broken document, not a tree to show.
constexpr int kMaxDepth = 256;

}  // namespace

TAddressBookTreeModel::TAddressBookTreeModel(TMyABContext& AContext, QStyle& AStyle,
                                             QObject* AParent)
    : TAddressBookItemModel(AParent),
      FContext(AContext),
      FStyle(AStyle),
      FRoot(std::make_unique<TNode>()) {}

TAddressBookTreeModel::~TAddressBookTreeModel() = default;

TAddressBookTreeModel::TNode& TAddressBookTreeModel::Add(TNode& AParent, QString AName, TRef ARef,
                                                         QIcon AIcon) {
  auto node = std::make_unique<TNode>();
  node->Name = std::move(AName);
  node->Ref = std::move(ARef);
  node->Icon = std::move(AIcon);
  node->Parent = &AParent;
  AParent.Children.push_back(std::move(node));
  return *AParent.Children.back();
}

// Folders by ParentID from the book's top; a parent that does not exist hides its subtree.
void TAddressBookTreeModel::AddFolders(TNode& AParent, TMyABEntity& ABook,
                                       const std::string& AParentId, int ADepth) {
  if (ADepth > kMaxDepth) return;
  for (TMyABGroupEntity* group : ABook.GetGroupList(AParentId, false)) {
    if (group->ID.empty()) continue;
    TNode& node = Add(AParent, Q(group->Caption), {TKind::Folder, ABook.ID, group->ID},
                      FStyle.standardIcon(QStyle::SP_DirClosedIcon));
    AddFolders(node, ABook, group->ID, ADepth + 1);
  }
}

void TAddressBookTreeModel::SortAndNumber(TNode& ANode) {
  // The fixed nodes keep their order; books and folders go in natural order.
  if (ANode.Parent != nullptr)
    std::stable_sort(ANode.Children.begin(), ANode.Children.end(),
                     [](const auto& A, const auto& B) { return NaturalLess(A->Name, B->Name); });
  for (std::size_t row = 0; row < ANode.Children.size(); ++row) {
    ANode.Children[row]->Row = static_cast<int>(row);
    SortAndNumber(*ANode.Children[row]);
  }
}

void TAddressBookTreeModel::Reload() {
  beginResetModel();
  FRoot = std::make_unique<TNode>();
  TNode& books = Add(*FRoot, LangText("adm_ab_manager_service_node_address_books"),
                     {TKind::Books, {}, {}}, FStyle.standardIcon(QStyle::SP_DirHomeIcon));
  Add(*FRoot, LangText("adm_ab_manager_service_node_users"), {TKind::Users, {}, {}},
      PrincipalIcon(TPrincipalKind::User));
  Add(*FRoot, LangText("adm_ab_manager_service_node_groups"), {TKind::Groups, {}, {}},
      PrincipalIcon(TPrincipalKind::Group));
  {
    std::lock_guard lock(FContext.Locker());
    for (const auto& book : FContext.ABListContext.AddressBookList()) {
      TNode& node = Add(books, Q(book->Caption), {TKind::Book, book->ID, {}},
                        FStyle.standardIcon(QStyle::SP_DriveNetIcon));
      AddFolders(node, *book, {}, 0);
    }
  }
  SortAndNumber(*FRoot);
  endResetModel();
}

TAddressBookTreeModel::TNode* TAddressBookTreeModel::NodeOf(const QModelIndex& AIndex) const {
  return AIndex.isValid() ? static_cast<TNode*>(AIndex.internalPointer()) : FRoot.get();
}

const TAddressBookTreeModel::TItem* TAddressBookTreeModel::ItemAt(const QModelIndex& AIndex) const {
  return AIndex.isValid() ? NodeOf(AIndex) : nullptr;
}

QModelIndex TAddressBookTreeModel::Find(const TNode& ANode, const TRef& ARef) const {
  for (const auto& child : ANode.Children) {
    if (SameRef(child->Ref, ARef)) return createIndex(child->Row, 0, child.get());
    if (const QModelIndex found = Find(*child, ARef); found.isValid()) return found;
  }
  return {};
}

QModelIndex TAddressBookTreeModel::IndexOf(const TRef& ARef) const { return Find(*FRoot, ARef); }

QModelIndex TAddressBookTreeModel::index(int ARow, int AColumn, const QModelIndex& AParent) const {
  const TNode* parent = NodeOf(AParent);
  if (AColumn != 0 || ARow < 0 || ARow >= static_cast<int>(parent->Children.size())) return {};
  return createIndex(ARow, 0, parent->Children[ARow].get());
}

QModelIndex TAddressBookTreeModel::parent(const QModelIndex& AChild) const {
  if (!AChild.isValid()) return {};
  const TNode* parent = NodeOf(AChild)->Parent;
  if (parent == nullptr || parent == FRoot.get()) return {};
  return createIndex(parent->Row, 0, const_cast<TNode*>(parent));
}

int TAddressBookTreeModel::rowCount(const QModelIndex& AParent) const {
  if (AParent.column() > 0) return 0;
  return static_cast<int>(NodeOf(AParent)->Children.size());
}

int TAddressBookTreeModel::columnCount(const QModelIndex&) const { return 1; }

Qt::ItemFlags TAddressBookTreeModel::flags(const QModelIndex& AIndex) const {
  if (!AIndex.isValid()) return Qt::NoItemFlags;
  const TKind kind = RefAt(AIndex).Kind;
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  if (kind == TKind::Book || kind == TKind::Folder)
    flags |= Qt::ItemIsEditable | Qt::ItemIsDropEnabled;
  if (kind == TKind::Folder) flags |= Qt::ItemIsDragEnabled;
  return flags;
}

std::optional<TAddressBookTreeModel::TRef> TAddressBookTreeModel::DropTargetAt(
    int, const QModelIndex& AParent) const {
  if (!AParent.isValid()) return std::nullopt;
  return RefAt(AParent);
}

}  // namespace tarvox
