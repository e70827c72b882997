#include "uAddressBookItemModel.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <algorithm>

#include "AddressBookManagerItems.h"

namespace tarvox {

TAddressBookItemModel::TRef TAddressBookItemModel::RefAt(const QModelIndex& AIndex) const {
  const TItem* item = ItemAt(AIndex);
  return item != nullptr ? item->Ref : TRef{TKind::Up, {}, {}};
}

QVariant TAddressBookItemModel::data(const QModelIndex& AIndex, int ARole) const {
  const TItem* item = ItemAt(AIndex);
  if (item == nullptr) return {};
  const bool first = AIndex.column() == 0;
  switch (ARole) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return first ? item->Name : item->Description;
    case Qt::DecorationRole:
      return first ? QVariant(item->Icon) : QVariant();
    case kKindRole:
      return static_cast<int>(item->Ref.Kind);
    case kBookRole:
      return abmanager::Q(item->Ref.BookId);
    case kIdRole:
      return abmanager::Q(item->Ref.ID);
    default:
      return {};
  }
}

std::vector<TAddressBookItemModel::TRef> TAddressBookItemModel::DraggedRefs(
    const QMimeData* AData) {
  std::vector<TRef> refs;
  if (AData == nullptr) return refs;
  QDataStream stream(AData->data(QString::fromLatin1(kDragMime)));
  while (!stream.atEnd()) {
    int kind = 0;
    QString book, id;
    stream >> kind >> book >> id;
    if (stream.status() != QDataStream::Ok) break;
    refs.push_back({static_cast<TKind>(kind), book.toStdString(), id.toStdString()});
  }
  return refs;
}

bool TAddressBookItemModel::Movable(const std::vector<TRef>& AWhat, const TRef& ATarget) {
  return !AWhat.empty() && (ATarget.Kind == TKind::Book || ATarget.Kind == TKind::Folder) &&
         std::all_of(AWhat.begin(), AWhat.end(), [&](const TRef& AEntry) {
           return (AEntry.Kind == TKind::Folder || AEntry.Kind == TKind::Connection) &&
                  AEntry.BookId == ATarget.BookId;
         });
}

bool TAddressBookItemModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) {
  if (ARole != Qt::EditRole || AIndex.column() != 0 || !(flags(AIndex) & Qt::ItemIsEditable) ||
      !FRename)
    return false;
  // The window changes the copy and shows it afresh; a refused name simply stays as it was.
  return FRename(RefAt(AIndex), AValue.toString());
}

QStringList TAddressBookItemModel::mimeTypes() const { return {QString::fromLatin1(kDragMime)}; }

QMimeData* TAddressBookItemModel::mimeData(const QModelIndexList& AIndexes) const {
  QByteArray encoded;
  QDataStream stream(&encoded, QIODevice::WriteOnly);
  for (const QModelIndex& index : AIndexes) {
    if (index.column() != 0) continue;
    const TRef ref = RefAt(index);
    stream << static_cast<int>(ref.Kind) << QString::fromStdString(ref.BookId)
           << QString::fromStdString(ref.ID);
  }
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(kDragMime), encoded);
  return data;
}

bool TAddressBookItemModel::canDropMimeData(const QMimeData* AData, Qt::DropAction AAction,
                                            int ARow, int, const QModelIndex& AParent) const {
  if (AAction != Qt::MoveAction) return false;
  const std::optional<TRef> target = DropTargetAt(ARow, AParent);
  return target && Movable(DraggedRefs(AData), *target);
}

bool TAddressBookItemModel::dropMimeData(const QMimeData* AData, Qt::DropAction AAction, int ARow,
                                         int AColumn, const QModelIndex& AParent) {
  if (!canDropMimeData(AData, AAction, ARow, AColumn, AParent) || !FMove) return false;
  FMove(DraggedRefs(AData), *DropTargetAt(ARow, AParent));
  // The lines change through the window once the move is done; the view removes nothing itself.
  return false;
}

}  // namespace tarvox
