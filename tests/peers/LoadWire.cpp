/*
 * Builds and takes apart the two kinds of frames a load peer exchanges, and the status query and
 * reply carried in them. The Cut functions work on a receive buffer that the caller keeps
 * appending to: Incomplete leaves it untouched and asks for more bytes, while a complete frame is
 * removed from its front. Both check the length before they wait for the body, so a bad length is
 * refused at once. Byte order, compression and the version record come from the wire helpers.
 */
#include "LoadWire.h"

#include "PeerWire.h"

namespace tarvox::peers {

namespace {

// The largest stream frame a load peer accepts (a reply for many thousands of IDs is far less).
constexpr std::int64_t kLoadMaxStreamFrame = 104857600;

using wire::GetBE;
using wire::GetLE;
using wire::PutBE;
using wire::PutLE;

}  // namespace

// Puts a zero byte after each character: "12" becomes 31 00 32 00. This is right for ASCII only.
std::string LoadAsciiToUtf16LE(std::string_view AText) {
  std::string out;
  out.reserve(AText.size() * 2);
  for (char ch : AText) {
    out.push_back(ch);
    out.push_back('\0');
  }
  return out;
}

// A unit of 0x80 or more becomes '?', and an odd last byte is dropped.
std::string LoadUtf16LEToAscii(std::string_view ABytes) {
  std::string out;
  out.reserve(ABytes.size() / 2);
  for (std::size_t i = 0; i + 1 < ABytes.size(); i += 2) {
    const auto unit = static_cast<std::uint16_t>(static_cast<unsigned char>(ABytes[i]) |
                                                 static_cast<unsigned char>(ABytes[i + 1]) << 8);
    out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return out;
}

std::string LoadVersionDocument(int AKind, std::string_view AId) {
  return wire::VersionDocument(AKind, AId, "load-peer", "6.10.10.0");
}

std::string LoadControlFrame(const TPeerMessage& AMessage) { return wire::ControlFrame(AMessage); }

std::string LoadHelloFrame(int AKind, int AChannelType, std::string_view AId,
                           std::string_view AConnectTo) {
  TPeerMessage hello;
  hello.Code = 0;
  hello.StringParam = std::string(AConnectTo);
  hello.IntParam = AChannelType;
  // The version record is a document of its own, carried as a value inside the outer message.
  hello.Data = LoadVersionDocument(AKind, AId);
  return LoadControlFrame(hello);
}

TLoadCut CutControlFrame(std::string& ABuffer, TPeerMessage& AMessage) {
  if (ABuffer.size() < 8) return TLoadCut::Incomplete;
  // As a signed number, a length with the top bit set turns negative and is refused below.
  const auto length = static_cast<std::int64_t>(GetLE(ABuffer, 8));
  if (length < 0 || length > kLoadMaxControlFrame) return TLoadCut::Error;
  if (ABuffer.size() < 8 + static_cast<std::size_t>(length)) return TLoadCut::Incomplete;
  // Parsing reads through a view of ABuffer, so it has to come before the erase. A body that does
  // not parse is still removed from the buffer.
  auto message = ParsePeerMessage(std::string_view(ABuffer).substr(8, length));
  ABuffer.erase(0, 8 + length);
  if (!message) return TLoadCut::Error;
  AMessage = std::move(*message);
  return TLoadCut::Frame;
}

// The record header is little-endian, 4 bytes of code and 8 of size, while the outer length is
// big-endian and counts the compressed bytes. Data of 5 bytes makes a record of 17 before
// compression.
std::string LoadStreamFrame(std::uint32_t ACode, std::string_view AData) {
  std::string record;
  PutLE(record, ACode, 4);
  PutLE(record, AData.size(), 8);
  record += AData;
  const std::string payload = wire::Deflate(record);
  std::string frame;
  PutBE(frame, payload.size(), 8);
  frame += payload;
  return frame;
}

TLoadCut CutStreamFrame(std::string& ABuffer, std::vector<TLoadRecord>& ARecords) {
  if (ABuffer.size() < 8) return TLoadCut::Incomplete;
  const auto length = static_cast<std::int64_t>(GetBE(ABuffer, 8));
  if (length < 0 || length > kLoadMaxStreamFrame) return TLoadCut::Error;
  if (length == 0) {
    ABuffer.erase(0, 8);
    return TLoadCut::KeepAlive;
  }
  if (ABuffer.size() < 8 + static_cast<std::size_t>(length)) return TLoadCut::Incomplete;
  auto records = wire::Inflate(std::string_view(ABuffer).substr(8, length));
  ABuffer.erase(0, 8 + length);
  if (!records) return TLoadCut::Error;
  // This view points into records, which has to live until the loop ends.
  std::string_view rest = *records;
  while (!rest.empty()) {
    if (rest.size() < 12) return TLoadCut::Error;
    TLoadRecord record;
    record.Code = static_cast<std::uint32_t>(GetLE(rest, 4));
    const std::uint64_t size = GetLE(rest.substr(4), 8);
    // Subtracting from the rest, known to be at least 12, avoids the overflow that 12 + size could
    // have with a huge size. Records cut before an error stay in ARecords.
    if (size > rest.size() - 12) return TLoadCut::Error;
    record.Data = std::string(rest.substr(12, size));
    ARecords.push_back(std::move(record));
    rest.remove_prefix(12 + size);
  }
  return TLoadCut::Frame;
}

std::string LoadStatusQueryFrame(const std::vector<std::string>& AIds) {
  std::string text;
  for (const auto& id : AIds) text += id + "\r\n";
  TPeerMessage query;
  query.Code = kLoadCheckIds;
  // The mark FF FE announces little-endian text; ParseStatusReply expects the same one.
  query.Data = std::string("\xFF\xFE", 2) + LoadAsciiToUtf16LE(text);
  return LoadStreamFrame(kLoadCheckIds, SerializePeerMessage(query));
}

std::optional<TLoadStatusReply> ParseStatusReply(std::string_view AData) {
  if (AData.size() < 2 || AData.substr(0, 2) != std::string_view("\xFF\xFE", 2)) {
    return std::nullopt;
  }
  const std::string text = LoadUtf16LEToAscii(AData.substr(2));
  TLoadStatusReply reply;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    // The last line may come without its CR LF. The start then moves past the end of the text and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 2;
    if (line.empty()) continue;
    // The shortest line is one ID character, '=' and a digit. "123=1" has '=' second to last and
    // gives the ID "123".
    if (line.size() < 3 || line[line.size() - 2] != '=') return std::nullopt;
    const std::string id = line.substr(0, line.size() - 2);
    if (line.back() == '1') {
      reply.Online.push_back(id);
    } else if (line.back() == '0') {
      reply.Offline.push_back(id);
    } else {
      return std::nullopt;
    }
  }
  return reply;
}

}  // namespace tarvox::peers
