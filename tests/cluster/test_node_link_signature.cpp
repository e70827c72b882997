// The signature that makes a PROXY header a node link, through the real header codec.
#include <gtest/gtest.h>

#include "uLinkNonceMemory.h"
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
  EXPECT_TRUE(SignLinkHeader(header, ASecret, AAt));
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

// A header read off the wire and sent again is refused: within the window by its nonce, after it
// by its age. Only believed headers are remembered, and only until they age out.
TEST(NodeLinkSignature, AHeaderIsBelievedOnceAndItsRepeatsNever) {
  std::int64_t now = kNow;
  const TNodeLinkPolicy policy(kSecret, 30, [&] { return now; });
  const TProxyHeader first = OverTheWire(Signed("198.51.100.7", "10.0.0.2"));
  EXPECT_TRUE(policy.Accept("10.0.0.1", first));
  EXPECT_FALSE(policy.Accept("10.0.0.1", first)) << "replayed at once";
  // The same viewer signed again in the same second: a new nonce, believed.
  EXPECT_TRUE(policy.Accept("10.0.0.1", OverTheWire(Signed("198.51.100.7", "10.0.0.2"))));
  now = kNow + 30;
  EXPECT_FALSE(policy.Accept("10.0.0.1", first)) << "replayed at the window's edge";
  now = kNow + 31;
  EXPECT_FALSE(policy.Accept("10.0.0.1", first)) << "replayed after the window";

  // Headers that are not believed leave nothing behind.
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE(policy.Accept(
        "10.0.0.1", OverTheWire(Signed("198.51.100.7", "10.0.0.2", now, "other-secret-16chars"))));
    EXPECT_FALSE(
        policy.Accept("10.0.0.1", OverTheWire(Signed("198.51.100.7", "10.0.0.2", now - 31))));
  }
  EXPECT_EQ(policy.RememberedNonces(), 2u);
  // The next believed header finds the two aged-out nonces gone.
  EXPECT_TRUE(policy.Accept("10.0.0.1", OverTheWire(Signed("198.51.100.7", "10.0.0.2", now))));
  EXPECT_EQ(policy.RememberedNonces(), 1u);
}

// Nonces live until their signing time is a window in the past, also those dated ahead; a steady
// stream of links never holds more than the signatures of twice the window.
TEST(LinkNonceMemory, ForgetsByAgeAndStaysWithinTwoWindowsOfSignatures) {
  constexpr std::int64_t kWindow = 30;
  TLinkNonceMemory memory(kWindow);
  EXPECT_TRUE(memory.Remember("ahead", kNow + kWindow, kNow));
  EXPECT_FALSE(memory.Remember("ahead", kNow + kWindow, kNow + 2 * kWindow)) << "forgotten early";
  EXPECT_TRUE(memory.Remember("later", kNow + 2 * kWindow + 1, kNow + 2 * kWindow + 1));
  EXPECT_TRUE(memory.Remember("ahead", kNow + kWindow, kNow + 2 * kWindow + 1)) << "kept too long";

  TLinkNonceMemory stream(kWindow);
  std::size_t largest = 0;
  for (std::int64_t second = 0; second < 10 * kWindow; ++second) {
    for (int link = 0; link < 10; ++link) {
      // Signed anywhere within the window around the receiver's clock.
      const std::int64_t signedAt = kNow + second + (link % 3 - 1) * kWindow;
      ASSERT_TRUE(stream.Remember(std::to_string(second) + "/" + std::to_string(link), signedAt,
                                  kNow + second));
    }
    largest = std::max(largest, stream.Size());
  }
  EXPECT_LE(largest, static_cast<std::size_t>((2 * kWindow + 1) * 10));
}

}  // namespace
}  // namespace tarvox
