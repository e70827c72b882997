#pragma once
// The relay's extra ports as the configuration window lists them: decimal texts kept sorted by
// value, with the selection following the entry that was worked on.
#include <QString>

class QListWidget;

namespace tarvox {

class TPortListBox {
 public:
  explicit TPortListBox(QListWidget* AList) : FList(AList) {}

  // Fills the list from the stored comma text, drops every entry that is not a port number from
  // 1 to 65535, and sorts.
  void Load(const QString& ACommaText);
  // The entries as comma text, in the order shown.
  QString CommaText() const;
  // Sorts by value (a text that is no number counts as 0) and selects the entry selected before,
  // else the first.
  void Sort();
  // Appends APort, selects it and sorts; nothing when its value is listed already.
  void Add(int APort);
  // Replaces the selected entry by APort; when APort is listed already, only selects it.
  void ReplaceSelected(int APort);
  // Deletes the selected entry and selects the one now at its place, else the last.
  void RemoveSelected();
  // The selected entry's value; nothing selected gives ADefault.
  int SelectedPort(int ADefault) const;
  bool HasSelection() const;

 private:
  void Select(const QString& AText);
  QListWidget* FList;
};

}  // namespace tarvox
