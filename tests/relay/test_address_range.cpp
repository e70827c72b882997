/*
 * Checks how address ranges are parsed from text and matched against addresses. Each table row
 * pairs a range and an address with the expected answer, and one parameterized test parses the
 * range before asking it about the address. A separate loop covers texts that must not parse.
 */
#include <gtest/gtest.h>

#include "uAddressRange.h"

namespace tarvox {
namespace {

struct TRangeCase {
  const char* Range;
  const char* Address;
  bool Contains;
};

class AddressRangeMatch : public ::testing::TestWithParam<TRangeCase> {};

TEST_P(AddressRangeMatch, ContainsWhatItsPrefixCovers) {
  const TRangeCase& c = GetParam();
  const auto range = TAddressRange::Parse(c.Range);
  // Ends the case on a refused range, because the next line dereferences the result.
  ASSERT_TRUE(range) << c.Range;
  EXPECT_EQ(range->Contains(std::string_view(c.Address)), c.Contains)
      << c.Range << " / " << c.Address;
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, AddressRangeMatch,
    ::testing::Values(
        // Single addresses.
        TRangeCase{"192.0.2.7", "192.0.2.7", true}, TRangeCase{"192.0.2.7", "192.0.2.8", false},
        TRangeCase{"2001:db8::1", "2001:DB8:0::1", true},
        // Networks, also on prefixes that do not end on a byte.
        TRangeCase{"10.0.0.0/8", "10.255.1.2", true}, TRangeCase{"10.0.0.0/8", "11.0.0.0", false},
        TRangeCase{"192.0.2.64/26", "192.0.2.127", true},
        TRangeCase{"192.0.2.64/26", "192.0.2.128", false},
        TRangeCase{"192.0.2.64/26", "192.0.2.63", false},
        TRangeCase{"2001:db8::/32", "2001:db8:ffff::1", true},
        TRangeCase{"2001:db8::/32", "2001:db9::1", false},
        TRangeCase{"0.0.0.0/0", "203.0.113.9", true}, TRangeCase{"0.0.0.0/0", "::1", false},
        TRangeCase{"::/0", "::1", true},
        // An IPv4 peer seen through an IPv6 socket is the same peer.
        TRangeCase{"127.0.0.0/8", "::ffff:127.0.0.2", true},
        TRangeCase{"::ffff:0:0/96", "198.51.100.1", true},
        // Text that is no address matches nothing.
        TRangeCase{"10.0.0.0/8", "", false}, TRangeCase{"10.0.0.0/8", "10.0.0.x", false}));

TEST(AddressRangeParse, RefusesWhatIsNoAddressOrNetwork) {
  for (const char* text :
       {"", "/8", "10.0.0.0/", "10.0.0.0/33", "2001:db8::/129", "10.0.0.0/-1", "10.0.0.0/8x",
        "10.0.0.1/8", "host.example", "10.0.0.0/8/8", "2001:db8::1/32", " 10.0.0.1"}) {
    // The quotes make empty text and a leading space visible on failure.
    EXPECT_FALSE(TAddressRange::Parse(text)) << "\"" << text << "\"";
  }
}

}  // namespace
}  // namespace tarvox
