// The parameters of a move request ("qxs_ab_operation_info").
#include <mutex>

#include "uAddressBookCommon.h"
#include "uHashAndBase64.h"

namespace tarvox {

TMyABOperationInfo::TMyABOperationInfo() {
  SetXmlRootName("qxs_ab_operation_info");
  ResetDefault();
}

// Takes no lock of its own. UnSerializeFromNode calls it with the lock held, and other callers
// have to see to that themselves.
void TMyABOperationInfo::ResetDefault() {
  SourceAddressBookId.clear();
  DestAddressBookId.clear();
  SourceGroupId.clear();
  DestGroupId.clear();
  Data1.clear();
  Data2.clear();
}

void TMyABOperationInfo::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  WriteStringNode(ANode, "source_address_book_id", SourceAddressBookId);
  WriteStringNode(ANode, "dest_address_book_id", DestAddressBookId);
  WriteStringNode(ANode, "source_group_id", SourceGroupId);
  WriteStringNode(ANode, "dest_group_id", DestGroupId);
  // The data fields travel as Base64 because they may hold bytes that XML text cannot carry. The
  // reader has to decode the same two fields, so change both sides together.
  WriteStringNode(ANode, "data_1", TMyHashUtils::DataToBase64(Data1));
  WriteStringNode(ANode, "data_2", TMyHashUtils::DataToBase64(Data2));
}

void TMyABOperationInfo::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  ResetDefault();
  // A missing element reads as an empty string, so a request without, say, a destination group is
  // accepted here and leaves DestGroupId empty. Checking which ids are required is left to the
  // code that uses them.
  SourceAddressBookId = ReadStringNodeValue(ANode, "source_address_book_id", "");
  DestAddressBookId = ReadStringNodeValue(ANode, "dest_address_book_id", "");
  SourceGroupId = ReadStringNodeValue(ANode, "source_group_id", "");
  DestGroupId = ReadStringNodeValue(ANode, "dest_group_id", "");
  Data1 = TMyHashUtils::Base64ToData(ReadStringNodeValue(ANode, "data_1", ""));
  Data2 = TMyHashUtils::Base64ToData(ReadStringNodeValue(ANode, "data_2", ""));
}

}  // namespace tarvox
