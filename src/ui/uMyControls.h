#pragma once
// Controls whose captions live in several places (column headers, tab texts) get one string-list
// property each, so a language file line can set them all: "lvActive.columns=#\n;ID\n;IP".
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>

namespace tarvox {

// A list in report view: whole rows, read-only; "columns" holds the header captions.
class TMyListView : public QTreeWidget {
  Q_OBJECT
  Q_PROPERTY(QStringList columns READ Columns WRITE SetColumns)
 public:
  explicit TMyListView(QWidget* AParent = nullptr);
  QStringList Columns() const;
  // Sets as many captions as there are columns and values.
  void SetColumns(const QStringList& ACaptions);
};

// The same report view over an item model: "columns" sets the model's header captions.
class TMyItemListView : public QTreeView {
  Q_OBJECT
  Q_PROPERTY(QStringList columns READ Columns WRITE SetColumns)
 public:
  explicit TMyItemListView(QWidget* AParent = nullptr);
  QStringList Columns() const;
  void SetColumns(const QStringList& ACaptions);
};

// A page control; "tabCaptions" holds the captions of its tabs in order.
class TMyPageControl : public QTabWidget {
  Q_OBJECT
  Q_PROPERTY(QStringList tabCaptions READ TabCaptions WRITE SetTabCaptions)
 public:
  explicit TMyPageControl(QWidget* AParent = nullptr);
  QStringList TabCaptions() const;
  void SetTabCaptions(const QStringList& ACaptions);
};

// A row of tabs over one shared view; "tabCaptions" holds the captions of its tabs in order.
class TMyTabControl : public QTabBar {
  Q_OBJECT
  Q_PROPERTY(QStringList tabCaptions READ TabCaptions WRITE SetTabCaptions)
 public:
  explicit TMyTabControl(QWidget* AParent = nullptr);
  QStringList TabCaptions() const;
  // Sets the captions given and adds tabs for the rest, so a form can list its tabs in one line.
  void SetTabCaptions(const QStringList& ACaptions);
};

}  // namespace tarvox
