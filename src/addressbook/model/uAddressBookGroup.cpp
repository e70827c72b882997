// One folder of a book ("qxs_ab_group").
#include <mutex>

#include "uAddressBookCommon.h"
#include "uAddressBookNodes.h"
#include "uCommonUtils.h"

namespace tarvox {

using namespace abnode;

// Delegates to the tag constructor, which leaves ID empty, and then gives the group a fresh id.
// The tag form suits objects whose ID is filled in afterwards by reading.
TMyABGroupEntity::TMyABGroupEntity() : TMyABGroupEntity(TMyNoFreshId{}) {
  ID = TMyCommonUtils::GenerateUID();
}

TMyABGroupEntity::TMyABGroupEntity(TMyNoFreshId) {
  SetXmlRootName("qxs_ab_group");
  ResetDefault();
}

void TMyABGroupEntity::ResetDefault() {
  ResetTreeFields();
  Flags = 0;
}

void TMyABGroupEntity::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  SetAttribute(ANode, "id", ID);
  SetAttribute(ANode, "parent_id", ParentID);
  SetChildText(ANode, "ab_id", ABID);
  SetChildText(ANode, "caption", Caption);
  SetChildText(ANode, "read_only", ReadOnly ? "True" : "False");
  SetChildText(ANode, "flags", std::to_string(Flags));
  if (!SerializeOptions.ForPublic) WriteAcl(ANode, ACL);
}

void TMyABGroupEntity::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  ResetDefault();
  ReadTreeFields(ANode);
  Flags = ReadFlags(ANode);
  // In public mode neither this read nor ResetTreeFields touches the access list, so an ACL the
  // object already holds survives the read.
  if (!SerializeOptions.ForPublic) ReadAcl(ANode, ACL);
}

}  // namespace tarvox
