// What groups and connections share: their place in the tree, the fields read alike.
#include <unordered_set>
#include <vector>

#include "uAddressBookCommon.h"
#include "uAddressBookNodes.h"

namespace tarvox {

using namespace abnode;

namespace {

std::string JoinPath(const std::string& AParentPath, const std::string& ACaption) {
  if (!AParentPath.empty() && AParentPath.back() == '\\') return AParentPath + ACaption;
  return AParentPath + "\\" + ACaption;
}

// The caption path from the top object. A damaged book can link its groups in a circle; the
// walk stops at the first object met twice.
std::string FullPathOf(IMySecurityInfo& AObject) {
  std::vector<std::string> captions{AObject.GetCaption()};
  std::unordered_set<IMySecurityInfo*> seen{&AObject};
  for (IMySecurityInfo* parent = AObject.GetParentInfo(); parent && seen.insert(parent).second;
       parent = parent->GetParentInfo()) {
    captions.push_back(parent->GetCaption());
  }
  std::string path = captions.back();
  for (auto it = captions.rbegin() + 1; it != captions.rend(); ++it) path = JoinPath(path, *it);
  return path;
}

IMySecurityInfo* ParentInfoOf(TMyABEntity* ABook, const std::string& AParentID) {
  if (!ABook) return nullptr;
  if (AParentID.empty()) return ABook;
  return ABook->GetGroupById(AParentID);
}

}  // namespace

std::string TMyABTreeEntity::GetFullPath() { return FullPathOf(*this); }

IMySecurityInfo* TMyABTreeEntity::GetParentInfo() { return ParentInfoOf(AddressBook, ParentID); }

void TMyABTreeEntity::ResetTreeFields() {
  if (!SerializeOptions.ForPublic) ACL.ResetDefault();
  ID.clear();
  ParentID.clear();
  ResetFields(*this, kTreeFields);
}

void TMyABTreeEntity::WriteTreeFields(pugi::xml_node ANode) const {
  SetAttribute(ANode, "id", ID);
  SetAttribute(ANode, "parent_id", ParentID);
  UpdateFields(ANode, *this, kTreeFields);
}

void TMyABTreeEntity::ReadTreeFields(pugi::xml_node ANode) {
  ID = Attribute(ANode, "id");
  ParentID = Attribute(ANode, "parent_id");
  ReadFields(ANode, *this, kTreeFields);
}

void TMyABTreeEntity::AssignTreeFields(const TMyABTreeEntity& ASource) {
  ID = ASource.ID;
  ParentID = ASource.ParentID;
  CopyFields(*this, ASource, kTreeFields);
}

}  // namespace tarvox
