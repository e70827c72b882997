// The PROXY protocol header: both versions, partial and malformed headers, and the header a node
// writes read back.
#include <gtest/gtest.h>

#include "uProxyProtocol.h"

namespace tarvox {
namespace {

// Feeds hand-built byte strings to ParseProxyHeader, BuildProxyHeaderV2 and LooksLikeProxyHeader
// and checks their answers. The parser has three outcomes: Parsed with the header's length in
// consumed, NeedMore for a piece that could still become valid, and Invalid. Binary input comes
// from V2, which puts this signature and a matching length before a body, so a case is broken only
// where its arguments or a later substr break it. The builder is tested by parsing its output
// again. The strings that hold a zero byte are given an explicit length, since a plain literal
// would end there.
const std::string kV2Signature("\r\n\r\n\0\r\nQUIT\n", 12);

// The length field is two bytes, high byte first, and counts only the body: 12 address bytes give
// 00 0C, 600 bytes give 02 58. It is taken from ABody, so a header that promises more than it
// carries has to be cut afterwards. A body over 65535 bytes would not fit the field.
std::string V2(unsigned char ACommand, unsigned char AFamily, const std::string& ABody) {
  std::string header = kV2Signature;
  header += static_cast<char>(ACommand);
  header += static_cast<char>(AFamily);
  header += static_cast<char>(ABody.size() >> 8);
  header += static_cast<char>(ABody.size() & 0xFF);
  return header + ABody;
}

// 192.0.2.1:1000 -> 198.51.100.2:5656
const std::string kV4Addresses("\xC0\x00\x02\x01\xC6\x33\x64\x02\x03\xE8\x16\x18", 12);

// In the binary rows the first byte holds the version in its high half and the command in its low
// half: 0x21 is version 2 with addresses to use, 0x20 a local connection without any. Both UNKNOWN
// lines and the Unix socket row must also come out as Local with empty addresses, even when the
// header carries some.
TEST(ProxyProtocol, ParsesBothVersionsAndLeavesTheConnectionsOwnBytes) {
  struct TCase {
    std::string Header;
    int Version;
    bool Local;
    std::string Source;
    std::uint16_t SourcePort;
    std::string Destination;
  };
  const TCase cases[] = {
      {"PROXY TCP4 192.0.2.1 198.51.100.2 1000 5656\r\n", 1, false, "192.0.2.1", 1000,
       "198.51.100.2"},
      {"PROXY TCP6 2001:DB8::1 ::1 65535 5656\r\n", 1, false, "2001:db8::1", 65535, "::1"},
      {"PROXY UNKNOWN\r\n", 1, true, "", 0, ""},
      {"PROXY UNKNOWN ffff::1 ::1 1 2\r\n", 1, true, "", 0, ""},
      {V2(0x21, 0x11, kV4Addresses), 2, false, "192.0.2.1", 1000, "198.51.100.2"},
      {V2(0x20, 0x00, ""), 2, true, "", 0, ""},
      {V2(0x21, 0x31, std::string(216, 'u')), 2, true, "", 0, ""},  // a Unix socket: not ours
  };
  for (const TCase& c : cases) {
    // The extra bytes belong to the connection itself; consumed must stop before them, or the
    // relay would lose the start of the stream.
    const std::string data = c.Header + "hello bytes";
    TProxyHeader header;
    std::size_t consumed = 0;
    ASSERT_EQ(ParseProxyHeader(data, header, consumed), TProxyParse::Parsed) << c.Header;
    EXPECT_EQ(consumed, c.Header.size()) << c.Header;
    EXPECT_EQ(header.Version, c.Version);
    EXPECT_EQ(header.Local, c.Local) << c.Header;
    EXPECT_EQ(header.SourceAddress, c.Source);
    EXPECT_EQ(header.SourcePort, c.SourcePort);
    EXPECT_EQ(header.DestinationAddress, c.Destination);
    // Every shorter piece of a header asks for more, never decides too early.
    for (std::size_t n = 1; n < c.Header.size(); ++n) {
      // The shortest text header, 15 bytes, is cut at 1 to 14, so even a line ending in a lone
      // carriage return must wait. These calls reuse header and consumed, which is why they come
      // after the checks above.
      ASSERT_EQ(ParseProxyHeader(c.Header.substr(0, n), header, consumed), TProxyParse::NeedMore)
          << c.Header << " cut at " << n;
    }
  }
}

// Each row must give Invalid, not NeedMore, because waiting could not repair it. "Addresses cut
// short" declares 8 bytes and delivers all 8, but two IPv4 addresses and ports need 12. "TLV
// overruns" announces a 5-byte value while only 3 bytes remain inside the declared length.
TEST(ProxyProtocol, RefusesMalformedHeaders) {
  const std::pair<std::string, std::string> cases[] = {
      {"not a header", "no signature"},
      {std::string("\x2C\x01\0\0\0\0\0\0", 8), "a hello's length"},
      {"PROXY TCP4 192.0.2.1 198.51.100.2 1000\r\n", "a port missing"},
      {"PROXY TCP4 192.0.2.1  198.51.100.2 1000 5656\r\n", "two spaces"},
      {"PROXY TCP4 192.0.2.1 198.51.100.2 1000 5656 \r\n", "a trailing space"},
      {"PROXY TCP4 192.0.2.1 198.51.100.2 65536 5656\r\n", "port out of range"},
      {"PROXY TCP4 192.0.2.1 198.51.100.2 0100 5656\r\n", "port with a leading zero"},
      {"PROXY TCP4 2001:db8::1 198.51.100.2 1 2\r\n", "IPv6 under TCP4"},
      {"PROXY TCP4 192.0.2.256 198.51.100.2 1 2\r\n", "not an address"},
      {"PROXY UDP4 192.0.2.1 198.51.100.2 1 2\r\n", "not TCP"},
      {"PROXY TCP4 " + std::string(120, '1') + "\r\n", "a line that is too long"},
      {"PROXY " + std::string(200, 'x'), "no end of line within the limit"},
      {V2(0x22, 0x11, kV4Addresses), "unknown command"},
      {V2(0x11, 0x11, kV4Addresses), "version 1 in a binary header"},
      {V2(0x21, 0x11, kV4Addresses.substr(0, 8)), "addresses cut short"},
      {V2(0x21, 0x11,
          kV4Addresses + std::string("\xE0\x00\x05"
                                     "abc",
                                     6)),
       "TLV overruns"},
      {V2(0x21, 0x11, kV4Addresses + std::string(600, 'x')), "larger than the limit"},
  };
  for (const auto& [data, why] : cases) {
    TProxyHeader header;
    std::size_t consumed = 0;
    EXPECT_EQ(ParseProxyHeader(data, header, consumed), TProxyParse::Invalid) << why;
  }
  // A header that declares more than the limit is refused before it has all arrived.
  TProxyHeader header;
  std::size_t consumed = 0;
  // Sixteen bytes are the signature, command, family and length, with no body at all, so the
  // declared 1000 (03 E8) is the only thing the parser can refuse.
  const std::string huge = V2(0x21, 0x11, std::string(1000, 'x')).substr(0, 16);
  EXPECT_EQ(ParseProxyHeader(huge, header, consumed), TProxyParse::Invalid);
}

TEST(ProxyProtocol, BuiltHeadersReadBackWithTheirExtensions) {
  for (const auto& [source, destination] :
       {std::pair<std::string, std::string>{"203.0.113.9", "10.0.0.1"}, {"2001:db8::9", "::1"}}) {
    TProxyHeader sent;
    sent.SourceAddress = source;
    sent.SourcePort = 40000;
    sent.DestinationAddress = destination;
    sent.DestinationPort = 5656;
    // The values cover plain text, a leading zero byte and an empty value, so lengths must be
    // carried explicitly rather than found by a terminator.
    sent.Tlvs = {{0xE0, "signature"}, {0xE1, std::string("\0\1", 2)}, {0xE2, ""}};
    const std::string built = BuildProxyHeaderV2(sent);
    ASSERT_FALSE(built.empty()) << source;
    TProxyHeader read;
    std::size_t consumed = 0;
    ASSERT_EQ(ParseProxyHeader(built + "rest", read, consumed), TProxyParse::Parsed) << source;
    EXPECT_EQ(consumed, built.size());
    EXPECT_FALSE(read.Local);
    EXPECT_EQ(read.SourceAddress, source);
    EXPECT_EQ(read.SourcePort, 40000);
    EXPECT_EQ(read.DestinationAddress, destination);
    EXPECT_EQ(read.DestinationPort, 5656);
    EXPECT_EQ(read.Tlvs, sent.Tlvs);
    // An assertion, because the next line dereferences the pointer.
    ASSERT_NE(read.FindTlv(0xE1), nullptr);
    EXPECT_EQ(*read.FindTlv(0xE1), std::string("\0\1", 2));
    EXPECT_EQ(read.FindTlv(0xE5), nullptr);
  }
  TProxyHeader mixed;
  mixed.SourceAddress = "192.0.2.1";
  mixed.DestinationAddress = "::1";
  EXPECT_TRUE(BuildProxyHeaderV2(mixed).empty()) << "one family for both addresses";
  // Both addresses are IPv4 again, so the size of the extension is the only reason left for an
  // empty result.
  mixed.DestinationAddress = "192.0.2.2";
  mixed.Tlvs = {{0xE0, std::string(600, 'x')}};
  EXPECT_TRUE(BuildProxyHeaderV2(mixed).empty()) << "beyond the limit a reader accepts";
}

TEST(ProxyProtocol, ASignatureIsRecognisedFromItsFirstByte) {
  EXPECT_TRUE(LooksLikeProxyHeader("P"));
  EXPECT_TRUE(LooksLikeProxyHeader("PROXY TCP4"));
  EXPECT_TRUE(LooksLikeProxyHeader("\r\n\r"));
  EXPECT_FALSE(LooksLikeProxyHeader(""));
  EXPECT_FALSE(LooksLikeProxyHeader("PRoXY"));
  // Read as a little-endian length, 0D 0A is 13 + 10 * 256 = 2573. The first two bytes match the
  // binary signature and only the third, zero instead of a carriage return, tells them apart.
  EXPECT_FALSE(LooksLikeProxyHeader(std::string("\r\n\0", 3))) << "a hello of 2573 bytes";
}

}  // namespace
}  // namespace tarvox
