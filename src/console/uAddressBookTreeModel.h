#pragma once
// The address-book manager's tree as an item model over the window's copy of the context: the
// node "Address books" with each book and its folders (in natural order), and the nodes "Users"
// and "Groups". Books and folders are renamed in place and folders dragged onto books and folders
// through the model; the window decides what a rename or a move may do.
#include <memory>
#include <vector>

#include "uAddressBookItemModel.h"

class QStyle;

namespace tarvox {

class TAddressBookTreeModel : public TAddressBookItemModel {
  Q_OBJECT
 public:
  TAddressBookTreeModel(TMyABContext& AContext, QStyle& AStyle, QObject* AParent = nullptr);
  ~TAddressBookTreeModel() override;

  // Reads the tree afresh from the context (and the fixed nodes' names in the current language).
  void Reload();
  // Invalid when no node stands for ARef.
  QModelIndex IndexOf(const TRef& ARef) const;

  QModelIndex index(int ARow, int AColumn, const QModelIndex& AParent = {}) const override;
  QModelIndex parent(const QModelIndex& AChild) const override;
  int rowCount(const QModelIndex& AParent = {}) const override;
  int columnCount(const QModelIndex& AParent = {}) const override;
  Qt::ItemFlags flags(const QModelIndex& AIndex) const override;

 protected:
  // On a book or folder the view reports that node as the parent; between nodes, the node they
  // belong to.
  std::optional<TRef> DropTargetAt(int ARow, const QModelIndex& AParent) const override;

 private:
  struct TNode : TItem {
    TNode* Parent = nullptr;
    int Row = 0;
    std::vector<std::unique_ptr<TNode>> Children;
  };
  TNode* NodeOf(const QModelIndex& AIndex) const;
  const TItem* ItemAt(const QModelIndex& AIndex) const override;
  TNode& Add(TNode& AParent, QString AName, TRef ARef, QIcon AIcon);
  void AddFolders(TNode& AParent, TMyABEntity& ABook, const std::string& AParentId, int ADepth);
  static void SortAndNumber(TNode& ANode);
  QModelIndex Find(const TNode& ANode, const TRef& ARef) const;

  TMyABContext& FContext;
  QStyle& FStyle;
  std::unique_ptr<TNode> FRoot;
};

}  // namespace tarvox
