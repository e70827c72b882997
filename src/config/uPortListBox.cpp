/*
 * Keeps port numbers as texts in a list widget, which is the only store: no second list has to be
 * kept in step. Stored comma text enters through Load, which filters it, and leaves through
 * CommaText in the order shown. Add and ReplaceSelected select the new entry before they sort,
 * because Sort empties the widget and finds the selection again by its text.
 */
#include "uPortListBox.h"

#include <QListWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "uUserAccess.h"

namespace tarvox {

namespace {

int PortValue(const QString& AText) {
  bool ok = false;
  const int value = AText.toInt(&ok);
  return ok ? value : 0;
}

}  // namespace

void TPortListBox::Load(const QString& ACommaText) {
  FList->clear();
  for (const std::string& entry : FromCommaText(ACommaText.toStdString())) {
    bool ok = false;
    const int port = QString::fromStdString(entry).toInt(&ok);
    // The text is kept as stored, not rewritten from the number: "080" passes as 80 and still goes
    // back out as "080".
    if (ok && port >= 1 && port <= 65535) FList->addItem(QString::fromStdString(entry));
  }
  Sort();
}

QString TPortListBox::CommaText() const {
  std::vector<std::string> entries;
  for (int i = 0; i < FList->count(); ++i) entries.push_back(FList->item(i)->text().toStdString());
  return QString::fromStdString(ToCommaText(entries));
}

void TPortListBox::Sort() {
  if (FList->count() == 0) return;
  // Copied before clear() below, which deletes the items and the current one with them.
  const QString selected = HasSelection() ? FList->currentItem()->text() : QString();
  QStringList texts;
  for (int i = 0; i < FList->count(); ++i) texts << FList->item(i)->text();
  std::stable_sort(texts.begin(), texts.end(),
                   [](const QString& A, const QString& B) { return PortValue(A) < PortValue(B); });
  FList->clear();
  FList->addItems(texts);
  if (!selected.isEmpty() && !FList->findItems(selected, Qt::MatchExactly).isEmpty()) {
    Select(selected);
  } else {
    FList->setCurrentRow(0);
  }
}

void TPortListBox::Add(int APort) {
  // Compared by value, so a listed "080" already stands for 80.
  for (int i = 0; i < FList->count(); ++i)
    if (PortValue(FList->item(i)->text()) == APort) return;
  const QString text = QString::number(APort);
  FList->addItem(text);
  Select(text);
  Sort();
}

void TPortListBox::ReplaceSelected(int APort) {
  if (!HasSelection()) return;
  const QString text = QString::number(APort);
  if (!FList->findItems(text, Qt::MatchExactly).isEmpty()) {
    Select(text);
    return;
  }
  RemoveSelected();
  FList->addItem(text);
  Select(text);
  Sort();
}

void TPortListBox::RemoveSelected() {
  if (!HasSelection()) return;
  const int row = FList->currentRow();
  // takeItem hands the item over to the caller, hence the delete.
  delete FList->takeItem(row);
  // With three rows and row 2 removed, min(2, 1) selects row 1, the new last one.
  if (FList->count() > 0) FList->setCurrentRow(std::min(row, FList->count() - 1));
}

int TPortListBox::SelectedPort(int ADefault) const {
  return HasSelection() ? PortValue(FList->currentItem()->text()) : ADefault;
}

bool TPortListBox::HasSelection() const {
  return FList->currentItem() != nullptr && FList->currentItem()->isSelected();
}

void TPortListBox::Select(const QString& AText) {
  const auto found = FList->findItems(AText, Qt::MatchExactly);
  if (!found.isEmpty()) FList->setCurrentItem(found.front());
}

}  // namespace tarvox
