#pragma once
// What the address-book manager's files share: the reference a tree node or list item carries, and
// the small helpers around it.
#include <QCollator>
#include <QString>
#include <QTreeWidgetItem>
#include <string>

#include "AddressBookManagerForm.h"

namespace tarvox::abmanager {

using TKind = TfmAddressBookManager::TKind;
using TRef = TfmAddressBookManager::TRef;

inline constexpr int kKindRole = Qt::UserRole;
inline constexpr int kBookRole = Qt::UserRole + 1;
inline constexpr int kIdRole = Qt::UserRole + 2;

inline void SetRef(QTreeWidgetItem& AItem, const TRef& ARef) {
  AItem.setData(0, kKindRole, static_cast<int>(ARef.Kind));
  AItem.setData(0, kBookRole, QString::fromStdString(ARef.BookId));
  AItem.setData(0, kIdRole, QString::fromStdString(ARef.ID));
}

inline TRef RefOf(const QTreeWidgetItem& AItem) {
  return {static_cast<TKind>(AItem.data(0, kKindRole).toInt()),
          AItem.data(0, kBookRole).toString().toStdString(),
          AItem.data(0, kIdRole).toString().toStdString()};
}

inline bool SameRef(const TRef& A, const TRef& B) {
  return A.Kind == B.Kind && A.BookId == B.BookId && TMyTextCompare::SameText(A.ID, B.ID);
}

// Natural order: digit runs by value, letter case ignored; exact comparison breaks ties.
inline bool NaturalLess(const QString& A, const QString& B) {
  static const QCollator collator = [] {
    QCollator c;
    c.setNumericMode(true);
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  const int order = collator.compare(A, B);
  return order != 0 ? order < 0 : A < B;
}

inline QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Sets a flag for the life of a scope (signals of views being refilled are not edits).
class TUpdatingFlag {
 public:
  explicit TUpdatingFlag(bool& AFlag) : FFlag(AFlag), FOld(AFlag) { FFlag = true; }
  ~TUpdatingFlag() { FFlag = FOld; }
  TUpdatingFlag(const TUpdatingFlag&) = delete;
  TUpdatingFlag& operator=(const TUpdatingFlag&) = delete;

 private:
  bool& FFlag;
  bool FOld;
};

}  // namespace tarvox::abmanager
