// Access lists and their entries (declared in uUserAccess.h).
#include <charconv>
#include <unordered_set>

#include "uCommonUtils.h"
#include "uIdLists.h"
#include "uLogText.h"
#include "uTextTrim.h"
#include "uUserAccess.h"

namespace tarvox {
namespace {

std::uint64_t ParseMask(const char* AText) {
  const std::string_view text = Trim(AText, " \t");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    throw EConvertError("'" + CutPeerText(AText) + "' is not a valid value of <access_mask>");
  }
  return value;
}

// Finds the child of that name or adds it, then removes everything inside it.
pugi::xml_node EmptiedChild(pugi::xml_node AParent, const char* AName) {
  pugi::xml_node child = AParent.child(AName);
  if (!child) child = AParent.append_child(AName);
  while (child.first_child()) child.remove_child(child.first_child());
  return child;
}

}  // namespace

// ---- TMyACE ----

TMyACE::TMyACE() : TMyACE(TMyNoFreshId{}) { ID = TMyCommonUtils::GenerateUID(); }

TMyACE::TMyACE(TMyNoFreshId) {
  SetXmlRootName("qxs_ace");
  ResetDefault();
}

void TMyACE::ResetDefault() {
  ID.clear();
  Sid.clear();
  AccessMask = 0;
  Allowed = true;
  InheritedAce = false;
  InheritedObjectId.clear();
  AppliesTo = kAppliesAll;
}

void TMyACE::SerializeToNode(pugi::xml_node ANode) {
  while (ANode.first_child()) ANode.remove_child(ANode.first_child());
  pugi::xml_attribute id = ANode.attribute("id");
  if (!id) id = ANode.append_attribute("id");
  id.set_value(ID.c_str());
  WriteStringNode(ANode, "sid", Sid);
  ANode.append_child("access_mask")
      .append_child(pugi::node_pcdata)
      .set_value(std::to_string(AccessMask).c_str());
  WriteBooleanNode(ANode, "allowed", Allowed);
  WriteBooleanNode(ANode, "inherited_ace", InheritedAce);
  WriteStringNode(ANode, "inherited_object_id", InheritedObjectId);
  WriteIntegerNode(ANode, "applies_to", AppliesTo);
}

void TMyACE::UnSerializeFromNode(pugi::xml_node ANode) {
  ResetDefault();
  if (pugi::xml_attribute id = ANode.attribute("id")) ID = id.value();
  Sid = ReadStringNodeValue(ANode, "sid", "");
  pugi::xml_node mask = ANode.child("access_mask");
  if (mask && !mask.text().empty() && *mask.text().get()) AccessMask = ParseMask(mask.text().get());
  Allowed = ReadBooleanNodeValue(ANode, "allowed", true);
  InheritedAce = ReadBooleanNodeValue(ANode, "inherited_ace", false);
  InheritedObjectId = ReadStringNodeValue(ANode, "inherited_object_id", "");
  AppliesTo = ReadIntegerNodeValue(ANode, "applies_to", kAppliesAll);
}

void TMyACE::Assign(TMyXmlBase& Source) {
  auto* source = dynamic_cast<TMyACE*>(&Source);
  if (!source || typeid(Source) != typeid(*this)) return TMyXmlBase::Assign(Source);
  if (source == this) return;
  std::scoped_lock lock(Locker(), source->Locker());
  ID = source->ID;
  Sid = source->Sid;
  AccessMask = source->AccessMask;
  Allowed = source->Allowed;
  InheritedAce = source->InheritedAce;
  InheritedObjectId = source->InheritedObjectId;
  AppliesTo = source->AppliesTo;
}

// ---- TMyACL ----

TMyACL::TMyACL() {
  SetXmlRootName("qxs_acl");
  ResetDefault();
}

void TMyACL::ResetDefault() {
  ACL.clear();
  EnableInherit = true;
}

void TMyACL::SerializeToNode(pugi::xml_node ANode) {
  pugi::xml_node aces = EmptiedChild(ANode, "qxs_aces");
  for (auto& ace : ACL) {
    std::lock_guard lock(ace->Locker());
    ace->SerializeToNode(aces.append_child("qxs_ace"));
  }
  pugi::xml_node inherit = ANode.child("enable_inherit");
  if (inherit) ANode.remove_child(inherit);
  WriteBooleanNode(ANode, "enable_inherit", EnableInherit);
}

void TMyACL::UnSerializeFromNode(pugi::xml_node ANode) {
  ResetDefault();
  UnSerializeEach(ACL, ANode, "qxs_aces", "qxs_ace",
                  [] { return std::make_unique<TMyACE>(TMyNoFreshId{}); });
  EnableInherit = ReadBooleanNodeValue(ANode, "enable_inherit", true);
}

void TMyACL::Assign(TMyXmlBase& Source) {
  auto* source = dynamic_cast<TMyACL*>(&Source);
  if (!source || typeid(Source) != typeid(*this)) return TMyXmlBase::Assign(Source);
  if (source == this) return;
  std::scoped_lock lock(Locker(), source->Locker());
  ACL.clear();
  EnableInherit = source->EnableInherit;
  ACL.reserve(source->ACL.size());
  for (auto& ace : source->ACL) {
    auto copy = std::make_unique<TMyACE>(TMyNoFreshId{});
    copy->Assign(*ace);
    ACL.push_back(std::move(copy));
  }
}

bool TMyACL::AddAce(std::unique_ptr<TMyACE>& AAce) {
  if (!AAce) return false;
  std::lock_guard lock(Locker());
  return AddIfUnique(ACL, AAce);
}

TMyACE* TMyACL::GetAceById(std::string_view AID) {
  std::lock_guard lock(Locker());
  return FindById(ACL, AID);
}

bool TMyACL::DeleteAce(std::string_view AID) {
  std::lock_guard lock(Locker());
  return EraseById(ACL, AID);
}

void TMyACL::FillAceListBySid(std::string_view ASID, std::vector<TMyACE*>& AAceList, bool AAll) {
  std::lock_guard lock(Locker());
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

TMyACE* TMyACL::GetFirstAceBySid(std::string_view ASID, bool AAll) {
  std::vector<TMyACE*> list;
  FillAceListBySid(ASID, list, AAll);
  return list.empty() ? nullptr : list.front();
}

}  // namespace tarvox
