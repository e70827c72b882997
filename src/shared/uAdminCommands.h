#pragma once
// The administration commands as typed values, for both ends of the channel: each code's request
// and answer, decoded once from a record's payload and encoded once into it. The bytes are those
// consoles and servers of every age exchange:
//
//   code  request                               answer (same code)
//   1, 2  nothing                               message, Data = the idle / active list document
//   4     nothing                               the settings document (also pushed after a save)
//   6, 7  message, StringParam = channel ID     none
//   8     the settings document                 none (code 4 goes to every console)
//   10    nothing                               the address-book context document
//   11    the address-book context document     none (code 12 goes to every console)
//   12    (pushed by the server)                message: the address books changed
//   13    message: StringParam = book ID,       none (code 4 goes to every console)
//         StringParam2 = group ID, Data = the default connection
//   20    nothing                               message, StringParam = the node name
//
// "message" is a serialised TQvexMessage whose Code is the record's code. The list document of
// codes 1 and 2 (root "server_connection_list") holds one "server_connection_info" per
// connection: the relay writes it from its registry, the console reads it into the rows it shows.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uMyXmlObject.h"
#include "uQXSProtocol.h"

namespace tarvox {

// One connection of a channel list, as the relay describes it to consoles. Tree engine.
class TMyIOCPClientInfo : public TMyXmlBase {
 public:
  TMyIOCPClientInfo();

  // Fields and defaults: the table in uAdminCommands.cpp.
  std::string ID;
  std::string InternetId;
  std::string IP;
  std::string DeviceName;
  std::string VersionBase64;
  std::int64_t BytesRead;
  std::int64_t BytesWritten;
  std::int32_t Kind;
  TZelmVersion Version;

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
  void ResetDefault() override;
};

// A connection list: every "server_connection_info" child.
class TMyIOCPClientInfoList : public TMyXmlBase {
 public:
  TMyIOCPClientInfoList();

  std::vector<std::unique_ptr<TMyIOCPClientInfo>> ClientList;

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
  void ResetDefault() override;
};

}  // namespace tarvox

namespace tarvox::admin {

// A payload without content (requests that ask, and an empty answer).
struct TNothing {};
// An XML document carried as it is (settings, address-book context).
struct TDocument {
  std::string Xml;
};
// The channel list of an answer to code 1 or 2: the list document inside a message.
struct TChannelList {
  std::string Document;
};
// The connections of an answer to code 1 or 2, read from the payload at once; null when the
// payload or its list document does not read.
std::shared_ptr<TMyIOCPClientInfoList> ReadChannelList(std::string_view APayload);
// The channel to close (codes 6 and 7), trimmed; empty: none named.
struct TChannelId {
  std::string Id;
};
// The auto-import settings (code 13); DefaultConnection holds the connection record's bytes.
struct TAutoImport {
  std::string BookId;
  std::string GroupId;
  std::string DefaultConnection;
};
// This node's name in its cluster (code 20); empty when the server runs alone.
struct TNodeName {
  std::string Name;
};
// The fingerprint of the administration port's TLS key (code 21), "SHA256:..."; empty without one.
struct TKeyFingerprint {
  std::string Fingerprint;
};

// Encoded payloads; ACode is the record's code where the payload is a message that repeats it.
std::string Encode(std::uint32_t ACode, const TNothing&);
std::string Encode(std::uint32_t ACode, const TDocument& AValue);
std::string Encode(std::uint32_t ACode, const TChannelList& AValue);
std::string Encode(std::uint32_t ACode, const TChannelId& AValue);
std::string Encode(std::uint32_t ACode, const TAutoImport& AValue);
std::string Encode(std::uint32_t ACode, const TNodeName& AValue);
std::string Encode(std::uint32_t ACode, const TKeyFingerprint& AValue);

// Decoding: nullopt when the payload is not what the code carries (no XML document where one is
// due, or a message that does not read).
template <class T>
std::optional<T> Decode(std::string_view APayload);
template <>
std::optional<TNothing> Decode<TNothing>(std::string_view APayload);
template <>
std::optional<TDocument> Decode<TDocument>(std::string_view APayload);
template <>
std::optional<TChannelList> Decode<TChannelList>(std::string_view APayload);
template <>
std::optional<TChannelId> Decode<TChannelId>(std::string_view APayload);
template <>
std::optional<TAutoImport> Decode<TAutoImport>(std::string_view APayload);
template <>
std::optional<TNodeName> Decode<TNodeName>(std::string_view APayload);
template <>
std::optional<TKeyFingerprint> Decode<TKeyFingerprint>(std::string_view APayload);

// One command: its code, what the console sends and what comes back (TNothing: no answer).
template <std::uint32_t ACode, class TRequestType, class TAnswerType>
struct TCommand {
  static constexpr std::uint32_t Code = ACode;
  using TRequest = TRequestType;
  using TAnswer = TAnswerType;
};

using TGetIdleList = TCommand<AdminGetIdleList, TNothing, TChannelList>;
using TGetActiveList = TCommand<AdminGetActiveList, TNothing, TChannelList>;
using TGetConfig = TCommand<AdminGetConfig, TNothing, TDocument>;
using TCloseIdle = TCommand<AdminCloseIdle, TChannelId, TNothing>;
using TCloseActive = TCommand<AdminCloseActive, TChannelId, TNothing>;
using TSetConfig = TCommand<AdminSetConfig, TDocument, TNothing>;
using TGetAddressBooks = TCommand<AdminGetAddressBooks, TNothing, TDocument>;
using TSetAddressBooks = TCommand<AdminSetAddressBooks, TDocument, TNothing>;
using TSetAutoImport = TCommand<AdminSetAutoImport, TAutoImport, TNothing>;
using TGetNodeName = TCommand<AdminGetNodeName, TNothing, TNodeName>;
using TGetTlsFingerprint = TCommand<AdminGetTlsFingerprint, TNothing, TKeyFingerprint>;

}  // namespace tarvox::admin
