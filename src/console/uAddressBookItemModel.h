#pragma once
// What the address-book manager's two item models share: what a line or node shows and the
// reference it stands for, renaming through setData and moving by drag and drop, both decided by
// the window, and what a drag carries between the tree and the list.
#include <QAbstractItemModel>
#include <QIcon>
#include <functional>
#include <optional>
#include <vector>

#include "AddressBookManagerForm.h"

class QMimeData;

namespace tarvox {

class TAddressBookItemModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  using TRef = TfmAddressBookManager::TRef;
  using TKind = TfmAddressBookManager::TKind;
  enum TRole { kKindRole = Qt::UserRole, kBookRole, kIdRole };
  static constexpr const char* kDragMime = "application/x-tarvox-ab-entry";
  // A new name for the object; false leaves it as it was.
  using TRename = std::function<bool(const TRef& AWhat, const QString& AName)>;
  // Folders and connections dropped onto a book or folder.
  using TMove = std::function<void(const std::vector<TRef>& AWhat, const TRef& ATarget)>;

  using QAbstractItemModel::QAbstractItemModel;
  void SetRename(TRename ARename) { FRename = std::move(ARename); }
  void SetMove(TMove AMove) { FMove = std::move(AMove); }
  // What AIndex stands for; TKind::Up where no line or node is.
  TRef RefAt(const QModelIndex& AIndex) const;

  // The references a drag carries.
  static std::vector<TRef> DraggedRefs(const QMimeData* AData);
  // Whether every one of AWhat may go to ATarget: folders and connections into a book or folder
  // of their own book.
  static bool Movable(const std::vector<TRef>& AWhat, const TRef& ATarget);

  // The name (in the first column) or the description, the icon, and the reference's parts.
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& AIndex, const QVariant& AValue,
               int ARole = Qt::EditRole) override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& AIndexes) const override;
  bool canDropMimeData(const QMimeData* AData, Qt::DropAction AAction, int ARow, int AColumn,
                       const QModelIndex& AParent) const override;
  bool dropMimeData(const QMimeData* AData, Qt::DropAction AAction, int ARow, int AColumn,
                    const QModelIndex& AParent) override;
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

 protected:
  // What one line of the list or node of the tree shows and stands for.
  struct TItem {
    QString Name;
    QString Description;
    TRef Ref;
    QIcon Icon;
  };
  // The item at AIndex; null where there is none (the invalid index, a row past the end).
  virtual const TItem* ItemAt(const QModelIndex& AIndex) const = 0;
  // Where a drop the view reports at (ARow, AParent) lands; nullopt: nowhere.
  virtual std::optional<TRef> DropTargetAt(int ARow, const QModelIndex& AParent) const = 0;

 private:
  TRename FRename;
  TMove FMove;
};

}  // namespace tarvox
