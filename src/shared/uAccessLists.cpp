// Access lists and their entries (declared in uUserAccess.h).
#include <tuple>
#include <unordered_set>

#include "uCommonUtils.h"
#include "uIdLists.h"
#include "uUserAccess.h"

namespace tarvox {
namespace {

constexpr auto kAceFields = std::make_tuple(
    Field("sid", &TMyACE::Sid), Field("access_mask", &TMyACE::AccessMask, std::uint64_t{0}),
    Field("allowed", &TMyACE::Allowed, true), Field("inherited_ace", &TMyACE::InheritedAce, false),
    Field("inherited_object_id", &TMyACE::InheritedObjectId),
    Field("applies_to", &TMyACE::AppliesTo, std::int32_t{TMyACE::kAppliesAll}));

// After the entries; rewriting an access list in place replaces it where it stands.
constexpr auto kAclFields = std::make_tuple(Field("enable_inherit", &TMyACL::EnableInherit, true));

// Finds the child of that name or adds it, then removes everything inside it.
pugi::xml_node EmptiedChild(pugi::xml_node AParent, const char* AName) {
  // An existing child is reused, so its place among its siblings and its attributes survive; what
  // goes is its content.
  pugi::xml_node child = AParent.child(AName);
  if (!child) child = AParent.append_child(AName);
  while (child.first_child()) child.remove_child(child.first_child());
  return child;
}

}  // namespace

// ---- TMyACE ----

TMyACE::TMyACE() : TMyACE(TMyNoFreshId{}) { ID = TMyCommonUtils::GenerateUID(); }

TMyACE::TMyACE(TMyNoFreshId) : TMyXmlBase("qxs_ace") { ResetDefault(); }

void TMyACE::ResetDefault() {
  ID.clear();
  ResetFields(*this, kAceFields);
}

void TMyACE::SerializeToNode(pugi::xml_node ANode) {
  while (ANode.first_child()) ANode.remove_child(ANode.first_child());
  pugi::xml_attribute id = ANode.attribute("id");
  if (!id) id = ANode.append_attribute("id");
  id.set_value(ID.c_str());
  WriteFields(ANode, *this, kAceFields);
}

void TMyACE::UnSerializeFromNode(pugi::xml_node ANode) {
  ResetDefault();
  if (pugi::xml_attribute id = ANode.attribute("id")) ID = id.value();
  ReadFields(ANode, *this, kAceFields);
}

void TMyACE::Assign(TMyXmlBase& ASource) {
  TMyACE* source = AssignSource<TMyACE>(ASource);
  if (source == nullptr) return;
  std::scoped_lock lock(Locker(), source->Locker());
  ID = source->ID;
  CopyFields(*this, *source, kAceFields);
}

// ---- TMyACL ----

TMyACL::TMyACL() : TMyXmlBase("qxs_acl") { ResetDefault(); }

void TMyACL::ResetDefault() {
  ACL.clear();
  ResetFields(*this, kAclFields);
}

void TMyACL::SerializeToNode(pugi::xml_node ANode) {
  pugi::xml_node aces = EmptiedChild(ANode, "qxs_aces");
  for (auto& ace : ACL) {
    std::lock_guard lock(ace->Locker());
    ace->SerializeToNode(aces.append_child("qxs_ace"));
  }
  UpdateFields(ANode, *this, kAclFields);
}

void TMyACL::UnSerializeFromNode(pugi::xml_node ANode) {
  ResetDefault();
  UnSerializeEach(ACL, ANode, "qxs_aces", "qxs_ace",
                  [] { return std::make_unique<TMyACE>(TMyNoFreshId{}); });
  ReadFields(ANode, *this, kAclFields);
}

void TMyACL::Assign(TMyXmlBase& ASource) {
  TMyACL* source = AssignSource<TMyACL>(ASource);
  if (source == nullptr) return;
  std::scoped_lock lock(Locker(), source->Locker());
  ACL.clear();
  CopyFields(*this, *source, kAclFields);
  ACL.reserve(source->ACL.size());
  for (auto& ace : source->ACL) {
    auto copy = std::make_unique<TMyACE>(TMyNoFreshId{});
    copy->Assign(*ace);
    ACL.push_back(std::move(copy));
  }
}

bool TMyACL::AddAce(std::unique_ptr<TMyACE>& AAce) { return AddIfUnique(Locker(), ACL, AAce); }

TMyACE* TMyACL::GetAceById(std::string_view AID) { return FindById(Locker(), ACL, AID); }

bool TMyACL::DeleteAce(std::string_view AID) { return EraseById(Locker(), ACL, AID); }

void TMyACL::FillAceListBySid(std::string_view ASID, std::vector<TMyACE*>& AAceList, bool AAll) {
  std::lock_guard lock(Locker());
  // Seeded with the caller's entries because matches are appended to AAceList, not put in place of
  // them: a second call with the same SID adds nothing.
  std::unordered_set<const TMyACE*> present(AAceList.begin(), AAceList.end());
  std::string sid = TMyTextCompare::Lower(ASID);
  for (auto& ace : ACL) {
    if (ace->InheritedAce && !AAll) continue;
    if (present.count(ace.get())) continue;
    if (!TMyTextCompare::SameText(ace->Sid, sid)) continue;
    AAceList.push_back(ace.get());
    present.insert(ace.get());
  }
}

// Starts from an empty list, so the result is the first match in ACL order, with inherited entries
// passed over unless AAll is set. The list still owns it.
TMyACE* TMyACL::GetFirstAceBySid(std::string_view ASID, bool AAll) {
  std::vector<TMyACE*> list;
  FillAceListBySid(ASID, list, AAll);
  return list.empty() ? nullptr : list.front();
}

}  // namespace tarvox
