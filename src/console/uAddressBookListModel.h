#pragma once
// The address-book manager's list as an item model over the window's copy of the context: what
// one place of the tree holds (the books; the users; the user groups; or a book's or folder's
// "..", folders and connections), in natural order, folders before connections. Names are edited
// in place and entries are dragged onto books and folders through the model; what a rename or a
// move may do is decided by the window, which the model asks.
#include <QStringList>
#include <optional>
#include <vector>

#include "uAddressBookItemModel.h"

class QStyle;

namespace tarvox {

class TAddressBookListModel : public TAddressBookItemModel {
  Q_OBJECT
 public:
  TAddressBookListModel(TMyABContext& AContext, QStyle& AStyle, QObject* AParent = nullptr);

  // Shows what APlace holds, read afresh from the context (nullopt: nothing).
  void Show(const std::optional<TRef>& APlace);
  const std::optional<TRef>& Place() const { return FPlace; }
  QModelIndex IndexOf(const TRef& ARef) const;
  // Where a drop on AIndex lands: a book or folder line, ".." (the place's parent), or the empty
  // area (the place itself).
  std::optional<TRef> DropTarget(const QModelIndex& AIndex) const;

  QModelIndex index(int ARow, int AColumn, const QModelIndex& AParent = {}) const override;
  QModelIndex parent(const QModelIndex& AChild) const override;
  int rowCount(const QModelIndex& AParent = {}) const override;
  int columnCount(const QModelIndex& AParent = {}) const override;
  Qt::ItemFlags flags(const QModelIndex& AIndex) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation,
                      int ARole = Qt::DisplayRole) const override;
  bool setHeaderData(int ASection, Qt::Orientation AOrientation, const QVariant& AValue,
                     int ARole = Qt::EditRole) override;

 private:
  struct TLine : TItem {
    int Group;  // ".." first, then folders (and everything of a root place), then connections
  };
  std::vector<TLine> ReadLines(const TRef& APlace) const;
  const TItem* ItemAt(const QModelIndex& AIndex) const override;
  // On a line the view reports that line as the parent; between lines, the place itself.
  std::optional<TRef> DropTargetAt(int ARow, const QModelIndex& AParent) const override;

  TMyABContext& FContext;
  QStyle& FStyle;
  std::optional<TRef> FPlace;
  std::vector<TLine> FLines;
  QStringList FHeaders{QStringLiteral("Name"), QStringLiteral("Description")};
};

}  // namespace tarvox
