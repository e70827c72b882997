// The signature that makes a PROXY header a node link, through the real header codec.
#include <gtest/gtest.h>

#include "uNodeLinkPolicy.h"
#include "uNodeLinkSignature.h"

namespace tarvox {
namespace {

constexpr const char* kSecret = "0123456789abcdef-cluster";
constexpr std::int64_t kNow = 1'800'000'000;

// The header as the other node's codec reads it off the wire.
TProxyHeader OverTheWire(const TProxyHeader& AHeader) {
  const std::string bytes = BuildProxyHeaderV2(AHeader);
  TProxyHeader parsed;
  std::size_t consumed = 0;
  EXPECT_EQ(ParseProxyHeader(bytes, parsed, consumed), TProxyParse::Parsed);
  EXPECT_EQ(consumed, bytes.size());
  return parsed;
}

TProxyHeader Signed(const std::string& ASource, const std::string& ADestination,
                    std::int64_t AAt = kNow, const char* ASecret = kSecret) {
  TProxyHeader header;
  header.SourceAddress = ASource;
  header.SourcePort = 40001;
  header.DestinationAddress = ADestination;
  header.DestinationPort = 5656;
  SignLinkHeader(header, ASecret, AAt);
  return header;
}

TEST(NodeLinkSignature, BelievedOnlyWhenSignedBySecretWithinTheWindow) {
  const TNodeLinkPolicy policy(kSecret, 30, [] { return kNow; });
  auto forged = [](TProxyHeader AHeader) {
    AHeader.SourceAddress = "203.0.113.9";  // another viewer's address under a copied signature
    return AHeader;
  };
  auto cut = [](TProxyHeader AHeader) {
    AHeader.Tlvs.back().second.pop_back();
    return AHeader;
  };
  struct TCase {
    const char* Name;
    TProxyHeader Header;
    bool Believed;
  } cases[] = {
      {"IPv4", Signed("198.51.100.7", "10.0.0.2"), true},
      {"IPv6 spelled long", Signed("2001:db8:0:0:0:0:0:1", "2001:db8::2"), true},
      {"edge of the window", Signed("198.51.100.7", "10.0.0.2", kNow - 30), true},
      {"too old", Signed("198.51.100.7", "10.0.0.2", kNow - 31), false},
      {"from the future", Signed("198.51.100.7", "10.0.0.2", kNow + 31), false},
      {"other secret", Signed("198.51.100.7", "10.0.0.2", kNow, "another-secret-16chars"), false},
      {"address changed", forged(Signed("198.51.100.7", "10.0.0.2")), false},
      {"signature cut short", cut(Signed("198.51.100.7", "10.0.0.2")), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy.Accept("10.0.0.1", OverTheWire(c.Header)), c.Believed) << c.Name;
  }

  TProxyHeader unsigned_;
  unsigned_.SourceAddress = "198.51.100.7";
  unsigned_.DestinationAddress = "10.0.0.2";
  EXPECT_FALSE(policy.Accept("10.0.0.1", OverTheWire(unsigned_)));
  // Direct connections need no header.
  EXPECT_FALSE(policy.HeaderRequired("198.51.100.7"));
}

}  // namespace
}  // namespace tarvox
