#include "uAddressBookListModel.h"

#include <QStyle>
#include <algorithm>

#include "AddressBookManagerItems.h"
#include "uPrincipalIcons.h"

namespace tarvox {

using namespace abmanager;

TAddressBookListModel::TAddressBookListModel(TMyABContext& AContext, QStyle& AStyle,
                                             QObject* AParent)
    : TAddressBookItemModel(AParent), FContext(AContext), FStyle(AStyle) {}

std::vector<TAddressBookListModel::TLine> TAddressBookListModel::ReadLines(
    const TRef& APlace) const {
  std::vector<TLine> lines;
  const auto addPrincipals = [&lines](const auto& APrincipals, TKind AKind, TPrincipalKind AIcon) {
    for (const auto& principal : APrincipals)
      lines.push_back({{Q(principal->Name),
                        Q(principal->Description),
                        {AKind, {}, principal->ID},
                        PrincipalIcon(AIcon, principal->Active)},
                       1});
  };
  std::lock_guard lock(FContext.Locker());
  switch (APlace.Kind) {
    case TKind::Books:
      for (const auto& book : FContext.ABListContext.AddressBookList())
        lines.push_back({{Q(book->Caption),
                          Q(book->Description),
                          {TKind::Book, book->ID, {}},
                          FStyle.standardIcon(QStyle::SP_DriveNetIcon)},
                         1});
      break;
    case TKind::Users:
      addPrincipals(FContext.UserAccessContext.Users(), TKind::User, TPrincipalKind::User);
      break;
    case TKind::Groups:
      addPrincipals(FContext.UserAccessContext.Groups(), TKind::UserGroup, TPrincipalKind::Group);
      break;
    case TKind::Book:
    case TKind::Folder: {
      TMyABEntity* book = FContext.ABListContext.GetAddressBookById(APlace.BookId);
      if (book == nullptr) break;
      lines.push_back({{QStringLiteral(".."),
                        {},
                        {TKind::Up, {}, {}},
                        FStyle.standardIcon(QStyle::SP_FileDialogToParent)},
                       0});
      for (TMyABGroupEntity* group : book->GetGroupList(APlace.ID, false))
        lines.push_back({{Q(group->Caption),
                          {},
                          {TKind::Folder, book->ID, group->ID},
                          FStyle.standardIcon(QStyle::SP_DirClosedIcon)},
                         1});
      for (TMyABConnectionEntity* entry : book->GetConnectionList(APlace.ID, false))
        lines.push_back({{Q(entry->Caption),
                          {},
                          {TKind::Connection, book->ID, entry->ID},
                          FStyle.standardIcon(QStyle::SP_ComputerIcon)},
                         2});
      break;
    }
    default:
      break;
  }
  std::stable_sort(lines.begin(), lines.end(), [](const TLine& A, const TLine& B) {
    return A.Group != B.Group ? A.Group < B.Group : NaturalLess(A.Name, B.Name);
  });
  return lines;
}

void TAddressBookListModel::Show(const std::optional<TRef>& APlace) {
  beginResetModel();
  FPlace = APlace;
  FLines = APlace ? ReadLines(*APlace) : std::vector<TLine>();
  endResetModel();
}

const TAddressBookListModel::TItem* TAddressBookListModel::ItemAt(const QModelIndex& AIndex) const {
  if (!AIndex.isValid() || AIndex.row() >= static_cast<int>(FLines.size())) return nullptr;
  return &FLines[AIndex.row()];
}

QModelIndex TAddressBookListModel::IndexOf(const TRef& ARef) const {
  for (std::size_t row = 0; row < FLines.size(); ++row)
    if (SameRef(FLines[row].Ref, ARef)) return index(static_cast<int>(row), 0);
  return {};
}

QModelIndex TAddressBookListModel::index(int ARow, int AColumn, const QModelIndex& AParent) const {
  if (AParent.isValid() || ARow < 0 || ARow >= static_cast<int>(FLines.size()) || AColumn < 0 ||
      AColumn >= columnCount())
    return {};
  return createIndex(ARow, AColumn);
}

QModelIndex TAddressBookListModel::parent(const QModelIndex&) const { return {}; }

int TAddressBookListModel::rowCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(FLines.size());
}

int TAddressBookListModel::columnCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : 2;
}

Qt::ItemFlags TAddressBookListModel::flags(const QModelIndex& AIndex) const {
  if (!AIndex.isValid()) return FPlace ? Qt::ItemIsDropEnabled : Qt::NoItemFlags;
  const TKind kind = RefAt(AIndex).Kind;
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
  if (AIndex.column() == 0 && kind != TKind::Up) flags |= Qt::ItemIsEditable;
  if (kind == TKind::Folder || kind == TKind::Connection) flags |= Qt::ItemIsDragEnabled;
  if (kind == TKind::Up || kind == TKind::Book || kind == TKind::Folder)
    flags |= Qt::ItemIsDropEnabled;
  return flags;
}

QVariant TAddressBookListModel::headerData(int ASection, Qt::Orientation AOrientation,
                                           int ARole) const {
  if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole || ASection < 0 ||
      ASection >= FHeaders.size())
    return {};
  return FHeaders[ASection];
}

bool TAddressBookListModel::setHeaderData(int ASection, Qt::Orientation AOrientation,
                                          const QVariant& AValue, int ARole) {
  if (AOrientation != Qt::Horizontal || ARole != Qt::EditRole || ASection < 0 ||
      ASection >= FHeaders.size())
    return false;
  FHeaders[ASection] = AValue.toString();
  emit headerDataChanged(AOrientation, ASection, ASection);
  return true;
}

std::optional<TAddressBookListModel::TRef> TAddressBookListModel::DropTarget(
    const QModelIndex& AIndex) const {
  if (!FPlace) return std::nullopt;
  if (!AIndex.isValid()) return FPlace;
  const TRef line = RefAt(AIndex);
  if (line.Kind != TKind::Up) return line;
  // "..": the place's parent, a folder or the book.
  if (FPlace->Kind != TKind::Folder) return std::nullopt;
  std::lock_guard lock(FContext.Locker());
  TMyABEntity* book = FContext.ABListContext.GetAddressBookById(FPlace->BookId);
  const TMyABGroupEntity* folder = book != nullptr ? book->GetGroupById(FPlace->ID) : nullptr;
  if (folder == nullptr) return std::nullopt;
  if (folder->ParentID.empty()) return TRef{TKind::Book, FPlace->BookId, {}};
  return TRef{TKind::Folder, FPlace->BookId, folder->ParentID};
}

std::optional<TAddressBookListModel::TRef> TAddressBookListModel::DropTargetAt(
    int ARow, const QModelIndex& AParent) const {
  return DropTarget(ARow < 0 ? AParent : QModelIndex());
}

}  // namespace tarvox
