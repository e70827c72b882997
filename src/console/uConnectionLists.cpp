#include "uConnectionLists.h"

#include <QHeaderView>
#include <algorithm>
#include <vector>

#include "uCommonUtils.h"
#include "uMyControls.h"

namespace tarvox {

namespace {

// Item data of a row (column 0).
constexpr int kChannelIdRole = Qt::UserRole;
// Kept as numbers because cell text would put "10" before "9".
constexpr int kNumberRole = Qt::UserRole + 1;
constexpr int kBytesReadRole = Qt::UserRole + 2;
constexpr int kBytesWrittenRole = Qt::UserRole + 3;

QString FromUtf8(const std::string& AText) { return QString::fromStdString(AText); }

// -1, 0 or 1 for two rows by the column's own order.
int CompareRows(const QTreeWidgetItem& A, const QTreeWidgetItem& B, int AColumn) {
  auto numeric = [&](int ARole) {
    const qlonglong left = A.data(0, ARole).toLongLong();
    const qlonglong right = B.data(0, ARole).toLongLong();
    return left < right ? -1 : (left > right ? 1 : 0);
  };
  switch (AColumn) {
    case kColumnNumber:
      return numeric(kNumberRole);
    case kColumnRead:
      return numeric(kBytesReadRole);
    case kColumnWritten:
      return numeric(kBytesWrittenRole);
    default: {
      const int result = A.text(AColumn).compare(B.text(AColumn));
      return result < 0 ? -1 : (result > 0 ? 1 : 0);
    }
  }
}

}  // namespace

TListSort NextSort(TListSort ACurrent, int AColumn) {
  if (AColumn != ACurrent.Column) return TListSort{AColumn, 1};
  // Order 1 gives 2, and order 2 gives (2 + 1) % 3 = 0, which is unsorted.
  return TListSort{AColumn, (ACurrent.Order + 1) % 3};
}

void FillConnectionList(TMyListView& AView, const TMyIOCPClientInfoList& AList,
                        const TRoleIcons* AIcons) {
  const QTreeWidgetItem* selected =
      AView.selectedItems().isEmpty() ? nullptr : AView.selectedItems().front();
  const QString selectedId = selected ? selected->data(0, kChannelIdRole).toString() : QString();
  const QTreeWidgetItem* current = AView.currentItem();
  const QString currentId = current ? current->data(0, kChannelIdRole).toString() : QString();

  AView.setUpdatesEnabled(false);
  AView.clear();
  QTreeWidgetItem* newSelected = nullptr;
  QTreeWidgetItem* newCurrent = nullptr;
  std::lock_guard guard(AList.Locker());
  int number = 0;
  for (const auto& entry : AList.ClientList) {
    auto* row = new QTreeWidgetItem(&AView);
    ++number;
    const QString channelId = FromUtf8(entry->ID);
    row->setText(kColumnNumber, QString::number(number));
    row->setData(0, kChannelIdRole, channelId);
    row->setData(0, kNumberRole, number);
    row->setText(kColumnId, FromUtf8(TMyCommonUtils::DecorateInternetId(entry->InternetId)));
    row->setText(kColumnIp, FromUtf8(entry->IP));
    row->setText(kColumnComputer, FromUtf8(entry->Version.DeviceName));
    if (AIcons != nullptr) {
      row->setData(0, kBytesReadRole, static_cast<qlonglong>(entry->BytesRead));
      row->setData(0, kBytesWrittenRole, static_cast<qlonglong>(entry->BytesWritten));
      row->setText(kColumnRead, QString::number(entry->BytesRead));
      row->setText(kColumnWritten, QString::number(entry->BytesWritten));
      row->setTextAlignment(kColumnRead, Qt::AlignRight | Qt::AlignVCenter);
      row->setTextAlignment(kColumnWritten, Qt::AlignRight | Qt::AlignVCenter);
      if (entry->Kind == 1) row->setIcon(kColumnNumber, AIcons->ViewerRequest);
      if (entry->Kind == 3) row->setIcon(kColumnNumber, AIcons->HostData);
    }
    if (!channelId.isEmpty() && channelId == selectedId) newSelected = row;
    if (!channelId.isEmpty() && channelId == currentId) newCurrent = row;
  }
  if (newCurrent != nullptr) AView.setCurrentItem(newCurrent, 0, QItemSelectionModel::NoUpdate);
  if (newSelected != nullptr) newSelected->setSelected(true);
  AView.setUpdatesEnabled(true);
}

void SortConnectionList(TMyListView& AView, TListSort ASort) {
  QHeaderView* header = AView.header();
  header->setSortIndicatorShown(ASort.Order != 0);
  if (ASort.Order != 0)
    header->setSortIndicator(ASort.Column,
                             ASort.Order == 1 ? Qt::AscendingOrder : Qt::DescendingOrder);
  if (ASort.Column < 0 || ASort.Column >= AView.columnCount()) return;
  // Order 0 is the list's own order: the server's, which the row numbers keep.
  const int column = ASort.Order == 0 ? static_cast<int>(kColumnNumber) : ASort.Column;

  const QString selectedId =
      AView.selectedItems().isEmpty()
          ? QString()
          : AView.selectedItems().front()->data(0, kChannelIdRole).toString();
  std::vector<QTreeWidgetItem*> rows;
  while (AView.topLevelItemCount() > 0) rows.push_back(AView.takeTopLevelItem(0));
  std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* A, QTreeWidgetItem* B) {
    const int result = CompareRows(*A, *B, column);
    return ASort.Order == 2 ? result > 0 : result < 0;
  });
  for (QTreeWidgetItem* row : rows) {
    AView.addTopLevelItem(row);
    if (!selectedId.isEmpty() && row->data(0, kChannelIdRole).toString() == selectedId)
      row->setSelected(true);
  }
}

QString RowChannelId(const TMyListView& AView, int ARow) {
  const QTreeWidgetItem* row = AView.topLevelItem(ARow);
  return row ? row->data(0, kChannelIdRole).toString() : QString();
}

QString ColumnWidthsText(const TMyListView& AView) {
  QStringList widths;
  for (int i = 0; i < AView.columnCount(); ++i) widths << QString::number(AView.columnWidth(i));
  return widths.join(QLatin1Char(';'));
}

void ApplyColumnWidths(TMyListView& AView, const QString& AText) {
  const QStringList widths = AText.split(QLatin1Char(';'));
  // With "120;;80" column 0 gets 120, column 1 keeps its width because the empty entry does not
  // parse, and column 2 gets 80.
  for (int i = 0; i < std::min<int>(AView.columnCount(), static_cast<int>(widths.size())); ++i) {
    bool ok = false;
    const int width = widths[i].trimmed().toInt(&ok);
    if (ok && width > 0 && width < 10000) AView.setColumnWidth(i, width);
  }
}

}  // namespace tarvox
