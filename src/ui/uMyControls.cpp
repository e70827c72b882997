#include "uMyControls.h"

#include <QHeaderView>

namespace tarvox {

TMyListView::TMyListView(QWidget* AParent) : QTreeWidget(AParent) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  header()->setStretchLastSection(false);
}

QStringList TMyListView::Columns() const {
  QStringList Captions;
  for (int I = 0; I < columnCount(); ++I) Captions << headerItem()->text(I);
  return Captions;
}

void TMyListView::SetColumns(const QStringList& ACaptions) {
  const int Count = std::min<int>(columnCount(), static_cast<int>(ACaptions.size()));
  for (int I = 0; I < Count; ++I) headerItem()->setText(I, ACaptions[I]);
}

TMyPageControl::TMyPageControl(QWidget* AParent) : QTabWidget(AParent) {}

namespace {

// The tab texts of a page control or a tab bar.
template <typename TTabs>
QStringList TabTexts(const TTabs& ATabs) {
  QStringList Captions;
  for (int I = 0; I < ATabs.count(); ++I) Captions << ATabs.tabText(I);
  return Captions;
}

}  // namespace

QStringList TMyPageControl::TabCaptions() const { return TabTexts(*this); }

void TMyPageControl::SetTabCaptions(const QStringList& ACaptions) {
  const int Count = std::min<int>(count(), static_cast<int>(ACaptions.size()));
  for (int I = 0; I < Count; ++I) setTabText(I, ACaptions[I]);
}

TMyTabControl::TMyTabControl(QWidget* AParent) : QTabBar(AParent) {}

QStringList TMyTabControl::TabCaptions() const { return TabTexts(*this); }

void TMyTabControl::SetTabCaptions(const QStringList& ACaptions) {
  for (int I = 0; I < ACaptions.size(); ++I) {
    if (I < count()) {
      setTabText(I, ACaptions[I]);
    } else {
      addTab(ACaptions[I]);
    }
  }
}

}  // namespace tarvox
