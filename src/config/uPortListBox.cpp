#include "uPortListBox.h"

#include <QListWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "uUserAccess.h"

namespace tarvox {

namespace {

int PortValue(const QString& AText) {
  bool Ok = false;
  const int Value = AText.toInt(&Ok);
  return Ok ? Value : 0;
}

}  // namespace

void TPortListBox::Load(const QString& ACommaText) {
  FList->clear();
  for (const std::string& Entry : FromCommaText(ACommaText.toStdString())) {
    bool Ok = false;
    const int Port = QString::fromStdString(Entry).toInt(&Ok);
    if (Ok && Port >= 1 && Port <= 65535) FList->addItem(QString::fromStdString(Entry));
  }
  Sort();
}

QString TPortListBox::CommaText() const {
  std::vector<std::string> Entries;
  for (int I = 0; I < FList->count(); ++I) Entries.push_back(FList->item(I)->text().toStdString());
  return QString::fromStdString(ToCommaText(Entries));
}

void TPortListBox::Sort() {
  if (FList->count() == 0) return;
  const QString Selected = HasSelection() ? FList->currentItem()->text() : QString();
  QStringList Texts;
  for (int I = 0; I < FList->count(); ++I) Texts << FList->item(I)->text();
  std::stable_sort(Texts.begin(), Texts.end(),
                   [](const QString& A, const QString& B) { return PortValue(A) < PortValue(B); });
  FList->clear();
  FList->addItems(Texts);
  if (!Selected.isEmpty() && !FList->findItems(Selected, Qt::MatchExactly).isEmpty()) {
    Select(Selected);
  } else {
    FList->setCurrentRow(0);
  }
}

void TPortListBox::Add(int APort) {
  for (int I = 0; I < FList->count(); ++I)
    if (PortValue(FList->item(I)->text()) == APort) return;
  const QString Text = QString::number(APort);
  FList->addItem(Text);
  Select(Text);
  Sort();
}

void TPortListBox::ReplaceSelected(int APort) {
  if (!HasSelection()) return;
  const QString Text = QString::number(APort);
  if (!FList->findItems(Text, Qt::MatchExactly).isEmpty()) {
    Select(Text);
    return;
  }
  RemoveSelected();
  FList->addItem(Text);
  Select(Text);
  Sort();
}

void TPortListBox::RemoveSelected() {
  if (!HasSelection()) return;
  const int Row = FList->currentRow();
  delete FList->takeItem(Row);
  if (FList->count() > 0) FList->setCurrentRow(std::min(Row, FList->count() - 1));
}

int TPortListBox::SelectedPort(int ADefault) const {
  return HasSelection() ? PortValue(FList->currentItem()->text()) : ADefault;
}

bool TPortListBox::HasSelection() const {
  return FList->currentItem() != nullptr && FList->currentItem()->isSelected();
}

void TPortListBox::Select(const QString& AText) {
  const auto Found = FList->findItems(AText, Qt::MatchExactly);
  if (!Found.isEmpty()) FList->setCurrentItem(Found.front());
}

}  // namespace tarvox
