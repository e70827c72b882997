// The parameters of a move request ("qxs_ab_operation_info").
#include <mutex>

#include "uAddressBookCommon.h"

namespace tarvox {
namespace {

constexpr auto kOperationInfoFields =
    std::make_tuple(Field("source_address_book_id", &TMyABOperationInfo::SourceAddressBookId),
                    Field("dest_address_book_id", &TMyABOperationInfo::DestAddressBookId),
                    Field("source_group_id", &TMyABOperationInfo::SourceGroupId),
                    Field("dest_group_id", &TMyABOperationInfo::DestGroupId),
                    Field("data_1", &TMyABOperationInfo::Data1).As(TFieldCoding::Base64Data),
                    Field("data_2", &TMyABOperationInfo::Data2).As(TFieldCoding::Base64Data));

}  // namespace

TMyABOperationInfo::TMyABOperationInfo() : TMyXmlBase("qxs_ab_operation_info") { ResetDefault(); }

void TMyABOperationInfo::ResetDefault() { ResetFields(*this, kOperationInfoFields); }

void TMyABOperationInfo::SerializeToNode(pugi::xml_node ANode) {
  WriteRecordFields(ANode, *this, kOperationInfoFields);
}

void TMyABOperationInfo::UnSerializeFromNode(pugi::xml_node ANode) {
  ReadRecordFields(ANode, *this, kOperationInfoFields);
}

}  // namespace tarvox
