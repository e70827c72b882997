#include "uAddressBookRules.h"

#include <string>

#include "uUserAccess.h"

namespace tarvox {

bool IsSameOrBelow(TMyABEntity& ABook, std::string_view AGroupId, std::string_view AAncestorId) {
  std::string step(AGroupId);
  // A chain longer than the book's groups has a loop: it is no way up to the ancestor.
  for (std::size_t depth = 0; !step.empty() && depth <= ABook.Groups().size(); ++depth) {
    if (TMyTextCompare::SameText(step, AAncestorId)) return true;
    const TMyABGroupEntity* group = ABook.GetGroupById(step);
    if (group == nullptr) return false;
    step = group->ParentID;
  }
  return false;
}

TMyACL& ParentAcl(TMyABEntity& ABook, const TMyABTreeEntity& AEntry) {
  TMyABGroupEntity* parent = ABook.GetGroupById(AEntry.ParentID);
  return parent != nullptr ? parent->ACL : ABook.ACL;
}

void InheritForNewEntry(TMyABEntity& ABook, TMyABTreeEntity& AEntry) {
  TMyUserAccessContext::SetNewInheritedACL(ParentAcl(ABook, AEntry), AEntry.ACL, false);
}

void InheritAfterMove(TMyABEntity& ABook, TMyABTreeEntity& AEntry) {
  if (!AEntry.ACL.EnableInherit) return;
  TMyUserAccessContext::SetNewInheritedACL(ParentAcl(ABook, AEntry), AEntry.ACL, true);
  if (AEntry.IsContainer()) ABook.PropogatePermissions(AEntry.ACL, AEntry.ID, false);
}

TMoveResult MoveEntry(TMyABEntity& ABook, std::string_view AEntryId, bool AFolder,
                      std::string_view ANewParentId) {
  TMyABTreeEntity* entry = AFolder ? static_cast<TMyABTreeEntity*>(ABook.GetGroupById(AEntryId))
                                   : ABook.GetConnectionById(AEntryId);
  if (entry == nullptr) return TMoveResult::NoSuchEntry;
  if (!ANewParentId.empty() && ABook.GetGroupById(ANewParentId) == nullptr)
    return TMoveResult::NoSuchTarget;
  if (TMyTextCompare::SameText(entry->ParentID, ANewParentId)) return TMoveResult::AlreadyThere;
  // A folder below itself would be cut off the tree.
  if (AFolder && IsSameOrBelow(ABook, ANewParentId, entry->ID)) return TMoveResult::IntoItself;
  entry->ParentID = std::string(ANewParentId);
  InheritAfterMove(ABook, *entry);
  return TMoveResult::Moved;
}

bool ApplyInheritanceEdit(TMyABEntity& ABook, const TInheritanceEdit& AEdit) {
  if (!AEdit.ReplaceChildEntries && !AEdit.AclChanged) return false;
  ABook.PropogatePermissions(ABook.ACL, {}, AEdit.ReplaceChildEntries);
  return true;
}

bool ApplyInheritanceEdit(TMyABEntity& ABook, TMyABTreeEntity& AEntry,
                          const TInheritanceEdit& AEdit) {
  bool changed = false;
  if (AEdit.InheritanceSwitchedOn) {
    TMyUserAccessContext::SetNewInheritedACL(ParentAcl(ABook, AEntry), AEntry.ACL, true);
    changed = true;
  }
  if (AEntry.IsContainer() && (AEdit.ReplaceChildEntries || AEdit.AclChanged)) {
    ABook.PropogatePermissions(AEntry.ACL, AEntry.ID, AEdit.ReplaceChildEntries);
    changed = true;
  }
  return changed;
}

}  // namespace tarvox
