#include "uAdminCommands.h"

#include "uMyXmlObject.h"
#include "uTextTrim.h"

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

}  // namespace

std::string Encode(std::uint32_t, const TNothing&) { return {}; }

std::string Encode(std::uint32_t, const TDocument& AValue) { return AValue.Xml; }

std::string Encode(std::uint32_t ACode, const TChannelList& AValue) {
  TQvexMessage message(ACode);
  message.Data = AValue.Document;
  return message.Serialize();
}

std::string Encode(std::uint32_t ACode, const TChannelId& AValue) {
  TQvexMessage message(ACode);
  message.StringParam = AValue.Id;
  return message.Serialize();
}

std::string Encode(std::uint32_t ACode, const TAutoImport& AValue) {
  TQvexMessage message(ACode);
  message.StringParam = AValue.BookId;
  message.StringParam2 = AValue.GroupId;
  message.Data = AValue.DefaultConnection;
  return message.Serialize();
}

namespace {

// A message whose StringParam carries the answer.
std::string TextMessage(std::uint32_t ACode, const std::string& AText) {
  TQvexMessage message(ACode);
  message.StringParam = AText;
  return message.Serialize();
}

}  // namespace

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
  std::optional<TMessageFields> message = ReadMessage(APayload);
  if (!message) return std::nullopt;
  return TChannelList{std::move(message->Data)};
}

template <>
std::optional<TChannelId> Decode<TChannelId>(std::string_view APayload) {
  // An unreadable request names no channel.
  std::optional<TMessageFields> message = ReadMessage(APayload);
  return TChannelId{message ? std::string(Trim(message->StringParam)) : std::string()};
}

template <>
std::optional<TAutoImport> Decode<TAutoImport>(std::string_view APayload) {
  std::optional<TMessageFields> message = ReadMessage(APayload);
  if (!message) return std::nullopt;
  return TAutoImport{std::move(message->StringParam), std::move(message->StringParam2),
                     std::move(message->Data)};
}

template <>
std::optional<TNodeName> Decode<TNodeName>(std::string_view APayload) {
  std::optional<TMessageFields> message = ReadMessage(APayload);
  if (!message) return std::nullopt;
  return TNodeName{std::move(message->StringParam)};
}

template <>
std::optional<TKeyFingerprint> Decode<TKeyFingerprint>(std::string_view APayload) {
  std::optional<TMessageFields> message = ReadMessage(APayload);
  if (!message) return std::nullopt;
  return TKeyFingerprint{std::move(message->StringParam)};
}

}  // namespace tarvox::admin
