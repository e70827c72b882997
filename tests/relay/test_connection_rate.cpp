// The connection rate per address, on simulated time: a burst of ten seconds' worth, then the
// rate; addresses apart from each other; forgotten once their bucket is full again.
#include <gtest/gtest.h>

#include <string>

#include "uConnectionRate.h"

namespace tarvox {
namespace {

int Taken(TConnectionRate& ARate, const std::string& AAddress, int ATries, std::uint64_t ANowMs) {
  int taken = 0;
  for (int i = 0; i < ATries; ++i) taken += ARate.TryTake(AAddress, ANowMs) ? 1 : 0;
  return taken;
}

TEST(ConnectionRate, ABurstThenTheRateAndEachAddressApart) {
  TConnectionRate rate(100);
  constexpr std::uint64_t t0 = 1'000'000;
  EXPECT_EQ(Taken(rate, "192.0.2.1", 5000, t0), 1000) << "ten seconds' worth at once";
  EXPECT_EQ(Taken(rate, "192.0.2.2", 10, t0), 10) << "another address has its own bucket";
  EXPECT_EQ(Taken(rate, "192.0.2.1", 100, t0 + 99), 9) << "a hundred a second after the burst";
  EXPECT_EQ(Taken(rate, "192.0.2.1", 1000, t0 + 1099), 100);
  // Quiet for ten seconds: the whole burst again, and not more.
  EXPECT_EQ(Taken(rate, "192.0.2.1", 5000, t0 + 60'000), 1000);
}

TEST(ConnectionRate, NoRateMeansNoLimitAndFullBucketsAreForgotten) {
  TConnectionRate unlimited(0);
  EXPECT_EQ(Taken(unlimited, "192.0.2.1", 100000, 5), 100000);
  EXPECT_EQ(unlimited.AddressCount(), 0u);

  TConnectionRate rate(10);
  for (int i = 0; i < 500; ++i)
    rate.TryTake("198.51.100." + std::to_string(i % 250) + "/" + std::to_string(i), 1'000'000);
  EXPECT_EQ(rate.AddressCount(), 500u);
  // Ten seconds on, every bucket is full again; the next look at each shard sweeps them.
  for (int i = 0; i < 64; ++i) rate.TryTake("203.0.113." + std::to_string(i), 1'010'000);
  EXPECT_EQ(rate.AddressCount(), 64u);
  rate.SetRate(0);
  EXPECT_TRUE(rate.TryTake("203.0.113.1", 1'010'001));
}

}  // namespace
}  // namespace tarvox
