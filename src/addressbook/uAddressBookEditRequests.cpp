// Requests that add, change and move groups and connections (530 and 560). Both run under the
// context's lock and save and notify after releasing it.
#include <algorithm>
#include <mutex>

#include "uAccessMaps.h"
#include "uAddressBookCommon.h"
#include "uAddressBookContexts.h"
#include "uAddressBookKeyExchange.h"
#include "uAddressBookManager.h"
#include "uAddressBookRights.h"
#include "uAddressBookRules.h"
#include "uUserAccess.h"

namespace tarvox {
namespace {

// The access list of the parent that AParentId names in ABook, when the user may modify it; the
// book itself for an empty identifier. Null when there is no such parent or no right.
TMyACL* ModifiableParent(TMyABEntity& ABook, const std::string& AParentId, TMyABRights& ARights) {
  if (AParentId.empty()) return ARights.Modify(ABook.ACL) ? &ABook.ACL : nullptr;
  TMyABGroupEntity* parent = ABook.GetGroupById(AParentId);
  if (parent == nullptr || !ARights.Modify(parent->ACL)) return nullptr;
  return &parent->ACL;
}

// Copies every field of ASource into ADest except the access list and the identifier (the stored
// identifier keeps its letter case, which parent references rely on).
template <class TEntry>
void CopyFieldsKeepAcl(TEntry& ADest, TEntry& ASource) {
  std::lock_guard lock(ADest.Locker());
  const std::string id = ADest.ID;
  const TMySerializeOptions saved = ADest.SerializeOptions;
  ADest.SerializeOptions.ForPublic = true;  // Assign leaves the access list alone
  ASource.SerializeOptions.ForPublic = true;
  ADest.Assign(ASource);
  ADest.SerializeOptions = saved;
  ADest.ID = id;
}

// A new entry for the live book from a request's entry: every field, no access list yet.
template <class TEntry>
std::unique_ptr<TEntry> FreshCopy(TEntry& ASource) {
  auto entry = std::make_unique<TEntry>();
  entry->SerializeOptions.ForPublic = true;
  ASource.SerializeOptions.ForPublic = true;
  entry->Assign(ASource);
  entry->SerializeOptions.ForPublic = false;
  entry->ACL.ResetDefault();
  return entry;
}

// A whole copy (access list included) for a move to another book.
template <class TEntry>
std::unique_ptr<TEntry> FullCopy(TEntry& ASource) {
  auto entry = std::make_unique<TEntry>();
  TMySerializeOptions saved = ASource.SerializeOptions;
  ASource.SerializeOptions.ForPublic = false;
  entry->SerializeOptions.ForPublic = false;
  entry->Assign(ASource);
  ASource.SerializeOptions = saved;
  return entry;
}

bool AddTo(TMyABEntity& ABook, std::unique_ptr<TMyABGroupEntity>& AEntry) {
  return ABook.AddGroup(AEntry);
}
bool AddTo(TMyABEntity& ABook, std::unique_ptr<TMyABConnectionEntity>& AEntry) {
  return ABook.AddConnection(AEntry);
}

// A copy of a request's new entry in the live book, under a parent the user may modify, with the
// parent's inheritable access; null when it may not be added.
template <class TEntry>
TEntry* AddUnderParent(TMyABEntity& ABook, TEntry& AEntry, TMyABRights& ARights) {
  TMyACL* parentAcl = ModifiableParent(ABook, AEntry.ParentID, ARights);
  if (parentAcl == nullptr) return nullptr;
  auto fresh = FreshCopy(AEntry);
  TEntry* added = fresh.get();
  if (!AddTo(ABook, fresh)) return nullptr;
  InheritForNewEntry(ABook, *added);
  return added;
}

// One group of a 530 request: added under a parent the user may modify, or changed (and moved,
// never into its own subtree) where the user may modify it.
void UpdateGroup(TMyABEntity& ABook, TMyABGroupEntity& AGroup, TMyABRights& ARights) {
  TMyABGroupEntity* live = ABook.GetGroupById(AGroup.ID);
  if (live == nullptr) {
    AddUnderParent(ABook, AGroup, ARights);
    return;
  }
  AGroup.ABID = live->ABID;
  if (!ARights.Modify(live->ACL)) return;
  const bool moved = AGroup.ParentID != live->ParentID;
  if (moved) {
    // A group never moves into its own subtree: that would cut it off the tree.
    if (!AGroup.ParentID.empty() && IsSameOrBelow(ABook, AGroup.ParentID, live->ID)) return;
    if (ModifiableParent(ABook, AGroup.ParentID, ARights) == nullptr) return;
  }
  CopyFieldsKeepAcl(*live, AGroup);
  if (moved) InheritAfterMove(ABook, *live);
}

// One connection of a 530 request, added or changed as a group is; both copies are marked
// modified.
void UpdateConnection(TMyABEntity& ABook, TMyABConnectionEntity& AConnection,
                      TMyABRights& ARights) {
  TMyABConnectionEntity* live = ABook.GetConnectionById(AConnection.ID);
  if (live == nullptr) {
    if (TMyABConnectionEntity* added = AddUnderParent(ABook, AConnection, ARights)) {
      added->SetModified();
    }
    return;
  }
  AConnection.ABID = live->ABID;
  if (!ARights.Modify(live->ACL)) return;
  const bool moved = AConnection.ParentID != live->ParentID;
  if (moved && ModifiableParent(ABook, AConnection.ParentID, ARights) == nullptr) return;
  CopyFieldsKeepAcl(*live, AConnection);
  if (moved) InheritAfterMove(ABook, *live);
  live->SetModified();
  AConnection.SetModified();
}

// One move request (560) under the context's lock and both books' locks: the selection first,
// then the connections, then the groups with everything beneath them. Within one book entries
// change their parent; to another book they are copied and the originals deleted.
class TMoveEntities {
 public:
  TMoveEntities(TMyABEntity& ASource, TMyABEntity& ADest, TMyACL& ADestParentAcl,
                std::string ADestGroupId, TMyABRights& ARights)
      : FSource(ASource),
        FDest(ADest),
        FDestParentAcl(ADestParentAcl),
        FDestGroupId(std::move(ADestGroupId)),
        FRights(ARights),
        FSameBook(&ASource == &ADest) {}

