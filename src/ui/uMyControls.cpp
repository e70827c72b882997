#include "uMyControls.h"

#include <QHeaderView>

namespace tarvox {

namespace {

// Whole rows, one at a time, no tree decoration, not edited unless a window says so.
void SetUpReportView(QTreeView& AView) {
  AView.setRootIsDecorated(false);
  AView.setItemsExpandable(false);
  AView.setUniformRowHeights(true);
  AView.setAllColumnsShowFocus(true);
  AView.setSelectionBehavior(QAbstractItemView::SelectRows);
  AView.setSelectionMode(QAbstractItemView::SingleSelection);
  AView.setEditTriggers(QAbstractItemView::NoEditTriggers);
}

}  // namespace

TMyListView::TMyListView(QWidget* AParent) : QTreeWidget(AParent) {
  SetUpReportView(*this);
  header()->setStretchLastSection(false);
}

QStringList TMyListView::Columns() const {
  QStringList captions;
  for (int i = 0; i < columnCount(); ++i) captions << headerItem()->text(i);
  return captions;
}

void TMyListView::SetColumns(const QStringList& ACaptions) {
  // The shorter side decides: five captions for three columns set three and drop two, and two
  // captions leave the third header as it was.
  const int count = std::min<int>(columnCount(), static_cast<int>(ACaptions.size()));
  for (int i = 0; i < count; ++i) headerItem()->setText(i, ACaptions[i]);
}

TMyItemListView::TMyItemListView(QWidget* AParent) : QTreeView(AParent) { SetUpReportView(*this); }

QStringList TMyItemListView::Columns() const {
  QStringList captions;
  if (model() == nullptr) return captions;
  for (int i = 0; i < model()->columnCount(); ++i)
    captions << model()->headerData(i, Qt::Horizontal).toString();
  return captions;
}

void TMyItemListView::SetColumns(const QStringList& ACaptions) {
  if (model() == nullptr) return;
  const int count = std::min<int>(model()->columnCount(), static_cast<int>(ACaptions.size()));
  for (int i = 0; i < count; ++i) model()->setHeaderData(i, Qt::Horizontal, ACaptions[i]);
}

TMyPageControl::TMyPageControl(QWidget* AParent) : QTabWidget(AParent) {}

namespace {

// The tab texts of a page control or a tab bar.
template <typename TTabs>
QStringList TabTexts(const TTabs& ATabs) {
  // A template because QTabWidget and QTabBar both offer count() and tabText() but share no base
  // class that declares them.
  QStringList captions;
  for (int i = 0; i < ATabs.count(); ++i) captions << ATabs.tabText(i);
  return captions;
}

}  // namespace

QStringList TMyPageControl::TabCaptions() const { return TabTexts(*this); }

void TMyPageControl::SetTabCaptions(const QStringList& ACaptions) {
  const int shown = std::min<int>(count(), static_cast<int>(ACaptions.size()));
  for (int i = 0; i < shown; ++i) setTabText(i, ACaptions[i]);
}

TMyTabControl::TMyTabControl(QWidget* AParent) : QTabBar(AParent) {}

QStringList TMyTabControl::TabCaptions() const { return TabTexts(*this); }

void TMyTabControl::SetTabCaptions(const QStringList& ACaptions) {
  for (int i = 0; i < ACaptions.size(); ++i) {
    // count() is read anew on each pass, and addTab appends, so a new tab lands at index i. With
    // two tabs and four captions, tabs 0 and 1 are renamed and 2 and 3 added; surplus tabs are
    // kept.
    if (i < count()) {
      setTabText(i, ACaptions[i]);
    } else {
      addTab(ACaptions[i]);
    }
  }
}

}  // namespace tarvox
