#pragma once
// The rules of a book's tree that every editor of it follows, the console's copy and the server's
// live books alike: where an entry's inherited access comes from when it is added, moved or its
// inheritance is switched, and which moves are allowed.
#include <string_view>

#include "uAddressBookCommon.h"

namespace tarvox {

// True when the group AGroupId is AAncestorId or lies below it (identifiers compared as the book
// compares them). A broken parent chain ends the walk.
bool IsSameOrBelow(TMyABEntity& ABook, std::string_view AGroupId, std::string_view AAncestorId);

// The access list an entry inherits from: the group its ParentID names, else the book's.
TMyACL& ParentAcl(TMyABEntity& ABook, const TMyABTreeEntity& AEntry);

// A new entry takes its parent's inheritable entries.
void InheritForNewEntry(TMyABEntity& ABook, TMyABTreeEntity& AEntry);

// After an entry changed its parent: when it inherits, its inherited entries come from the new
// parent, and a group passes them on to everything beneath it.
void InheritAfterMove(TMyABEntity& ABook, TMyABTreeEntity& AEntry);

enum class TMoveResult { Moved, AlreadyThere, NoSuchEntry, NoSuchTarget, IntoItself };
// Moves the folder or connection AEntryId of ABook under ANewParentId (empty: the book's top)
// and applies InheritAfterMove.
TMoveResult MoveEntry(TMyABEntity& ABook, std::string_view AEntryId, bool AFolder,
                      std::string_view ANewParentId);

// What an edit in the permission editor asked for beyond the object's own entries.
struct TInheritanceEdit {
  bool InheritanceSwitchedOn = false;  // take the parent's inheritable entries again
  bool ReplaceChildEntries = false;    // the children's entries replaced by the inheritable ones
  bool AclChanged = false;             // the object's own entries changed
};
// After an edit of a book, folder or connection of ABook: inheritance from the parent, and for a
// book or folder the propagation to what lies beneath. True when anything was changed.
bool ApplyInheritanceEdit(TMyABEntity& ABook, const TInheritanceEdit& AEdit);
bool ApplyInheritanceEdit(TMyABEntity& ABook, TMyABTreeEntity& AEntry,
                          const TInheritanceEdit& AEdit);

}  // namespace tarvox
