/*
 * Converts connection snapshots, and lists of them, to and from XML nodes. The list leaves the
 * fields to its items: it makes one child node per item when writing and one new item per matching
 * child when reading. Each object takes its lock while it is written, read or reset.
 */
#include "InternetIdConnection.h"

#include <mutex>

namespace tarvox {

TMyIOCPClientInfo::TMyIOCPClientInfo() : TMyXmlBase(TMyXmlParserType::ptNativeXML) {
  SetXmlRootName("server_connection_info");
  ResetDefault();
}

void TMyIOCPClientInfo::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  WriteStringNode(ANode, "id", ID);
  WriteStringNode(ANode, "internet_id", InternetId);
  WriteStringNode(ANode, "ip", IP);
  WriteStringNode(ANode, "device_name", DeviceName);
  // Only the encoded text is written. A change made to Version alone is not saved.
  WriteStringNode(ANode, "version", VersionBase64);
  WriteIntegerNode(ANode, "bytes_read", BytesRead);
  WriteIntegerNode(ANode, "bytes_written", BytesWritten);
  WriteIntegerNode(ANode, "kind", Kind);
}

void TMyIOCPClientInfo::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  // Each text and number is assigned even when its child is absent, so nothing of an earlier
  // snapshot is left in them.
  ID = ReadStringNodeValue(ANode, "id", "");
  InternetId = ReadStringNodeValue(ANode, "internet_id", "");
  IP = ReadStringNodeValue(ANode, "ip", "");
  DeviceName = ReadStringNodeValue(ANode, "device_name", "");
  VersionBase64 = ReadStringNodeValue(ANode, "version", "");
  BytesRead = ReadInt64NodeValue(ANode, "bytes_read", 0);
  BytesWritten = ReadInt64NodeValue(ANode, "bytes_written", 0);
  Kind = ReadIntegerNodeValue(ANode, "kind", 0);
  // Must follow the reading of VersionBase64, from which it is decoded.
  Version.UnSerializeFromBase64(VersionBase64);
}

void TMyIOCPClientInfo::ResetDefault() {
  std::lock_guard lock(Locker());
  ID.clear();
  InternetId.clear();
  IP.clear();
  DeviceName.clear();
  VersionBase64.clear();
  BytesRead = 0;
  BytesWritten = 0;
  Kind = 0;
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
