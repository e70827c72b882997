#include "uProxyProtocol.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstring>

#include "uByteOrder.h"

namespace tarvox {

namespace {

constexpr std::string_view kV1Signature = "PROXY ";
// The length is given because the signature contains a zero byte, where a view made from the
// literal alone would end.
constexpr std::string_view kV2Signature("\r\n\r\n\0\r\nQUIT\n", 12);
// Counts the closing CR LF too.
constexpr std::size_t kV1MaxLine = 107;
// The 12 signature bytes, the command, the family with the protocol, and a two-byte length.
constexpr std::size_t kV2FixedPart = 16;

// Bytes of the version 2 header.
constexpr std::uint8_t kV2CommandLocal = 0x20;
constexpr std::uint8_t kV2CommandProxy = 0x21;
constexpr std::uint8_t kFamilyInet = 0x1;
constexpr std::uint8_t kFamilyInet6 = 0x2;
constexpr std::uint8_t kProtocolStream = 0x1;

// Compares only as many bytes as both have: "PRO" agrees with the v1 signature, and so does a
// whole v1 header. Empty data agrees with nothing.
bool StartsWithPrefixOf(std::string_view AData, std::string_view ASignature) {
  const std::size_t n = std::min(AData.size(), ASignature.size());
  return n > 0 && AData.substr(0, n) == ASignature.substr(0, n);
}

// Ports and lengths of the binary header are big-endian 16-bit fields; every length written is
// below kMaxProxyHeaderSize.
std::uint16_t ReadBigEndian16(std::string_view AData) {
  return LoadBigEndian<std::uint16_t>(AData);
}

void AppendBigEndian16(std::string& AOut, std::size_t AValue) {
  AppendBigEndian(AOut, static_cast<std::uint16_t>(AValue));
}

// An address in its binary form to text; empty when AFamily is not AF_INET/AF_INET6.
std::string AddressText(int AFamily, const char* ABinary) {
  char text[INET6_ADDRSTRLEN] = {};
  return inet_ntop(AFamily, ABinary, text, sizeof(text)) ? std::string(text) : std::string();
}

bool ParsePort(std::string_view AText, std::uint16_t& APort) {
  // "0" passes but "080" does not. Five digits at most also keep the number far from overflowing
  // before it is compared with 65535.
  if (AText.empty() || AText.size() > 5 || (AText.size() > 1 && AText[0] == '0')) return false;
  unsigned value = 0;
  auto [end, error] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  // The end must be reached, or "80x" would pass as 80.
  if (error != std::errc() || end != AText.data() + AText.size() || value > 65535) return false;
  APort = static_cast<std::uint16_t>(value);
  return true;
}

// An address in the text form the header names; canonical text out (so that "::FFFF:..." and
// other spellings compare as the same address later).
bool ParseAddress(int AFamily, std::string_view AText, std::string& AOut) {
  // Leaves room in the buffer for the terminating zero, which inet_pton needs and a string_view
  // does not promise.
  if (AText.empty() || AText.size() >= INET6_ADDRSTRLEN) return false;
  char buffer[INET6_ADDRSTRLEN] = {};
  std::memcpy(buffer, AText.data(), AText.size());
  unsigned char binary[16];
  if (inet_pton(AFamily, buffer, binary) != 1) return false;
  AOut = AddressText(AFamily, reinterpret_cast<const char*>(binary));
  return !AOut.empty();
}

TProxyParse ParseV1(std::string_view AData, TProxyHeader& AHeader, std::size_t& AConsumed) {
  const auto end = AData.find("\r\n");
  if (end == std::string_view::npos) {
    // At 106 bytes the last may be a CR whose LF completes a line of 107; at 107 bytes without a
    // line end the line is already too long.
    return AData.size() < kV1MaxLine ? TProxyParse::NeedMore : TProxyParse::Invalid;
  }
  if (end + 2 > kV1MaxLine) return TProxyParse::Invalid;
  std::vector<std::string_view> words;
  std::string_view rest = AData.substr(kV1Signature.size(), end - kV1Signature.size());
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    words.push_back(rest.substr(0, space));
    if (words.back().empty()) return TProxyParse::Invalid;  // exactly one space between words
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    // A space at the end of the line leaves nothing behind it, and the loop would otherwise stop
    // without noticing.
    if (space != std::string_view::npos && rest.empty()) return TProxyParse::Invalid;
  }
  AHeader = TProxyHeader{};
  AHeader.Version = 1;
  // Whatever follows UNKNOWN is ignored, apart from the spacing checked above.
  if (!words.empty() && words[0] == "UNKNOWN") {
    AHeader.Local = true;
  } else {
    if (words.size() != 5 || (words[0] != "TCP4" && words[0] != "TCP6")) {
      return TProxyParse::Invalid;
    }
    // The first word fixes the family of both addresses, so an IPv6 address after TCP4 fails to
    // parse.
    const int family = words[0] == "TCP4" ? AF_INET : AF_INET6;
    if (!ParseAddress(family, words[1], AHeader.SourceAddress) ||
        !ParseAddress(family, words[2], AHeader.DestinationAddress) ||
        !ParsePort(words[3], AHeader.SourcePort) || !ParsePort(words[4], AHeader.DestinationPort)) {
      return TProxyParse::Invalid;
    }
  }
  AConsumed = end + 2;
  return TProxyParse::Parsed;
}

TProxyParse ParseV2(std::string_view AData, TProxyHeader& AHeader, std::size_t& AConsumed) {
  if (AData.size() < kV2FixedPart) return TProxyParse::NeedMore;
  const auto command = static_cast<std::uint8_t>(AData[12]);
  const auto familyAndProtocol = static_cast<std::uint8_t>(AData[13]);
  const std::size_t length = ReadBigEndian16(AData.substr(14));
  if (command != kV2CommandLocal && command != kV2CommandProxy) return TProxyParse::Invalid;
  if (kV2FixedPart + length > kMaxProxyHeaderSize) return TProxyParse::Invalid;
  if (AData.size() < kV2FixedPart + length) return TProxyParse::NeedMore;
  std::string_view body = AData.substr(kV2FixedPart, length);

  AHeader = TProxyHeader{};
  AHeader.Version = 2;
  const std::uint8_t family = familyAndProtocol >> 4;
  const bool tcp = (familyAndProtocol & 0x0F) == kProtocolStream;
  std::size_t addressSize = 0;
  if (command == kV2CommandLocal || !tcp || (family != kFamilyInet && family != kFamilyInet6)) {
    // No addresses to use; the block of an unknown family is skipped as a whole.
    AHeader.Local = true;
    body = {};
  } else {
    const int af = family == kFamilyInet ? AF_INET : AF_INET6;
    const std::size_t size = family == kFamilyInet ? 4 : 16;
    addressSize = 2 * size + 4;
    if (body.size() < addressSize) return TProxyParse::Invalid;
    AHeader.SourceAddress = AddressText(af, body.data());
    AHeader.DestinationAddress = AddressText(af, body.data() + size);
    AHeader.SourcePort = ReadBigEndian16(body.substr(2 * size));
    AHeader.DestinationPort = ReadBigEndian16(body.substr(2 * size + 2));
    body.remove_prefix(addressSize);
  }
  while (!body.empty()) {
    if (body.size() < 3) return TProxyParse::Invalid;
    const auto type = static_cast<std::uint8_t>(body[0]);
    const std::size_t size = ReadBigEndian16(body.substr(1));
    if (body.size() < 3 + size) return TProxyParse::Invalid;
    AHeader.Tlvs.emplace_back(type, std::string(body.substr(3, size)));
    body.remove_prefix(3 + size);
  }
  AConsumed = kV2FixedPart + length;
  return TProxyParse::Parsed;
}

}  // namespace

