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
constexpr int kNumberRole = Qt::UserRole + 1;
constexpr int kBytesReadRole = Qt::UserRole + 2;
constexpr int kBytesWrittenRole = Qt::UserRole + 3;

QString FromUtf8(const std::string& AText) { return QString::fromStdString(AText); }

// -1, 0 or 1 for two rows by the column's own order.
int CompareRows(const QTreeWidgetItem& A, const QTreeWidgetItem& B, int AColumn) {
  auto Numeric = [&](int ARole) {
    const qlonglong Left = A.data(0, ARole).toLongLong();
    const qlonglong Right = B.data(0, ARole).toLongLong();
    return Left < Right ? -1 : (Left > Right ? 1 : 0);
  };
  switch (AColumn) {
    case colNumber:
      return Numeric(kNumberRole);
    case colRead:
      return Numeric(kBytesReadRole);
    case colWritten:
      return Numeric(kBytesWrittenRole);
    default: {
      const int Result = A.text(AColumn).compare(B.text(AColumn));
      return Result < 0 ? -1 : (Result > 0 ? 1 : 0);
    }
  }
}

}  // namespace

TListSort NextSort(TListSort ACurrent, int AColumn) {
  if (AColumn != ACurrent.Column) return TListSort{AColumn, 1};
  return TListSort{AColumn, (ACurrent.Order + 1) % 3};
}

void FillConnectionList(TMyListView& AView, const TMyIOCPClientInfoList& AList,
                        const TRoleIcons* AIcons) {
  const QTreeWidgetItem* Selected =
      AView.selectedItems().isEmpty() ? nullptr : AView.selectedItems().front();
  const QString SelectedId = Selected ? Selected->data(0, kChannelIdRole).toString() : QString();
  const QTreeWidgetItem* Current = AView.currentItem();
  const QString CurrentId = Current ? Current->data(0, kChannelIdRole).toString() : QString();

  AView.setUpdatesEnabled(false);
  AView.clear();
  QTreeWidgetItem* NewSelected = nullptr;
  QTreeWidgetItem* NewCurrent = nullptr;
  std::lock_guard Guard(AList.Locker());
  int Number = 0;
  for (const auto& Entry : AList.ClientList) {
    auto* Row = new QTreeWidgetItem(&AView);
    ++Number;
    const QString ChannelId = FromUtf8(Entry->ID);
    Row->setText(colNumber, QString::number(Number));
    Row->setData(0, kChannelIdRole, ChannelId);
    Row->setData(0, kNumberRole, Number);
    Row->setText(colId, FromUtf8(TMyCommonUtils::DecorateInternetId(Entry->InternetId)));
    Row->setText(colIp, FromUtf8(Entry->IP));
    Row->setText(colComputer, FromUtf8(Entry->Version.DeviceName));
    if (AIcons != nullptr) {
      Row->setData(0, kBytesReadRole, static_cast<qlonglong>(Entry->BytesRead));
      Row->setData(0, kBytesWrittenRole, static_cast<qlonglong>(Entry->BytesWritten));
      Row->setText(colRead, QString::number(Entry->BytesRead));
      Row->setText(colWritten, QString::number(Entry->BytesWritten));
      Row->setTextAlignment(colRead, Qt::AlignRight | Qt::AlignVCenter);
      Row->setTextAlignment(colWritten, Qt::AlignRight | Qt::AlignVCenter);
      if (Entry->Kind == 1) Row->setIcon(colNumber, AIcons->ViewerRequest);
      if (Entry->Kind == 3) Row->setIcon(colNumber, AIcons->HostData);
    }
    if (!ChannelId.isEmpty() && ChannelId == SelectedId) NewSelected = Row;
    if (!ChannelId.isEmpty() && ChannelId == CurrentId) NewCurrent = Row;
  }
  if (NewCurrent != nullptr) AView.setCurrentItem(NewCurrent, 0, QItemSelectionModel::NoUpdate);
  if (NewSelected != nullptr) NewSelected->setSelected(true);
  AView.setUpdatesEnabled(true);
}

void SortConnectionList(TMyListView& AView, TListSort ASort) {
  QHeaderView* Header = AView.header();
  Header->setSortIndicatorShown(ASort.Order != 0);
  if (ASort.Order != 0)
    Header->setSortIndicator(ASort.Column,
                             ASort.Order == 1 ? Qt::AscendingOrder : Qt::DescendingOrder);
  if (ASort.Order == 0 || ASort.Column < 0 || ASort.Column >= AView.columnCount()) return;

  const QString SelectedId =
      AView.selectedItems().isEmpty()
          ? QString()
          : AView.selectedItems().front()->data(0, kChannelIdRole).toString();
  std::vector<QTreeWidgetItem*> Rows;
  while (AView.topLevelItemCount() > 0) Rows.push_back(AView.takeTopLevelItem(0));
  std::stable_sort(Rows.begin(), Rows.end(), [&](QTreeWidgetItem* A, QTreeWidgetItem* B) {
    const int Result = CompareRows(*A, *B, ASort.Column);
    return ASort.Order == 2 ? Result > 0 : Result < 0;
  });
  for (QTreeWidgetItem* Row : Rows) {
    AView.addTopLevelItem(Row);
    if (!SelectedId.isEmpty() && Row->data(0, kChannelIdRole).toString() == SelectedId)
      Row->setSelected(true);
  }
}

QString RowChannelId(const TMyListView& AView, int ARow) {
  const QTreeWidgetItem* Row = AView.topLevelItem(ARow);
  return Row ? Row->data(0, kChannelIdRole).toString() : QString();
}

QString ColumnWidthsText(const TMyListView& AView) {
  QStringList Widths;
  for (int I = 0; I < AView.columnCount(); ++I) Widths << QString::number(AView.columnWidth(I));
  return Widths.join(QLatin1Char(';'));
}

void ApplyColumnWidths(TMyListView& AView, const QString& AText) {
  const QStringList Widths = AText.split(QLatin1Char(';'));
  for (int I = 0; I < std::min<int>(AView.columnCount(), static_cast<int>(Widths.size())); ++I) {
    bool Ok = false;
    const int Width = Widths[I].trimmed().toInt(&Ok);
    if (Ok && Width > 0 && Width < 10000) AView.setColumnWidth(I, Width);
  }
}

}  // namespace tarvox
