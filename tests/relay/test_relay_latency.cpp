// How long a viewer waits from its hello to its first relayed byte when its host is online
// (median over 100 pairings, ten hosts in parallel), with the time split into its phases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "RelayTestSupport.h"

namespace tarvox {
namespace {

using Clock = std::chrono::steady_clock;
using peers::TPeerMessage;
using peers::TPeerSocket;
using testing::TRelayHarness;

// Ten threads, each with its own host and viewer, pair ten times in a row and stamp one clock at
// the hello, the connect request, the acceptance and the first relayed byte. All three durations
// in TPhases run from the hello, so each includes the one before it and none is the length of a
// single phase. The threads collect their results in one vector under a lock. A step that fails
// ends its thread early, and the missing samples then fail the count check after the joins.
struct TPhases {
  double ToConnectRequest = 0;  // hello sent -> code 5 at the host
  double ToAccepted = 0;        // -> codes 1 and 7 at the viewer
  double ToFirstByte = 0;       // -> the viewer's first byte at the host
};

double Ms(Clock::time_point AFrom, Clock::time_point ATo) {
  return std::chrono::duration<double, std::milli>(ATo - AFrom).count();
}

// Sorts its own copy, so the caller's order stays. An even count gives the upper middle value, not
// an average: 100 samples give index 50, the 51st smallest.
double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues.empty() ? 0 : AValues[AValues.size() / 2];
}

TEST(RelayPairingLatency, SLOW_HelloToFirstRelayedByte) {
  TRelayHarness relay(true);
  constexpr int kHosts = 10;
  constexpr int kRounds = 10;
  std::vector<std::unique_ptr<peers::THostPeer>> hosts;
  for (int h = 0; h < kHosts; ++h) {
    hosts.push_back(
        std::make_unique<peers::THostPeer>("127.0.0.1", relay.Port, std::to_string(100000000 + h)));
    ASSERT_TRUE(hosts.back()->Register());
  }
  // A viewer asking for a host that is not yet online would be refused, so no thread starts before
  // all ten are listed.
  ASSERT_TRUE(WaitUntil([&] { return relay.Manager->Channels().OnlineIds().size() == kHosts; },
                        std::chrono::seconds(10)));

  std::mutex lock;
  std::vector<TPhases> phases;
  std::vector<std::thread> threads;
  for (int h = 0; h < kHosts; ++h) {
    threads.emplace_back([&, h] {
      auto& host = *hosts[h];
      peers::TViewerPeer viewerPeer("127.0.0.1", relay.Port, std::to_string(900000000 + h));
      for (int round = 0; round < kRounds; ++round) {
        TPeerSocket viewer;
        TPeerSocket data;
        const auto start = Clock::now();
        if (!viewerPeer.Request(viewer, std::to_string(100000000 + h))) return;
        TPeerMessage message;
        // Other messages on the idle channel are skipped, and each wait gets the full limit anew.
        do {
          if (!host.WaitIdleMessage(message, 15000)) return;
        } while (message.Code != 5);
        const auto asked = Clock::now();
        if (!host.OpenDataChannel(data)) return;
        std::string address;
        if (!viewerPeer.ReadAccepted(viewer, address)) return;
        const auto accepted = Clock::now();
        std::string byte;
        if (!viewer.SendAll("!") || !data.RecvExact(1, byte, 5000)) return;
        const auto relayed = Clock::now();
        // Taken after the last time stamp, so waiting for the lock does not count as latency.
        std::lock_guard guard(lock);
        phases.push_back({Ms(start, asked), Ms(start, accepted), Ms(start, relayed)});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(phases.size(), static_cast<std::size_t>(kHosts * kRounds));
  std::vector<double> asked, accepted, relayed;
  for (const auto& p : phases) {
    asked.push_back(p.ToConnectRequest);
    accepted.push_back(p.ToAccepted);
    relayed.push_back(p.ToFirstByte);
  }
  std::printf(
      "pairing latency over %zu pairings (median): code 5 at host %.1f ms, codes 1+7 at viewer "
      "%.1f ms, first relayed byte %.1f ms\n",
      phases.size(), Median(asked), Median(accepted), Median(relayed));
  EXPECT_LT(Median(relayed), 2000.0);
}

}  // namespace
}  // namespace tarvox