// The first extension wins when a type is repeated. The pointer leads into Tlvs, so it holds only
// while that vector is unchanged.
const std::string* TProxyHeader::FindTlv(std::uint8_t AType) const {
  for (const auto& [type, value] : Tlvs) {
    if (type == AType) return &value;
  }
  return nullptr;
}

bool LooksLikeProxyHeader(std::string_view AData) {
  return StartsWithPrefixOf(AData, kV1Signature) || StartsWithPrefixOf(AData, kV2Signature);
}

TProxyParse ParseProxyHeader(std::string_view AData, TProxyHeader& AHeader,
                             std::size_t& AConsumed) {
  if (!LooksLikeProxyHeader(AData)) return TProxyParse::Invalid;
  if (AData.substr(0, kV1Signature.size()) == kV1Signature)
    return ParseV1(AData, AHeader, AConsumed);
  if (AData.substr(0, kV2Signature.size()) == kV2Signature)
    return ParseV2(AData, AHeader, AConsumed);
  return TProxyParse::NeedMore;  // a prefix of a signature so far
}

// Version and Local are not looked at; a header without addresses gives an empty result because
// they do not parse.
std::string BuildProxyHeaderV2(const TProxyHeader& AHeader) {
  std::array<unsigned char, 16> source{}, destination{};
  int family = AF_INET;
  if (inet_pton(AF_INET, AHeader.SourceAddress.c_str(), source.data()) != 1) {
    family = AF_INET6;
    if (inet_pton(AF_INET6, AHeader.SourceAddress.c_str(), source.data()) != 1) return {};
  }
  if (inet_pton(family, AHeader.DestinationAddress.c_str(), destination.data()) != 1) return {};
  const std::size_t size = family == AF_INET ? 4 : 16;
  std::string body;
  body.append(reinterpret_cast<const char*>(source.data()), size);
  body.append(reinterpret_cast<const char*>(destination.data()), size);
  AppendBigEndian16(body, AHeader.SourcePort);
  AppendBigEndian16(body, AHeader.DestinationPort);
  for (const auto& [type, value] : AHeader.Tlvs) {
    // Stops before copying a value that cannot fit; the sum of all parts is checked after the
    // loop.
    if (value.size() > kMaxProxyHeaderSize) return {};
    body += static_cast<char>(type);
    AppendBigEndian16(body, value.size());
    body += value;
  }
  if (kV2FixedPart + body.size() > kMaxProxyHeaderSize) return {};
  std::string header(kV2Signature);
  header += static_cast<char>(kV2CommandProxy);
  header +=
      static_cast<char>(((family == AF_INET ? kFamilyInet : kFamilyInet6) << 4) | kProtocolStream);
  AppendBigEndian16(header, body.size());
  return header + body;
}

}  // namespace tarvox
