#pragma once
// The bytes the load tools speak on a relay port, written from the wire formats and sharing no
// code with the server: the control frame (8-byte little-endian length and one "qvex_message"
// document), the hello of hosts and viewers, and the stream frame of the viewer message channel
// (8-byte big-endian length and a zlib stream of records) that carries status queries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ConsoleClient.h"

namespace tarvox::peers {

// Peer kinds of the version record and channel types of the hello.
inline constexpr int kLoadKindHost = 1;
inline constexpr int kLoadKindViewer = 2;
inline constexpr int kLoadChannelData = 0;     // host data channel, viewer request channel
inline constexpr int kLoadChannelIdle = 1;     // host idle channel
inline constexpr int kLoadChannelMessage = 2;  // viewer message channel

// Codes the relay writes in control frames.
inline constexpr std::uint32_t kLoadServerVersion = 1;
inline constexpr std::uint32_t kLoadKeepAlive = 3;
inline constexpr std::uint32_t kLoadConnectToServer = 5;
inline constexpr std::uint32_t kLoadHubAndHost = 7;
inline constexpr std::uint32_t kLoadCheckIds = 10;

// The largest control frame a load peer accepts from the relay.
inline constexpr std::int64_t kLoadMaxControlFrame = 1048576;

// A version record document of the given kind and Internet-ID.
std::string LoadVersionDocument(int AKind, std::string_view AId);
// The hello frame: version record in Data, target ID in StringParam, channel type in IntParam.
std::string LoadHelloFrame(int AKind, int AChannelType, std::string_view AId,
                           std::string_view AConnectTo = {});
// One message as a control frame.
std::string LoadControlFrame(const TPeerMessage& AMessage);

enum class TLoadCut { Incomplete, Frame, KeepAlive, Error };

// Cuts one control frame from the front of ABuffer into AMessage. Error for a length outside
// 0..kLoadMaxControlFrame or a body that is no message.
TLoadCut CutControlFrame(std::string& ABuffer, TPeerMessage& AMessage);

// One record of a stream frame.
struct TLoadRecord {
  std::uint32_t Code = 0;
  std::string Data;
};

// A stream frame holding one record of ACode with AData.
std::string LoadStreamFrame(std::uint32_t ACode, std::string_view AData);
// Cuts one stream frame from the front of ABuffer and appends its records to ARecords. A frame
// of length 0 is a keep-alive. Error for a negative or oversized length, or a payload that does
// not inflate into whole records.
TLoadCut CutStreamFrame(std::string& ABuffer, std::vector<TLoadRecord>& ARecords);

// A status query for AIds: a stream frame with one code-10 record whose data is a code-10
// message with the IDs as UTF-16LE text (byte-order mark, CR LF lines) in Data.
std::string LoadStatusQueryFrame(const std::vector<std::string>& AIds);

struct TLoadStatusReply {
  std::vector<std::string> Online;
  std::vector<std::string> Offline;
};
// Reads the text of a reply's Data ("ID=1" and "ID=0" lines, UTF-16LE with byte-order mark);
// nullopt when it is not such a text.
std::optional<TLoadStatusReply> ParseStatusReply(std::string_view AData);

// ASCII text to UTF-16LE and back (Internet-IDs are digits).
std::string LoadAsciiToUtf16LE(std::string_view AText);
std::string LoadUtf16LEToAscii(std::string_view ABytes);

}  // namespace tarvox::peers
