// One address book ("ab_entity"): its groups and connections, the tree walks over them, the
// filtering for one user and the inheritance of access lists.
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "uAccessMaps.h"
#include "uAddressBookCommon.h"
#include "uAddressBookNodes.h"
#include "uCommonUtils.h"
#include "uIdLists.h"
#include "uTextTrim.h"

namespace tarvox {

using namespace abnode;

namespace {

std::string TrimLower(std::string_view AText) { return TMyTextCompare::Lower(Trim(AText)); }

// Positions of entries by their ParentID (compared exactly), in book order.
using TParentIndex = std::unordered_map<std::string, std::vector<std::size_t>>;

template <typename TEntry>
TParentIndex IndexByParent(const std::vector<std::unique_ptr<TEntry>>& AEntries) {
  TParentIndex index;
  for (std::size_t i = 0; i < AEntries.size(); ++i) index[AEntries[i]->ParentID].push_back(i);
  return index;
}

const std::vector<std::size_t>& At(const TParentIndex& AIndex, const std::string& ALevel) {
  static const std::vector<std::size_t> kNone;
  auto it = AIndex.find(ALevel);
  return it == AIndex.end() ? kNone : it->second;
}

// Clears the keep marks of every entry beneath the groups AFrom, each level visited once (a
// damaged book may link in circles).
void UnmarkBeneath(std::vector<std::string> AFrom,
                   const std::vector<std::unique_ptr<TMyABGroupEntity>>& AGroups,
                   const TParentIndex& AConnectionIndex, const TParentIndex& AGroupIndex,
                   std::vector<char>& AKeepConnections, std::vector<char>& AKeepGroups) {
  std::unordered_set<std::string> seen(AFrom.begin(), AFrom.end());
  while (!AFrom.empty()) {
    std::string level = std::move(AFrom.back());
    AFrom.pop_back();
    for (std::size_t i : At(AConnectionIndex, level)) AKeepConnections[i] = 0;
    for (std::size_t i : At(AGroupIndex, level)) {
      AKeepGroups[i] = 0;
      if (seen.insert(AGroups[i]->ID).second) AFrom.push_back(AGroups[i]->ID);
    }
  }
}

// Children of the "id" attribute, before the access list and the contents.
using TBook = TMyABEntity;
constexpr auto kBookFields =
    std::make_tuple(Field("caption", &TBook::Caption), Field("description", &TBook::Description),
                    Field("read_only", &TBook::ReadOnly, false), Field("flags", &TBook::Flags, 0u));

}  // namespace

TMyABEntity::TMyABEntity() : TMyABEntity(TMyNoFreshId{}) { ID = TMyCommonUtils::GenerateUID(); }

TMyABEntity::TMyABEntity(TMyNoFreshId) : TMyXmlBase("ab_entity") { ResetDefault(); }

void TMyABEntity::ResetDefault() {
  std::lock_guard lock(Locker());
  FConnections.clear();
  FGroups.clear();
  ACL.ResetDefault();
  ID.clear();
  ResetFields(*this, kBookFields);
}

// Run for each entry that enters the lists, whether added, read or copied. The back pointer is raw
// and ABID is a copy of the ID, so a later change of the book's ID does not reach entries already
// linked.
void TMyABEntity::Link(TMyABConnectionEntity& AConnection) {
  AConnection.AddressBook = this;
  AConnection.ABID = ID;
}

void TMyABEntity::Link(TMyABGroupEntity& AGroup) {
  AGroup.AddressBook = this;
  AGroup.ABID = ID;
}

bool TMyABEntity::AddConnection(std::unique_ptr<TMyABConnectionEntity>& AConnection) {
  return AddIfUnique(Locker(), FConnections, AConnection, [this](TMyABConnectionEntity& AAdded) {
    Link(AAdded);
    AAdded.SetModified();
  });
}

bool TMyABEntity::AddGroup(std::unique_ptr<TMyABGroupEntity>& AGroup) {
  return AddIfUnique(Locker(), FGroups, AGroup, [this](TMyABGroupEntity& AAdded) { Link(AAdded); });
}

TMyABConnectionEntity* TMyABEntity::GetConnectionById(std::string_view AID) {
  return FindById(Locker(), FConnections, AID);
}

TMyABGroupEntity* TMyABEntity::GetGroupById(std::string_view AID) {
  if (AID.empty()) return nullptr;
  return FindById(Locker(), FGroups, AID);
}

bool TMyABEntity::DeleteConnection(std::string_view AID) {
  std::lock_guard lock(Locker());
  std::string id = TrimLower(AID);
  std::size_t before = FConnections.size();
  std::erase_if(FConnections, [&id](const std::unique_ptr<TMyABConnectionEntity>& AEntry) {
    return TrimLower(AEntry->ID) == id;
  });
  return FConnections.size() != before;
}

// Looks at direct children only and compares ParentID exactly. An empty AGroupId asks about
// entries lying directly in the book.
bool TMyABEntity::HasGroupSubItems(std::string_view AGroupId) {
  std::lock_guard lock(Locker());
  for (auto& connection : FConnections) {
    if (connection->ParentID == AGroupId) return true;
  }
  for (auto& group : FGroups) {
    if (group->ParentID == AGroupId) return true;
  }
  return false;
}

bool TMyABEntity::DeleteGroup(std::string_view AID, bool ADeleteSubItems) {
  std::lock_guard lock(Locker());
  bool hasSubItems = HasGroupSubItems(AID);
  if (hasSubItems && !ADeleteSubItems) return false;
  std::vector<char> keepConnections(FConnections.size(), 1), keepGroups(FGroups.size(), 1);
  if (hasSubItems) {
    UnmarkBeneath({std::string(AID)}, FGroups, IndexByParent(FConnections), IndexByParent(FGroups),
                  keepConnections, keepGroups);
  }
  for (std::size_t i = 0; i < FGroups.size(); ++i) {
    if (TMyTextCompare::SameText(FGroups[i]->ID, AID)) {
      keepGroups[i] = 0;
      break;
    }
  }
  Compact(keepConnections, keepGroups);
  return true;
}

// Flags are matched by position, so each vector must be as long as its list, and the list must not
// have changed since the flags were made. The counter is captured by reference so that copies of
// the predicate made by the algorithm share it. Dropped entries are destroyed here, and raw
// pointers to them become invalid.
void TMyABEntity::Compact(const std::vector<char>& AKeepConnections,
                          const std::vector<char>& AKeepGroups) {
  std::size_t i = 0;
  std::erase_if(FConnections, [&](const auto&) { return !AKeepConnections[i++]; });
  i = 0;
  std::erase_if(FGroups, [&](const auto&) { return !AKeepGroups[i++]; });
}

// Walks with an explicit stack instead of recursion, so nesting depth does not use up the call
// stack. With c0 in the book, c1 in G1, c2 in G1's subgroup G2 and c3 in G3 after G1, the order is
// c0, c1, c2, c3. AEnumProc must not add or remove entries, because the indexes are built once
// beforehand.
void TMyABEntity::EnumConnectionList(const TMyEnumConnections& AEnumProc,
                                     std::string_view AParentGroupId, bool ASubGroups) {
  auto connectionIndex = IndexByParent(FConnections);
  auto groupIndex = IndexByParent(FGroups);
  struct TFrame {
    std::string Level;
    std::size_t Next = 0;
  };
  std::unordered_set<std::string> seen{std::string(AParentGroupId)};
  std::vector<TFrame> stack;
  auto enter = [&](const std::string& ALevel) {
    for (std::size_t i : At(connectionIndex, ALevel)) AEnumProc(*FConnections[i]);
    // Without ASubGroups nothing is pushed, so the loop below never runs and only the starting
    // level is reported.
    if (ASubGroups) stack.push_back({ALevel, 0});
  };
  enter(std::string(AParentGroupId));
  while (!stack.empty()) {
    const std::vector<std::size_t>& groups = At(groupIndex, stack.back().Level);
    if (stack.back().Next >= groups.size()) {
      stack.pop_back();
      continue;
    }
    // Next is advanced before the subgroup is entered, because entering may push a frame and move
    // the existing ones in memory.
    const std::string& id = FGroups[groups[stack.back().Next++]]->ID;
    if (seen.insert(id).second) enter(id);
  }
}

void TMyABEntity::EnumGroupList(const TMyEnumGroups& AEnumProc, std::string_view AParentGroupId,
                                bool ASubGroups) {
  auto groupIndex = IndexByParent(FGroups);
  struct TFrame {
    std::string Level;
    std::size_t Next = 0;
  };
  std::unordered_set<std::string> seen{std::string(AParentGroupId)};
  std::vector<TFrame> stack{{std::string(AParentGroupId), 0}};
  while (!stack.empty()) {
    const std::vector<std::size_t>& groups = At(groupIndex, stack.back().Level);
    if (stack.back().Next >= groups.size()) {
      stack.pop_back();
      continue;
    }
    TMyABGroupEntity& group = *FGroups[groups[stack.back().Next++]];
    // Taken before the group's own frame is pushed: with only the starting frame on the stack the
    // depth is 1 - 1 = 0, and one level further down it is 2 - 1 = 1.
    int depth = static_cast<int>(stack.size()) - 1;
    AEnumProc(group, depth);
    // Only the descent is guarded, not the report. If A and B name each other as parent, a walk
    // from A reports B at depth 0, then A at depth 1, and stops there.
    if (ASubGroups && seen.insert(group.ID).second) stack.push_back({group.ID, 0});
  }
}

std::vector<TMyABConnectionEntity*> TMyABEntity::GetConnectionList(std::string_view AParentGroupId,
                                                                   bool ASubGroups) {
  std::vector<TMyABConnectionEntity*> list;
  EnumConnectionList([&list](TMyABConnectionEntity& AFound) { list.push_back(&AFound); },
                     AParentGroupId, ASubGroups);
  return list;
}

std::vector<TMyABGroupEntity*> TMyABEntity::GetGroupList(std::string_view AParentGroupId,
                                                         bool ASubGroups) {
  std::vector<TMyABGroupEntity*> list;
  EnumGroupList([&list](TMyABGroupEntity& AFound, int) { list.push_back(&AFound); }, AParentGroupId,
                ASubGroups);
  return list;
}

TMyABConnectionEntity* TMyABEntity::GetConnectionByInternetId(std::string_view AInternetId) {
  std::string wanted = TMyCommonUtils::NormalizeInternetId(AInternetId);
  // Without this test an empty request would match the first connection whose PeerId normalises to
  // nothing.
  if (wanted.empty()) return nullptr;
  std::lock_guard lock(Locker());
  for (auto& connection : FConnections) {
    if (TMyTextCompare::SameText(TMyCommonUtils::NormalizeInternetId(connection->PeerId), wanted)) {
      return connection.get();
    }
  }
  return nullptr;
}

bool TMyABEntity::PrepareForUser(std::string_view AUserSid,
                                 TMyUserAccessContext& AUserAccessContext) {
  std::lock_guard lock(Locker());
  auto may = [&](TMyACL& AACL, std::uint64_t AMask) {
    return AUserAccessContext.AccessCheck(AUserSid, &AACL, AMask);
  };
  auto connectionIndex = IndexByParent(FConnections);
  auto groupIndex = IndexByParent(FGroups);
  // Only what hangs from the book through readable groups is kept; entries whose parent is
  // missing or that are linked in a circle never pass a check and are dropped too.
  std::vector<char> keepConnections(FConnections.size(), 0), keepGroups(FGroups.size(), 0);
  std::vector<std::string> unreadable;
  std::vector<std::string> levels{""};
  std::unordered_set<std::string> seen{""};
  while (!levels.empty()) {
    std::string level = std::move(levels.back());
    levels.pop_back();
    for (std::size_t i : At(connectionIndex, level)) {
      TMyABConnectionEntity& connection = *FConnections[i];
      if (!may(connection.ACL, kAccessRead)) continue;
      keepConnections[i] = 1;
      connection.ReadOnly = !may(connection.ACL, kAccessModify);
    }
    for (std::size_t i : At(groupIndex, level)) {
      TMyABGroupEntity& group = *FGroups[i];
      if (!may(group.ACL, kAccessRead)) {
        unreadable.push_back(group.ID);
        continue;
      }
      keepGroups[i] = 1;
      group.ReadOnly = !may(group.ACL, kAccessModify);
      if (seen.insert(group.ID).second) levels.push_back(group.ID);
    }
  }
  // An unreadable group goes with everything beneath it, whatever the rights inside.
  UnmarkBeneath(std::move(unreadable), FGroups, connectionIndex, groupIndex, keepConnections,
                keepGroups);
  Compact(keepConnections, keepGroups);
  return true;
}

void TMyABEntity::PropogatePermissions(TMyACL& ASourceACL, std::string_view AParentGroupId,
                                       bool AFullReplace) {
  std::lock_guard lock(Locker());
  bool inheritedOnly = !AFullReplace;
  auto connectionIndex = IndexByParent(FConnections);
  auto groupIndex = IndexByParent(FGroups);
  // Each item pairs a level with the access list its children inherit from. Pointers to the
  // groups' lists stay valid because the groups are held by unique_ptr and the book stays locked.
  std::vector<std::pair<TMyACL*, std::string>> pending{{&ASourceACL, std::string(AParentGroupId)}};
  std::unordered_set<std::string> seen{std::string(AParentGroupId)};
  while (!pending.empty()) {
    // Moved out before pop_back, which destroys the element.
    auto [source, level] = std::move(pending.back());
    pending.pop_back();
    for (std::size_t i : At(connectionIndex, level)) {
      TMyACL& acl = FConnections[i]->ACL;
      if (acl.EnableInherit || AFullReplace) {
        TMyUserAccessContext::SetNewInheritedACL(*source, acl, inheritedOnly);
      }
    }
    for (std::size_t i : At(groupIndex, level)) {
      TMyABGroupEntity& group = *FGroups[i];
      // A group that does not inherit keeps its subtree out of the change.
      if (!group.ACL.EnableInherit && !AFullReplace) continue;
      // The group's own list must be updated before it is queued as the source for its children.
      // If G1 inherits and its subgroup G2 does not, G1 changes and G2 with its contents stays as
      // it was; with AFullReplace both change.
      TMyUserAccessContext::SetNewInheritedACL(*source, group.ACL, inheritedOnly);
      if (seen.insert(group.ID).second) pending.emplace_back(&group.ACL, group.ID);
    }
  }
}

void TMyABEntity::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  SetAttribute(ANode, "id", ID);
  UpdateFields(ANode, *this, kBookFields);
  if (!SerializeOptions.ForPublic) WriteAcl(ANode, ACL);
  if (!SerializeOptions.Content) return;
  SerializeEach(FConnections, ANode, "qxs_ab_connections", "qxs_ab_connection", SerializeOptions);
  SerializeEach(FGroups, ANode, "qxs_ab_groups", "qxs_ab_group", SerializeOptions);
}

