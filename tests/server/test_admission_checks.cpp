#include <gtest/gtest.h>

#include "uAdmissionChecks.h"
#include "uHashAndBase64.h"

namespace tarvox {
namespace {

struct TFilterCase {
  const char* Address;
  std::int32_t Kind;
  std::vector<std::string> White;
  std::vector<std::string> Black;
  bool Allowed;
};

class AddressFilter : public ::testing::TestWithParam<TFilterCase> {};

TEST_P(AddressFilter, DecidesAsTheListsSay) {
  const TFilterCase& Case = GetParam();
  EXPECT_EQ(IsAddressAllowed(Case.Address, Case.Kind, Case.White, Case.Black), Case.Allowed)
      << Case.Address << " kind " << Case.Kind;
}

const std::vector<std::string> kBlack = {"10.0.0.1", "192.168.0.10;192.168.0.20"};
const std::vector<std::string> kWhite = {"172.16.0.5", "10.1.0.0;10.1.255.255"};

INSTANTIATE_TEST_SUITE_P(
    Lists, AddressFilter,
    ::testing::Values(
        // Black list: single entries and inclusive ranges, compared as numbers.
        TFilterCase{"192.168.0.15", 2, {}, kBlack, false},
        TFilterCase{"192.168.0.10", 2, {}, kBlack, false},
        TFilterCase{"192.168.0.20", 2, {}, kBlack, false},
        TFilterCase{"192.168.0.21", 2, {}, kBlack, true},
        TFilterCase{"192.168.0.9", 2, {}, kBlack, true},
        TFilterCase{"10.0.0.1", 2, {}, kBlack, false}, TFilterCase{"10.0.0.2", 2, {}, kBlack, true},
        // A range crossing an octet boundary is numeric, not textual.
        TFilterCase{"10.0.1.0", 2, {}, {"10.0.0.250;10.0.1.5"}, false},
        // Loopback is always allowed, even when listed or under a white list.
        TFilterCase{"127.0.0.1", 2, {}, {"127.0.0.1"}, true},
        TFilterCase{" 127.0.0.1 ", 1, {}, {}, true}, TFilterCase{"localhost", 1, {}, {}, true},
        // Texts that are no address are refused, whatever the kind.
        TFilterCase{"", 2, {}, {}, false}, TFilterCase{"300.1.1.1", 2, {}, {}, false},
        TFilterCase{"host.example", 2, {}, {}, false},
        // IPv6 peers: a white list refuses them (even loopback); a black list lets them pass
        // unless an IPv6 entry or range names them; IPv4 entries never match them, except an
        // IPv4 address written as IPv6, which is that IPv4 address.
        TFilterCase{"::1", 1, kWhite, {}, false},
        TFilterCase{"2001:db8::1", 1, {"2001:db8::1"}, {}, false},
        TFilterCase{"::ffff:172.16.0.5", 1, kWhite, {}, true},
        TFilterCase{"fe80::1", 2, {}, kBlack, true},
        TFilterCase{"::ffff:10.0.0.1", 2, {}, kBlack, false},
        TFilterCase{"2001:db8::1", 2, {}, {"2001:DB8::1"}, false},
        TFilterCase{"2001:db8::ff", 2, {}, {"2001:db8::1;2001:db8::1:0"}, false},
        TFilterCase{"2001:db8::2:0", 2, {}, {"2001:db8::1;2001:db8::1:0"}, true},
        TFilterCase{"10.0.0.1", 2, {}, {"::a00:1"}, true},
        // White list: only listed addresses pass.
        TFilterCase{"172.16.0.5", 1, kWhite, kBlack, true},
        TFilterCase{"10.1.7.7", 1, kWhite, {}, true}, TFilterCase{"10.2.0.0", 1, kWhite, {}, false},
        TFilterCase{"10.0.0.1", 1, kWhite, kBlack, false},
        // Unknown kinds refuse.
        TFilterCase{"8.8.8.8", 0, {}, {}, false}, TFilterCase{"8.8.8.8", 3, {"8.8.8.8"}, {}, false},
        // Empty and broken entries are skipped; a blank around parts is ignored.
        TFilterCase{"1.2.3.4", 2, {}, {"", "junk", "1.2.3.0;nonsense"}, true},
        TFilterCase{"1.2.3.4", 2, {}, {" 1.2.3.0 ; 1.2.3.9 "}, false},
        // Semicolons only split: three parts use the first two.
        TFilterCase{"5.5.5.5", 2, {}, {"5.5.5.0;5.5.5.9;1.1.1.1"}, false}));

TEST(PinCheck, ComparesTheDigestWithoutLetterCase) {
  const std::string Digest = TMyHashUtils::SHA512("4711");
  ASSERT_EQ(Digest.size(), 128u);
  std::string Lower = Digest;
  for (char& C : Lower) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  EXPECT_TRUE(IsPinHashValid(Digest, "4711"));
  EXPECT_TRUE(IsPinHashValid(Lower, "4711"));
  EXPECT_FALSE(IsPinHashValid(Digest, "4712"));
  EXPECT_FALSE(IsPinHashValid("", "4711"));
}

}  // namespace
}  // namespace tarvox
