#include "uAddressBookNodes.h"

#include <mutex>

#include "uUserAccess.h"

namespace tarvox::abnode {

pugi::xml_node FindOrAdd(pugi::xml_node AParent, const char* AName) {
  pugi::xml_node child = AParent.child(AName);
  return child ? child : AParent.append_child(AName);
}

void RemoveChildren(pugi::xml_node ANode) {
  while (ANode.first_child()) ANode.remove_child(ANode.first_child());
}

void SetAttribute(pugi::xml_node ANode, const char* AName, const std::string& AValue) {
  pugi::xml_attribute attribute = ANode.attribute(AName);
  if (!attribute) attribute = ANode.append_attribute(AName);
  attribute.set_value(AValue.c_str());
}

std::string Attribute(pugi::xml_node ANode, const char* AName) {
  return ANode.attribute(AName).value();
}

void WriteAcl(pugi::xml_node ANode, TMyACL& AACL) {
  pugi::xml_node acl = FindOrAdd(ANode, "acl");
  std::lock_guard lock(AACL.Locker());
  AACL.SerializeToNode(acl);
}

// Without an "acl" child the list keeps its present content, so the caller resets it beforehand if
// old entries must not remain.
void ReadAcl(pugi::xml_node ANode, TMyACL& AACL) {
  pugi::xml_node acl = ANode.child("acl");
  if (!acl) return;
  std::lock_guard lock(AACL.Locker());
  AACL.UnSerializeFromNode(acl);
}

}  // namespace tarvox::abnode