void TMyABEntity::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  ResetDefault();
  ID = Attribute(ANode, "id");
  ReadFields(ANode, *this, kBookFields);
  if (!SerializeOptions.ForPublic) ReadAcl(ANode, ACL);
  FConnections.clear();
  FGroups.clear();
  if (!SerializeOptions.Content) return;
  // Linking after the read: the book's ID wins over the ab_id an entry carries.
  UnSerializeEach(
      FConnections, ANode, "qxs_ab_connections", "qxs_ab_connection",
      [] { return std::make_unique<TMyABConnectionEntity>(TMyNoFreshId{}); },
      [this](TMyABConnectionEntity& ARead) { Link(ARead); });
  UnSerializeEach(
      FGroups, ANode, "qxs_ab_groups", "qxs_ab_group",
      [] { return std::make_unique<TMyABGroupEntity>(TMyNoFreshId{}); },
      [this](TMyABGroupEntity& ARead) { Link(ARead); });
}

void TMyABEntity::Assign(TMyXmlBase& ASource) {
  TMyABEntity* source = AssignSource<TMyABEntity>(ASource);
  if (source == nullptr) return;
  std::lock_guard lock(Locker());
  FConnections.clear();
  FGroups.clear();
  std::lock_guard sourceLock(source->Locker());
  ID = source->ID;
  CopyFields(*this, *source, kBookFields);
  // Each entry copied with this book's options on both sides, and linked to this book.
  const auto copyEach = [this](auto& ADest, const auto& AFrom) {
    for (const auto& from : AFrom) {
      auto entry = std::make_unique<std::remove_cvref_t<decltype(*from)>>(TMyNoFreshId{});
      entry->SerializeOptions = SerializeOptions;
      TOptionsScope scope(*from, SerializeOptions);
      entry->Assign(*from);
      Link(*entry);
      ADest.push_back(std::move(entry));
    }
  };
  copyEach(FConnections, source->FConnections);
  copyEach(FGroups, source->FGroups);
  if (!SerializeOptions.ForPublic) ACL.Assign(source->ACL);
}

}  // namespace tarvox
