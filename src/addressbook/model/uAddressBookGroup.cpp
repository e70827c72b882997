// One folder of a book ("qxs_ab_group").
#include <mutex>

#include "uAddressBookCommon.h"
#include "uAddressBookNodes.h"
#include "uCommonUtils.h"

namespace tarvox {

using namespace abnode;

namespace {

// After the fields groups share with connections.
constexpr auto kGroupFields = std::make_tuple(Field("flags", &TMyABGroupEntity::Flags, 0u));

}  // namespace

// Delegates to the tag constructor, which leaves ID empty, and then gives the group a fresh id.
// The tag form suits objects whose ID is filled in afterwards by reading.
TMyABGroupEntity::TMyABGroupEntity() : TMyABGroupEntity(TMyNoFreshId{}) {
  ID = TMyCommonUtils::GenerateUID();
}

TMyABGroupEntity::TMyABGroupEntity(TMyNoFreshId) : TMyABTreeEntity("qxs_ab_group") {
  ResetDefault();
}

void TMyABGroupEntity::ResetDefault() {
  ResetTreeFields();
  ResetFields(*this, kGroupFields);
}

void TMyABGroupEntity::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  WriteTreeFields(ANode);
  UpdateFields(ANode, *this, kGroupFields);
  if (!SerializeOptions.ForPublic) WriteAcl(ANode, ACL);
}

void TMyABGroupEntity::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  ResetDefault();
  ReadTreeFields(ANode);
  ReadFields(ANode, *this, kGroupFields);
  if (!SerializeOptions.ForPublic) ReadAcl(ANode, ACL);
}

}  // namespace tarvox
