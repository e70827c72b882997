// Requests that add, change and move groups and connections (530 and 560). Both run under the
// context's lock and save and notify after releasing it.
#include <algorithm>
#include <set>

#include "uAccessMaps.h"
#include "uAddressBookCommon.h"
#include "uAddressBookContexts.h"
#include "uAddressBookKeyExchange.h"
#include "uAddressBookManager.h"
#include "uUserAccess.h"

namespace tarvox {
namespace {

class TEditRights {
 public:
  TEditRights(TMyUserAccessContext& AUsers, std::string ASid)
      : FUsers(AUsers), FSid(std::move(ASid)) {}
  bool Read(TMyACL& AACL) { return FUsers.AccessCheck(FSid, &AACL, kAccessRead); }
  bool Modify(TMyACL& AACL) { return FUsers.AccessCheck(FSid, &AACL, kAccessModify); }

 private:
  TMyUserAccessContext& FUsers;
  std::string FSid;
};

std::vector<std::string> Identifiers(std::string_view AData) {
  std::vector<std::string> ids;
  for (auto& line : ReadTextLines(AData)) {
    std::string_view id(line);
    while (!id.empty() && static_cast<unsigned char>(id.front()) <= ' ') id.remove_prefix(1);
    while (!id.empty() && static_cast<unsigned char>(id.back()) <= ' ') id.remove_suffix(1);
    if (!id.empty()) ids.emplace_back(id);
  }
  return ids;
}

// True when AGroupId is AAncestorId or lies beneath it (parents compared exactly).
bool IsSameOrBelow(TMyABEntity& ABook, std::string AGroupId, const std::string& AAncestorId) {
  for (std::size_t depth = 0; !AGroupId.empty() && depth <= ABook.Groups().size(); ++depth) {
    if (AGroupId == AAncestorId) return true;
    TMyABGroupEntity* group = ABook.GetGroupById(AGroupId);
    if (group == nullptr) return false;
    AGroupId = group->ParentID;
  }
  return false;
}

// The access list of the parent that AParentId names in ABook, when the user may modify it; the
// book itself for an empty identifier. Null when there is no such parent or no right.
TMyACL* ModifiableParent(TMyABEntity& ABook, const std::string& AParentId, TEditRights& ARights) {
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

}  // namespace

// ---- 530 ----

bool TMyAddressBookManager::ProcessABUpdateEntities(TMyAddressBookThread* AClientThread,
                                                    TQvexMessage& AMsg) {
  TMyABEntity request;
  request.SerializeOptions.Content = true;
  request.SerializeOptions.ForPublic = true;
  request.UnSerialize(AMsg.Data);
  std::string liveId;
  {
    std::lock_guard contextLock(FABContext->Locker());
    TEditRights rights(FABContext->UserAccessContext, AClientThread->UserSid());
    TMyABEntity* book = FABContext->ABListContext.GetAddressBookById(request.ID);
    if (book != nullptr && rights.Read(book->ACL)) {
      std::lock_guard bookLock(book->Locker());
      liveId = book->ID;
      for (auto& group : request.Groups()) {
        TMyABGroupEntity* live = book->GetGroupById(group->ID);
        if (live == nullptr) {
          TMyACL* parentAcl = ModifiableParent(*book, group->ParentID, rights);
          if (parentAcl == nullptr) continue;
          auto fresh = FreshCopy(*group);
          TMyABGroupEntity* added = fresh.get();
          if (!book->AddGroup(fresh)) continue;
          TMyUserAccessContext::SetNewInheritedACL(*parentAcl, added->ACL, false);
          continue;
        }
        group->ABID = live->ABID;
        if (!rights.Modify(live->ACL)) continue;
        TMyACL* newParentAcl = nullptr;
        const bool moved = group->ParentID != live->ParentID;
        if (moved) {
          // A group never moves into its own subtree: that would cut it off the tree.
          if (!group->ParentID.empty() && IsSameOrBelow(*book, group->ParentID, live->ID)) continue;
          newParentAcl = ModifiableParent(*book, group->ParentID, rights);
          if (newParentAcl == nullptr) continue;
        }
        CopyFieldsKeepAcl(*live, *group);
        if (moved && live->ACL.EnableInherit) {
          TMyUserAccessContext::SetNewInheritedACL(*newParentAcl, live->ACL, true);
          book->PropogatePermissions(live->ACL, live->ID, false);
        }
      }
      auto& connections = request.Connections();
      for (std::size_t i = connections.size(); i-- > 0;) {
        auto& connection = connections[i];
        TMyABConnectionEntity* live = book->GetConnectionById(connection->ID);
        if (live == nullptr) {
          TMyACL* parentAcl = ModifiableParent(*book, connection->ParentID, rights);
          if (parentAcl == nullptr) continue;
          auto fresh = FreshCopy(*connection);
          TMyABConnectionEntity* added = fresh.get();
          if (!book->AddConnection(fresh)) continue;
          TMyUserAccessContext::SetNewInheritedACL(*parentAcl, added->ACL, false);
          added->SetModified();
          continue;
        }
        connection->ABID = live->ABID;
        if (!rights.Modify(live->ACL)) continue;
        TMyACL* newParentAcl = nullptr;
        const bool moved = connection->ParentID != live->ParentID;
        if (moved) {
          newParentAcl = ModifiableParent(*book, connection->ParentID, rights);
          if (newParentAcl == nullptr) continue;
        }
        CopyFieldsKeepAcl(*live, *connection);
        if (moved && live->ACL.EnableInherit) {
          TMyUserAccessContext::SetNewInheritedACL(*newParentAcl, live->ACL, true);
        }
        live->SetModified();
        connection->SetModified();
      }
    }
  }
  SaveContextToDisk();
  ABChangedNotify(liveId);
  return true;
}

// ---- 560 ----

bool TMyAddressBookManager::ProcessABMoveEntities(TMyAddressBookThread* AClientThread,
                                                  TQvexMessage& AMsg) {
  TMyABOperationInfo info;
  info.UnSerialize(AMsg.Data);
  std::string sourceId, destId;
  bool sameBook = false;
  {
    std::lock_guard contextLock(FABContext->Locker());
    TEditRights rights(FABContext->UserAccessContext, AClientThread->UserSid());
    TMyABList& list = FABContext->ABListContext;
    TMyABEntity* source = list.GetAddressBookById(info.SourceAddressBookId);
    TMyABEntity* dest = list.GetAddressBookById(info.DestAddressBookId);
    if (source == nullptr || dest == nullptr) return true;
    sameBook = source == dest;
    TMyACL* parentAcl = ModifiableParent(*dest, info.DestGroupId, rights);
    if (parentAcl == nullptr) return true;
    const std::string destGroupId = info.DestGroupId;
    std::lock_guard sourceLock(source->Locker());
    std::lock_guard destLock(dest->Locker());

    // Selection. Entries beneath a selected group move with it and are not taken again on
    // their own, so overlapping selections move each entry once and keep the inner structure.
    std::vector<std::string> groups;
    for (const auto& id : Identifiers(info.Data2)) {
      TMyABGroupEntity* group = source->GetGroupById(id);
      if (group == nullptr || !rights.Modify(group->ACL)) continue;
      if (std::find(groups.begin(), groups.end(), group->ID) != groups.end()) continue;
      if (!sameBook && dest->GetGroupById(group->ID) != nullptr) continue;
      if (sameBook && IsSameOrBelow(*source, destGroupId, group->ID)) continue;
      bool ok = true;
      for (auto* sub : source->GetGroupList(group->ID, true)) {
        ok = ok && rights.Modify(sub->ACL) && (sameBook || dest->GetGroupById(sub->ID) == nullptr);
      }
      for (auto* sub : source->GetConnectionList(group->ID, true)) {
        ok = ok && rights.Modify(sub->ACL) &&
             (sameBook || dest->GetConnectionById(sub->ID) == nullptr);
      }
      if (ok) groups.push_back(group->ID);
    }
    const std::vector<std::string> selected = groups;
    auto insideSelected = [&](const std::string& AParentId, const std::string& ASelf) {
      return std::any_of(selected.begin(), selected.end(), [&](const std::string& AGroup) {
        return AGroup != ASelf && IsSameOrBelow(*source, AParentId, AGroup);
      });
    };
    std::erase_if(groups, [&](const std::string& AId) {
      return insideSelected(source->GetGroupById(AId)->ParentID, AId);
    });
    std::vector<std::string> connections;
    for (const auto& id : Identifiers(info.Data1)) {
      TMyABConnectionEntity* connection = source->GetConnectionById(id);
      if (connection == nullptr || !rights.Modify(connection->ACL)) continue;
      if (std::find(connections.begin(), connections.end(), connection->ID) != connections.end()) {
        continue;
      }
      if (!sameBook && dest->GetConnectionById(connection->ID) != nullptr) continue;
      if (insideSelected(connection->ParentID, {})) continue;
      connections.push_back(connection->ID);
    }

    // Connections.
    for (const auto& id : connections) {
      TMyABConnectionEntity* connection = source->GetConnectionById(id);
      if (sameBook) {
        connection->ParentID = destGroupId;
        connection->SetModified();
        if (connection->ACL.EnableInherit) {
          TMyUserAccessContext::SetNewInheritedACL(*parentAcl, connection->ACL, true);
        }
        continue;
      }
      auto copy = FullCopy(*connection);
      copy->ParentID = destGroupId;
      TMyABConnectionEntity* moved = copy.get();
      if (!dest->AddConnection(copy)) continue;
      TMyUserAccessContext::SetNewInheritedACL(*parentAcl, moved->ACL, false);
      source->DeleteConnection(id);
    }

    // Groups with everything beneath them.
    for (const auto& id : groups) {
      TMyABGroupEntity* group = source->GetGroupById(id);
      if (sameBook) {
        group->ParentID = destGroupId;
        for (auto* sub : source->GetConnectionList(id, true)) sub->SetModified();
        if (group->ACL.EnableInherit) {
          TMyUserAccessContext::SetNewInheritedACL(*parentAcl, group->ACL, true);
        }
        source->PropogatePermissions(group->ACL, id, false);
        continue;
      }
      std::vector<TMyABGroupEntity*> subGroups = source->GetGroupList(id, true);
      std::vector<TMyABConnectionEntity*> subConnections = source->GetConnectionList(id, true);
      auto copy = FullCopy(*group);
      copy->ParentID = destGroupId;
      TMyABGroupEntity* moved = copy.get();
      if (!dest->AddGroup(copy)) continue;
      for (auto* sub : subGroups) {
        auto subCopy = FullCopy(*sub);
        dest->AddGroup(subCopy);
      }
      for (auto* sub : subConnections) {
        auto subCopy = FullCopy(*sub);
        dest->AddConnection(subCopy);
      }
      source->DeleteGroup(id, true);
      TMyUserAccessContext::SetNewInheritedACL(*parentAcl, moved->ACL, false);
      dest->PropogatePermissions(moved->ACL, moved->ID, true);
    }
    sourceId = source->ID;
    destId = dest->ID;
  }
  SaveContextToDisk();
  ABChangedNotify(sourceId);
  if (!sameBook) ABChangedNotify(destId);
  return true;
}

}  // namespace tarvox
