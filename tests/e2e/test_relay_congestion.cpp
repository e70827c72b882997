// Both directions of relayed pairs congested at once, on a relay kept busy by several such pairs
// at a time: each side sends 1 MiB before it reads, with random pauses, round after round. A
// pause of either side must always meet its resume; every byte arrives, in order. (The same
// across a node link: test_cluster_e2e.cpp.)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OperationsSupport.h"
#include "ServerProcess.h"
#include "TestSupport.h"

namespace tarvox::e2e {
namespace {

TEST(RelayCongestion, BothSidesWritingBeforeTheyReadGetEveryByteInOrder) {
  constexpr int kPairs = 4;
  constexpr int kRounds = 6;
  TServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  std::vector<std::unique_ptr<TPairedPeers>> pairs;
  for (int i = 0; i < kPairs; ++i) {
    pairs.push_back(
        std::make_unique<TPairedPeers>(server.RelayPort(), std::to_string(700300000 + i)));
  }
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    for (auto& pair : pairs) ASSERT_TRUE(pair->Pair());
    std::vector<std::string> faults(kPairs);
    {
      std::vector<std::unique_ptr<TTestThread>> exchanges;
      for (int i = 0; i < kPairs; ++i) {
        exchanges.push_back(std::make_unique<TTestThread>([&, i] {
          faults[i] = ExchangeBothWays(pairs[i]->Viewer, pairs[i]->HostData, 1 << 20,
                                       static_cast<unsigned>(round * kPairs + i));
        }));
      }
    }
    for (int i = 0; i < kPairs; ++i) EXPECT_EQ(faults[i], "") << "pair " << i;
  }
}

}  // namespace
}  // namespace tarvox::e2e
