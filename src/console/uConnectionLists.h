#pragma once
// The two connection lists of the main window: filling them from the server's channel list,
// sorting them by a column (three states: none, ascending, descending), and their column widths
// as the text the console settings keep.
#include <QIcon>
#include <QString>
#include <cstdint>

#include "uAdminCommands.h"

namespace tarvox {

class TMyListView;

// Columns of both lists; the idle list has the first four.
enum TConnectionColumn : int {
  kColumnNumber = 0,
  kColumnId = 1,
  kColumnIp = 2,
  kColumnComputer = 3,
  kColumnRead = 4,
  kColumnWritten = 5,
};

// A list's sort state: the column and the order (0 none, 1 ascending, 2 descending).
struct TListSort {
  int Column = 0;
  int Order = 0;
};

// The state after a click on AColumn's header: the same column steps through ascending,
// descending and none; another column starts ascending.
TListSort NextSort(TListSort ACurrent, int AColumn);

// The icons of the active list's rows by channel role.
struct TRoleIcons {
  QIcon ViewerRequest;  // Kind 1
  QIcon HostData;       // Kind 3
};

// Replaces the rows by the list's entries in document order (running number from 1). The row
// that was selected (by channel ID) stays selected, the focused one focused. AIcons: the active
// list's role icons; null for the idle list, which also has no byte counts.
void FillConnectionList(TMyListView& AView, const TMyIOCPClientInfoList& AList,
                        const TRoleIcons* AIcons);

// Sorts the rows and draws the header's sort mark. Order 0 puts them back in the server's order.
void SortConnectionList(TMyListView& AView, TListSort ASort);

// The channel ID (server's connection identifier) a row stands for.
QString RowChannelId(const TMyListView& AView, int ARow);

// Column widths as decimal numbers joined by ";", and back (missing or bad entries leave the
// column's width as it is).
QString ColumnWidthsText(const TMyListView& AView);
void ApplyColumnWidths(TMyListView& AView, const QString& AText);

}  // namespace tarvox
