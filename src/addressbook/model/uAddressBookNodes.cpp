/*
 * Reads and writes the small pieces of XML that the address-book classes have in common. The
 * writers look for an existing element or attribute and reuse it, so writing twice into one node
 * replaces values instead of adding duplicates. The access-list pair holds the list's own lock
 * while the list converts itself. Number parsing is strict and throws on bad text, whereas missing
 * items read as empty or zero.
 */
#include "uAddressBookNodes.h"

#include <limits>
#include <mutex>

#include "uLogText.h"
#include "uMyXmlObject.h"
#include "uUserAccess.h"

namespace tarvox::abnode {

pugi::xml_node FindOrAdd(pugi::xml_node AParent, const char* AName) {
  pugi::xml_node child = AParent.child(AName);
  return child ? child : AParent.append_child(AName);
}

void RemoveChildren(pugi::xml_node ANode) {
  while (ANode.first_child()) ANode.remove_child(ANode.first_child());
}

void SetChildText(pugi::xml_node AParent, const char* AName, std::string_view AValue) {
  pugi::xml_node child = FindOrAdd(AParent, AName);
  RemoveChildren(child);
  if (!AValue.empty())
    child.append_child(pugi::node_pcdata).set_value(AValue.data(), AValue.size());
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

std::uint32_t ReadFlags(pugi::xml_node ANode) {
  pugi::xml_node flags = ANode.child("flags");
  const char* text = flags.text().get();
  if (!flags || !*text) return 0;
  std::string_view value(text);
  std::uint64_t number = 0;
  bool ok = !value.empty();
  for (char c : value) {
    // Testing the size before multiplying keeps the 64-bit value from overflowing on long input.
    // The last digit is tested after the loop: 4294967295 passes, while 4294967296 leaves the loop
    // normally and is refused there.
    if (c < '0' || c > '9' || number > std::numeric_limits<std::uint32_t>::max()) {
      ok = false;
      break;
    }
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (!ok || number > std::numeric_limits<std::uint32_t>::max()) {
    throw EConvertError("'" + CutPeerText(value) + "' is not a valid value of <flags>");
  }
  return static_cast<std::uint32_t>(number);
}

}  // namespace tarvox::abnode
