#include "TfmIPFilter.h"

#include <QAction>
#include <QMenu>
#include <QToolBar>

#include "InternetIdSettings.h"
#include "LangReader.h"
#include "TfmFilterIPRange.h"
#include "uIpFilterText.h"
#include "uProductPicture.h"
#include "uTranslateComponents.h"
#include "ui_TfmIPFilter.h"

namespace tarvox {

namespace {

// The owner is the action's parent and deletes it. Adding the action to the owner as well ties the
// shortcut to the dialog, whichever toolbar or menu also shows it.
QAction* MakeAction(QWidget* AOwner, const char* AName, const QString& AText, const QString& AHint,
                    const QKeySequence& AShortcut) {
  auto* action = new QAction(AText, AOwner);
  action->setObjectName(QLatin1String(AName));
  action->setToolTip(AHint);
  action->setShortcut(AShortcut);
  AOwner->addAction(action);
  return action;
}

}  // namespace

TfmIPFilter::TfmIPFilter(QWidget* AOwner, bool AShowBlackList)
    : QDialog(AOwner), FUi(std::make_unique<Ui::TfmIPFilter>()), FShowBlackList(AShowBlackList) {
  FUi->setupUi(this);
  setObjectName(QStringLiteral("fmIPFilter"));
  setWindowIcon(ProductIcon());
  FUi->tcPermissions->SetTabCaptions({QStringLiteral("Black list"), QStringLiteral("White list")});
  FAdd = MakeAction(this, "actAdd", QStringLiteral("Add"), QStringLiteral("Add range"),
                    QKeySequence(Qt::CTRL | Qt::Key_N));
  FEdit = MakeAction(this, "actEdit", QStringLiteral("Edit"), QStringLiteral("Edit range"),
                     QKeySequence(Qt::CTRL | Qt::Key_E));
  FDelete = MakeAction(this, "actDelete", QStringLiteral("Delete"), QStringLiteral("Delete range"),
                       QKeySequence(Qt::Key_Delete));
  FUi->tbActions->addActions({FAdd, FEdit, FDelete});
  auto* popup = new QMenu(this);
  popup->setObjectName(QStringLiteral("pmRanges"));
  popup->addActions({FAdd, FEdit});
  popup->addSeparator();
  popup->addAction(FDelete);
  FUi->lbRanges->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FUi->lbRanges, &QWidget::customContextMenuRequested, this,
          [this, popup](const QPoint& APos) { popup->popup(FUi->lbRanges->mapToGlobal(APos)); });
  TranslateComponents(this, CurrentLanguageFile());

  (AShowBlackList ? FUi->rbUseBlackList : FUi->rbUseWhiteList)->setChecked(true);
  connect(FAdd, &QAction::triggered, this, &TfmIPFilter::AddEntry);
  connect(FEdit, &QAction::triggered, this, &TfmIPFilter::EditEntry);
  connect(FDelete, &QAction::triggered, this, &TfmIPFilter::DeleteEntry);
  connect(FUi->lbRanges, &QListWidget::itemSelectionChanged, this, &TfmIPFilter::UpdateActions);
  connect(FUi->lbRanges, &QListWidget::itemDoubleClicked, this, [this] {
    if (SelectedRow() >= 0) EditEntry();
  });
  connect(FUi->tcPermissions, &QTabBar::currentChanged, this, &TfmIPFilter::SynchronizeList);
  connect(FUi->btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  UpdateActions();
}

TfmIPFilter::~TfmIPFilter() = default;

int TfmIPFilter::FilterKind() const {
  return FUi->rbUseBlackList->isChecked() ? TInetIdConfigSettings::kFilterBlackList
                                          : TInetIdConfigSettings::kFilterWhiteList;
}

void TfmIPFilter::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  // Blocked so that changing the tab does not fill the rows once through currentChanged and again
  // through the call below. That call is needed in any case, since no signal comes when the index
  // stays the same. Filling here rather than in the constructor shows the lists as they stand when
  // the dialog opens.
  const QSignalBlocker quiet(FUi->tcPermissions);
  FUi->tcPermissions->setCurrentIndex(FShowBlackList ? kBlackListTab : kWhiteListTab);
  SynchronizeList();
}

// Returns a reference to the member itself, so append, removeAt and assignment through it change
// the stored list.
QStringList& TfmIPFilter::CurrentList() {
  return FUi->tcPermissions->currentIndex() == kBlackListTab ? BlackList : WhiteList;
}

// The first selected row, or -1 when nothing is selected; callers test for that before indexing.
int TfmIPFilter::SelectedRow() const {
  const auto selected = FUi->lbRanges->selectedItems();
  return selected.isEmpty() ? -1 : FUi->lbRanges->row(selected.front());
}

void TfmIPFilter::SynchronizeList() {
  QListWidget* rows = FUi->lbRanges;
  const int selected = SelectedRow();
  // The row at the upper edge of the view is remembered because clear() loses the scroll position
  // as well as the selection.
  const int top = rows->count() > 0 ? rows->row(rows->itemAt(0, 0)) : -1;
  rows->clear();
  for (const QString& entry : CurrentList()) rows->addItem(FilterEntryRow(entry));
  if (top >= 0 && top < rows->count())
    rows->scrollToItem(rows->item(top), QAbstractItemView::PositionAtTop);
  // After deleting row 2 of 5, row 2 is selected again and now shows the following entry. After
  // deleting the last one, row 4, only 4 rows remain, 4 < 4 fails and nothing is selected.
  if (selected >= 0 && selected < rows->count()) rows->setCurrentRow(selected);
  UpdateActions();
}

void TfmIPFilter::UpdateActions() {
  const bool hasRow = SelectedRow() >= 0;
  FEdit->setEnabled(hasRow);
  FDelete->setEnabled(hasRow);
}

// New entries go to the end of the list on the current tab; a cancelled dialog changes nothing.
void TfmIPFilter::AddEntry() {
  TfmFilterIPRange range(this);
  if (range.exec() != QDialog::Accepted) return;
  CurrentList().append(range.Entry());
  SynchronizeList();
}

void TfmIPFilter::EditEntry() {
  const int row = SelectedRow();
  // Guards the index, because the shortcut and double click lead here as well as the button.
  if (row < 0 || row >= CurrentList().size()) return;
  const QStringList parts = SplitFilterEntry(CurrentList()[row]);
  if (parts.isEmpty()) return;
  TfmFilterIPRange range(this);
  range.ShowEntryParts(parts);
  if (range.exec() != QDialog::Accepted) return;
  // The entry is replaced in its place, keeping the order of the list. The row is still valid
  // after exec, as the modal dialog keeps the user from changing the list meanwhile.
  CurrentList()[row] = range.Entry();
  SynchronizeList();
}

void TfmIPFilter::DeleteEntry() {
  const int row = SelectedRow();
  if (row < 0 || row >= CurrentList().size()) return;
  CurrentList().removeAt(row);
  SynchronizeList();
}

}  // namespace tarvox
