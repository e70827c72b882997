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

// One side of a pair sends its last bytes and closes at once; its partner has not read them yet
// and keeps sending into the pair that has just ended. The partner still gets every byte the
// closed side sent, in order, and then an orderly close. (The same across a node link:
// test_cluster_e2e.cpp.)
TEST(RelayCongestion, ThePartnerOfAClosedSideGetsEveryByteAndThenTheClose) {
  TServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  for (const bool hostCloses : {true, false}) {
    SCOPED_TRACE(hostCloses ? "the host closes" : "the viewer closes");
    TPairedPeers pair(server.RelayPort(), hostCloses ? "700310001" : "700310002");
    peers::TPeerSocket& closing = hostCloses ? pair.HostData : pair.Viewer;
    peers::TPeerSocket& partner = hostCloses ? pair.Viewer : pair.HostData;
    // A small window: the bytes for the partner wait at the relay, not in the partner's kernel.
    partner.SetReceiveBuffer(8192);
    ASSERT_TRUE(pair.Pair());
    EXPECT_EQ(EndOneSide(closing, partner, 1 << 20, hostCloses ? 1 : 2), "");
  }
}

}  // namespace
}  // namespace tarvox::e2e
