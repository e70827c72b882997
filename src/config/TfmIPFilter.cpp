#include "TfmIPFilter.h"

#include <QAction>
#include <QMenu>
#include <QToolBar>

#include "InternetIdSettings.h"
#include "LangReader.h"
#include "TfmFilterIPRange.h"
#include "uIpFilterText.h"
#include "uTranslateComponents.h"
#include "ui_TfmIPFilter.h"

namespace tarvox {

namespace {

QAction* MakeAction(QWidget* AOwner, const char* AName, const QString& AText, const QString& AHint,
                    const QKeySequence& AShortcut) {
  auto* Action = new QAction(AText, AOwner);
  Action->setObjectName(QLatin1String(AName));
  Action->setToolTip(AHint);
  Action->setShortcut(AShortcut);
  AOwner->addAction(Action);
  return Action;
}

}  // namespace

TfmIPFilter::TfmIPFilter(QWidget* AOwner, bool AShowBlackList)
    : QDialog(AOwner), FUi(std::make_unique<Ui::TfmIPFilter>()), FShowBlackList(AShowBlackList) {
  FUi->setupUi(this);
  setObjectName(QStringLiteral("fmIPFilter"));
  FUi->tcPermissions->SetTabCaptions({QStringLiteral("Black list"), QStringLiteral("White list")});
  FAdd = MakeAction(this, "actAdd", QStringLiteral("Add"), QStringLiteral("Add range"),
                    QKeySequence(Qt::CTRL | Qt::Key_N));
  FEdit = MakeAction(this, "actEdit", QStringLiteral("Edit"), QStringLiteral("Edit range"),
                     QKeySequence(Qt::CTRL | Qt::Key_E));
  FDelete = MakeAction(this, "actDelete", QStringLiteral("Delete"), QStringLiteral("Delete range"),
                       QKeySequence(Qt::Key_Delete));
  FUi->tbActions->addActions({FAdd, FEdit, FDelete});
  auto* Popup = new QMenu(this);
  Popup->setObjectName(QStringLiteral("pmRanges"));
  Popup->addActions({FAdd, FEdit});
  Popup->addSeparator();
  Popup->addAction(FDelete);
  FUi->lbRanges->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FUi->lbRanges, &QWidget::customContextMenuRequested, this,
          [this, Popup](const QPoint& APos) { Popup->popup(FUi->lbRanges->mapToGlobal(APos)); });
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
  const QSignalBlocker Quiet(FUi->tcPermissions);
  FUi->tcPermissions->setCurrentIndex(FShowBlackList ? kBlackListTab : kWhiteListTab);
  SynchronizeList();
}

QStringList& TfmIPFilter::CurrentList() {
  return FUi->tcPermissions->currentIndex() == kBlackListTab ? BlackList : WhiteList;
}

int TfmIPFilter::SelectedRow() const {
  const auto Selected = FUi->lbRanges->selectedItems();
  return Selected.isEmpty() ? -1 : FUi->lbRanges->row(Selected.front());
}

void TfmIPFilter::SynchronizeList() {
  QListWidget* Rows = FUi->lbRanges;
  const int Selected = SelectedRow();
  const int Top = Rows->count() > 0 ? Rows->row(Rows->itemAt(0, 0)) : -1;
  Rows->clear();
  for (const QString& Entry : CurrentList()) Rows->addItem(FilterEntryRow(Entry));
  if (Top >= 0 && Top < Rows->count())
    Rows->scrollToItem(Rows->item(Top), QAbstractItemView::PositionAtTop);
  if (Selected >= 0 && Selected < Rows->count()) Rows->setCurrentRow(Selected);
  UpdateActions();
}

void TfmIPFilter::UpdateActions() {
  const bool HasRow = SelectedRow() >= 0;
  FEdit->setEnabled(HasRow);
  FDelete->setEnabled(HasRow);
}

void TfmIPFilter::AddEntry() {
  TfmFilterIPRange Range(this);
  if (Range.exec() != QDialog::Accepted) return;
  CurrentList().append(Range.Entry());
  SynchronizeList();
}

void TfmIPFilter::EditEntry() {
  const int Row = SelectedRow();
  if (Row < 0 || Row >= CurrentList().size()) return;
  const QStringList Parts = SplitFilterEntry(CurrentList()[Row]);
  if (Parts.isEmpty()) return;
  TfmFilterIPRange Range(this);
  Range.ShowEntryParts(Parts);
  if (Range.exec() != QDialog::Accepted) return;
  CurrentList()[Row] = Range.Entry();
  SynchronizeList();
}

void TfmIPFilter::DeleteEntry() {
  const int Row = SelectedRow();
  if (Row < 0 || Row >= CurrentList().size()) return;
  CurrentList().removeAt(Row);
  SynchronizeList();
}

}  // namespace tarvox
