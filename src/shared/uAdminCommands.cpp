#include "uAdminCommands.h"

#include <mutex>

#include "uTextTrim.h"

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

TMyIOCPClientInfo::TMyIOCPClientInfo()
    : TMyXmlBase("server_connection_info", TMyXmlParserType::ptNativeXML) {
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

TMyIOCPClientInfoList::TMyIOCPClientInfoList()
    : TMyXmlBase("server_connection_list", TMyXmlParserType::ptNativeXML) {
  ResetDefault();
}

void TMyIOCPClientInfoList::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  for (auto& item : ClientList) {
    item->SerializeToNode(ANode.append_child(item->XmlRootName().c_str()));
  }
}

void TMyIOCPClientInfoList::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  ClientList.clear();
  for (auto child : ANode.children("server_connection_info")) {
    auto item = std::make_unique<TMyIOCPClientInfo>();
    item->UnSerializeFromNode(child);
    ClientList.push_back(std::move(item));
  }
}

void TMyIOCPClientInfoList::ResetDefault() {
  std::lock_guard lock(Locker());
  ClientList.clear();
}

}  // namespace tarvox

namespace tarvox::admin {

namespace {

// The fields of a message that the commands use.
struct TMessageFields {
  std::string StringParam;
  std::string StringParam2;
  std::string Data;
};

// The message a payload holds; nullopt when it is no XML document with a root.
std::optional<TMessageFields> ReadMessage(std::string_view APayload) {
  pugi::xml_document document;
  if (!LoadXmlDocument(document, APayload)) return std::nullopt;
  pugi::xml_node root = document.document_element();
  if (!root) return std::nullopt;
  TQvexMessage message;
  try {
    message.UnSerializeFromNode(root);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return TMessageFields{std::move(message.StringParam), std::move(message.StringParam2),
                        std::move(message.Data)};
}

// What AMake builds of the message a payload holds; nullopt when it holds none.
template <class TMake>
auto FromMessage(std::string_view APayload, TMake AMake)
    -> std::optional<decltype(AMake(TMessageFields{}))> {
  std::optional<TMessageFields> message = ReadMessage(APayload);
  if (!message) return std::nullopt;
  return AMake(std::move(*message));
}

// A message whose StringParam carries the value.
std::string TextMessage(std::uint32_t ACode, const std::string& AText) {
  TQvexMessage message(ACode);
  message.StringParam = AText;
  return message.Serialize();
}

}  // namespace

std::string Encode(std::uint32_t, const TNothing&) { return {}; }

std::string Encode(std::uint32_t, const TDocument& AValue) { return AValue.Xml; }

std::string Encode(std::uint32_t ACode, const TChannelList& AValue) {
  TQvexMessage message(ACode);
  message.Data = AValue.Document;
  return message.Serialize();
}

std::string Encode(std::uint32_t ACode, const TChannelId& AValue) {
  return TextMessage(ACode, AValue.Id);
}

std::string Encode(std::uint32_t ACode, const TAutoImport& AValue) {
  TQvexMessage message(ACode);
  message.StringParam = AValue.BookId;
  message.StringParam2 = AValue.GroupId;
  message.Data = AValue.DefaultConnection;
  return message.Serialize();
}

std::string Encode(std::uint32_t ACode, const TNodeName& AValue) {
  return TextMessage(ACode, AValue.Name);
}

std::string Encode(std::uint32_t ACode, const TKeyFingerprint& AValue) {
  return TextMessage(ACode, AValue.Fingerprint);
}

template <>
std::optional<TNothing> Decode<TNothing>(std::string_view) {
  return TNothing{};
}

template <>
std::optional<TDocument> Decode<TDocument>(std::string_view APayload) {
  pugi::xml_document probe;
  if (!LoadXmlDocument(probe, APayload) || !probe.document_element()) return std::nullopt;
  return TDocument{std::string(APayload)};
}

template <>
std::optional<TChannelList> Decode<TChannelList>(std::string_view APayload) {
  return FromMessage(
      APayload, [](TMessageFields AMessage) { return TChannelList{std::move(AMessage.Data)}; });
}

template <>
std::optional<TChannelId> Decode<TChannelId>(std::string_view APayload) {
  // An unreadable request names no channel.
  std::optional<TMessageFields> message = ReadMessage(APayload);
  return TChannelId{message ? std::string(Trim(message->StringParam)) : std::string()};
}

template <>
std::optional<TAutoImport> Decode<TAutoImport>(std::string_view APayload) {
  return FromMessage(APayload, [](TMessageFields AMessage) {
    return TAutoImport{std::move(AMessage.StringParam), std::move(AMessage.StringParam2),
                       std::move(AMessage.Data)};
  });
}

template <>
std::optional<TNodeName> Decode<TNodeName>(std::string_view APayload) {
  return FromMessage(
      APayload, [](TMessageFields AMessage) { return TNodeName{std::move(AMessage.StringParam)}; });
}

template <>
std::optional<TKeyFingerprint> Decode<TKeyFingerprint>(std::string_view APayload) {
  return FromMessage(APayload, [](TMessageFields AMessage) {
    return TKeyFingerprint{std::move(AMessage.StringParam)};
  });
}

std::shared_ptr<TMyIOCPClientInfoList> ReadChannelList(std::string_view APayload) {
  std::optional<TChannelList> answer = Decode<TChannelList>(APayload);
  if (!answer) return nullptr;
  pugi::xml_document document;
  if (!LoadXmlDocument(document, answer->Document) || !document.document_element()) return nullptr;
  auto list = std::make_shared<TMyIOCPClientInfoList>();
  list->UnSerializeFromNode(document.document_element());
  return list;
}

}  // namespace tarvox::admin