  void Run(const TMyABOperationInfo& AInfo) {
    SelectGroups(RequestIdentifiers(ReadTextLines(AInfo.Data2)));
    SelectConnections(RequestIdentifiers(ReadTextLines(AInfo.Data1)));
    MoveConnections();
    MoveGroups();
  }

 private:
  // Entries beneath a selected group move with it and are not taken again on their own, so
  // overlapping selections move each entry once and keep the inner structure.
  void SelectGroups(const std::vector<std::string>& AIds) {
    for (const auto& id : AIds) {
      TMyABGroupEntity* group = FSource.GetGroupById(id);
      if (group == nullptr || !FRights.Modify(group->ACL)) continue;
      if (std::find(FGroups.begin(), FGroups.end(), group->ID) != FGroups.end()) continue;
      if (!FSameBook && FDest.GetGroupById(group->ID) != nullptr) continue;
      if (FSameBook && IsSameOrBelow(FSource, FDestGroupId, group->ID)) continue;
      if (MayMoveSubtree(group->ID)) FGroups.push_back(group->ID);
    }
    FSelectedGroups = FGroups;
    std::erase_if(FGroups, [&](const std::string& AId) {
      return InsideSelected(FSource.GetGroupById(AId)->ParentID, AId);
    });
  }

  // Everything beneath the group may be modified and, for another book, is not there yet.
  bool MayMoveSubtree(const std::string& AGroupId) {
    bool ok = true;
    for (auto* sub : FSource.GetGroupList(AGroupId, true)) {
      ok = ok && FRights.Modify(sub->ACL) && (FSameBook || FDest.GetGroupById(sub->ID) == nullptr);
    }
    for (auto* sub : FSource.GetConnectionList(AGroupId, true)) {
      ok = ok && FRights.Modify(sub->ACL) &&
           (FSameBook || FDest.GetConnectionById(sub->ID) == nullptr);
    }
    return ok;
  }

  // True when AParentId lies beneath (or is) a selected group other than ASelf.
  bool InsideSelected(const std::string& AParentId, const std::string& ASelf) {
    return std::any_of(FSelectedGroups.begin(), FSelectedGroups.end(),
                       [&](const std::string& AGroup) {
                         return AGroup != ASelf && IsSameOrBelow(FSource, AParentId, AGroup);
                       });
  }

  void SelectConnections(const std::vector<std::string>& AIds) {
    for (const auto& id : AIds) {
      TMyABConnectionEntity* connection = FSource.GetConnectionById(id);
      if (connection == nullptr || !FRights.Modify(connection->ACL)) continue;
      if (std::find(FConnections.begin(), FConnections.end(), connection->ID) !=
          FConnections.end()) {
        continue;
      }
      if (!FSameBook && FDest.GetConnectionById(connection->ID) != nullptr) continue;
      if (InsideSelected(connection->ParentID, {})) continue;
      FConnections.push_back(connection->ID);
    }
  }

  void MoveConnections() {
    for (const auto& id : FConnections) {
      TMyABConnectionEntity* connection = FSource.GetConnectionById(id);
      if (FSameBook) {
        connection->ParentID = FDestGroupId;
        connection->SetModified();
        if (connection->ACL.EnableInherit) {
          TMyUserAccessContext::SetNewInheritedACL(FDestParentAcl, connection->ACL, true);
        }
        continue;
      }
      auto copy = FullCopy(*connection);
      copy->ParentID = FDestGroupId;
      TMyABConnectionEntity* moved = copy.get();
      if (!FDest.AddConnection(copy)) continue;
      TMyUserAccessContext::SetNewInheritedACL(FDestParentAcl, moved->ACL, false);
      FSource.DeleteConnection(id);
    }
  }

