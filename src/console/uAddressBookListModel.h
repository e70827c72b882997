#pragma once
// The address-book manager's list as an item model over the window's copy of the context: what
// one place of the tree holds (the books; the users; the user groups; or a book's or folder's
// "..", folders and connections), in natural order, folders before connections. Names are edited
// in place and entries are dragged onto books and folders through the model; what a rename or a
// move may do is decided by the window, which the model asks.
#include <QAbstractItemModel>
#include <QIcon>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "AddressBookManagerForm.h"

class QStyle;

namespace tarvox {

class TAddressBookListModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  using TRef = TfmAddressBookManager::TRef;
  using TKind = TfmAddressBookManager::TKind;
  enum TRole { KindRole = Qt::UserRole, BookRole, IdRole };
  static constexpr const char* kDragMime = "application/x-tarvox-ab-entry";
  // A new name for the object; false leaves it as it was.
  using TRename = std::function<bool(const TRef& AWhat, const QString& AName)>;
  // Folders and connections dropped onto a book or folder.
  using TMove = std::function<void(const std::vector<TRef>& AWhat, const TRef& ATarget)>;

  TAddressBookListModel(TMyABContext& AContext, QStyle& AStyle, QObject* AParent = nullptr);
  void SetRename(TRename ARename) { FRename = std::move(ARename); }
  void SetMove(TMove AMove) { FMove = std::move(AMove); }

  // Shows what APlace holds, read afresh from the context (nullopt: nothing).
  void Show(const std::optional<TRef>& APlace);
  const std::optional<TRef>& Place() const { return FPlace; }
  TRef RefAt(const QModelIndex& AIndex) const;
  QModelIndex IndexOf(const TRef& ARef) const;
  // Where a drop on AIndex lands: a book or folder line, ".." (the place's parent), or the empty
  // area (the place itself).
  std::optional<TRef> DropTarget(const QModelIndex& AIndex) const;
  // Whether every one of AWhat may go to ATarget: folders and connections into a book or folder
  // of their own book.
  static bool Movable(const std::vector<TRef>& AWhat, const TRef& ATarget);

  QModelIndex index(int ARow, int AColumn, const QModelIndex& AParent = {}) const override;
  QModelIndex parent(const QModelIndex& AChild) const override;
  int rowCount(const QModelIndex& AParent = {}) const override;
  int columnCount(const QModelIndex& AParent = {}) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& AIndex, const QVariant& AValue,
               int ARole = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& AIndex) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation,
                      int ARole = Qt::DisplayRole) const override;
  bool setHeaderData(int ASection, Qt::Orientation AOrientation, const QVariant& AValue,
                     int ARole = Qt::EditRole) override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& AIndexes) const override;
  bool canDropMimeData(const QMimeData* AData, Qt::DropAction AAction, int ARow, int AColumn,
                       const QModelIndex& AParent) const override;
  bool dropMimeData(const QMimeData* AData, Qt::DropAction AAction, int ARow, int AColumn,
                    const QModelIndex& AParent) override;
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

  // The references a drag carries.
  static std::vector<TRef> DraggedRefs(const QMimeData* AData);

 private:
  struct TLine {
    QString Name;
    QString Description;
    TRef Ref;
    QIcon Icon;
    int Group;  // ".." first, then folders (and everything of a root place), then connections
  };
  std::vector<TLine> ReadLines(const TRef& APlace) const;
  // A drop at (ARow, AParent) as the view reports it: on a line, or between lines (the place).
  std::optional<TRef> TargetOf(int ARow, const QModelIndex& AParent) const;

  TMyABContext& FContext;
  QStyle& FStyle;
  std::optional<TRef> FPlace;
  std::vector<TLine> FLines;
  QStringList FHeaders{QStringLiteral("Name"), QStringLiteral("Description")};
  TRename FRename;
  TMove FMove;
};

}  // namespace tarvox
