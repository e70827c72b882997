#include "InternetIdConnection.h"

#include <mutex>

namespace tarvox {
namespace {

constexpr auto kClientInfoFields = std::make_tuple(
    Field("id", &TMyIOCPClientInfo::ID), Field("internet_id", &TMyIOCPClientInfo::InternetId),
    Field("ip", &TMyIOCPClientInfo::IP), Field("device_name", &TMyIOCPClientInfo::DeviceName),
    Field("version", &TMyIOCPClientInfo::VersionBase64),
    Field("bytes_read", &TMyIOCPClientInfo::BytesRead, std::int64_t{0}),
    Field("bytes_written", &TMyIOCPClientInfo::BytesWritten, std::int64_t{0}),
    Field("kind", &TMyIOCPClientInfo::Kind, 0));

}  // namespace

TMyIOCPClientInfo::TMyIOCPClientInfo() : TMyXmlBase(TMyXmlParserType::ptNativeXML) {
  SetXmlRootName("server_connection_info");
  ResetDefault();
}

void TMyIOCPClientInfo::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  WriteFields(ANode, *this, kClientInfoFields);
}

void TMyIOCPClientInfo::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  ReadFields(ANode, *this, kClientInfoFields, TAbsentField::TakesDefault);
  Version.UnSerializeFromBase64(VersionBase64);
}

void TMyIOCPClientInfo::ResetDefault() {
  std::lock_guard lock(Locker());
  ResetFields(*this, kClientInfoFields);
  // Every child absent: each field of the record goes to empty or 0.
  pugi::xml_document empty;
  Version.UnSerializeFromNode(empty.append_child("zelm_version"));
}

TMyIOCPClientInfoList::TMyIOCPClientInfoList() : TMyXmlBase(TMyXmlParserType::ptNativeXML) {
  SetXmlRootName("server_connection_list");
  ResetDefault();
}

void TMyIOCPClientInfoList::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  for (auto& item : ClientList) {
    // The child is named after the item's root name, which has to stay the name that
    // UnSerializeFromNode looks for, or the items would be skipped on reading.
    item->SerializeToNode(ANode.append_child(item->XmlRootName().c_str()));
  }
}

void TMyIOCPClientInfoList::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  // Frees the old items, so pointers to them taken earlier become invalid.
  ClientList.clear();
  for (auto child : ANode.children("server_connection_info")) {
    auto item = std::make_unique<TMyIOCPClientInfo>();
    item->UnSerializeFromNode(child);
    // Added only after it was read: if reading throws, the list keeps the complete items before
    // it.
    ClientList.push_back(std::move(item));
  }
}

void TMyIOCPClientInfoList::ResetDefault() {
  std::lock_guard lock(Locker());
  ClientList.clear();
}

}  // namespace tarvox