  void MoveGroups() {
    for (const auto& id : FGroups) {
      if (FSameBook) {
        ReparentGroup(id);
      } else {
        CopyGroupToDest(id);
      }
    }
  }

  void ReparentGroup(const std::string& AId) {
    TMyABGroupEntity* group = FSource.GetGroupById(AId);
    group->ParentID = FDestGroupId;
    for (auto* sub : FSource.GetConnectionList(AId, true)) sub->SetModified();
    if (group->ACL.EnableInherit) {
      TMyUserAccessContext::SetNewInheritedACL(FDestParentAcl, group->ACL, true);
    }
    FSource.PropogatePermissions(group->ACL, AId, false);
  }

  void CopyGroupToDest(const std::string& AId) {
    TMyABGroupEntity* group = FSource.GetGroupById(AId);
    std::vector<TMyABGroupEntity*> subGroups = FSource.GetGroupList(AId, true);
    std::vector<TMyABConnectionEntity*> subConnections = FSource.GetConnectionList(AId, true);
    auto copy = FullCopy(*group);
    copy->ParentID = FDestGroupId;
    TMyABGroupEntity* moved = copy.get();
    if (!FDest.AddGroup(copy)) return;
    for (auto* sub : subGroups) {
      auto subCopy = FullCopy(*sub);
      FDest.AddGroup(subCopy);
    }
    for (auto* sub : subConnections) {
      auto subCopy = FullCopy(*sub);
      FDest.AddConnection(subCopy);
    }
    FSource.DeleteGroup(AId, true);
    TMyUserAccessContext::SetNewInheritedACL(FDestParentAcl, moved->ACL, false);
    FDest.PropogatePermissions(moved->ACL, moved->ID, true);
  }

  TMyABEntity& FSource;
  TMyABEntity& FDest;
  TMyACL& FDestParentAcl;
  const std::string FDestGroupId;
  TMyABRights& FRights;
  const bool FSameBook;
  std::vector<std::string> FSelectedGroups;  // every group taken, nested ones included
  std::vector<std::string> FGroups;          // the outermost of them, which move
  std::vector<std::string> FConnections;     // connections outside every moving group
};

}  // namespace

// ---- 530 ----

void TMyAddressBookManager::ProcessABUpdateEntities(TMyAddressBookThread* AClientThread,
                                                    TQvexMessage& AMsg) {
  TMyABEntity request;
  request.SerializeOptions.Content = true;
  request.SerializeOptions.ForPublic = true;
  request.UnSerialize(AMsg.Data);
  std::string liveId;
  {
    std::lock_guard contextLock(FABContext->Locker());
    TMyABRights rights(FABContext->UserAccessContext, AClientThread->UserSid());
    TMyABEntity* book = FABContext->ABListContext.GetAddressBookById(request.ID);
    if (book != nullptr && rights.Read(book->ACL)) {
      std::lock_guard bookLock(book->Locker());
      liveId = book->ID;
      for (auto& group : request.Groups()) UpdateGroup(*book, *group, rights);
      auto& connections = request.Connections();
      for (std::size_t i = connections.size(); i-- > 0;) {
        UpdateConnection(*book, *connections[i], rights);
      }
    }
  }
  SaveContextToDisk();
  ABChangedNotify(liveId);
}

// ---- 560 ----

void TMyAddressBookManager::ProcessABMoveEntities(TMyAddressBookThread* AClientThread,
                                                  TQvexMessage& AMsg) {
  TMyABOperationInfo info;
  info.UnSerialize(AMsg.Data);
  std::string sourceId, destId;
  bool sameBook = false;
  {
    std::lock_guard contextLock(FABContext->Locker());
    TMyABRights rights(FABContext->UserAccessContext, AClientThread->UserSid());
    TMyABList& list = FABContext->ABListContext;
    TMyABEntity* source = list.GetAddressBookById(info.SourceAddressBookId);
    TMyABEntity* dest = list.GetAddressBookById(info.DestAddressBookId);
    if (source == nullptr || dest == nullptr) return;
    sameBook = source == dest;
    TMyACL* parentAcl = ModifiableParent(*dest, info.DestGroupId, rights);
    if (parentAcl == nullptr) return;
    std::lock_guard sourceLock(source->Locker());
    std::lock_guard destLock(dest->Locker());
    TMoveEntities(*source, *dest, *parentAcl, info.DestGroupId, rights).Run(info);
    sourceId = source->ID;
    destId = dest->ID;
  }
  SaveContextToDisk();
  ABChangedNotify(sourceId);
  if (!sameBook) ABChangedNotify(destId);
}

}  // namespace tarvox
