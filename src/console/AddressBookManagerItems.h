#pragma once
// What the address-book manager's files share: the references its views' lines stand for, and
// the small helpers around them.
#include <QCollator>
#include <QString>
#include <string>

#include "AddressBookManagerForm.h"

namespace tarvox::abmanager {

using TKind = TfmAddressBookManager::TKind;
using TRef = TfmAddressBookManager::TRef;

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
