// The channel registry's lists: a pass visits a copy, so that its visitors may use the registry
// and no I/O thread waits for a pass; removals a pass asks for are applied afterwards, leaving what
// others changed meanwhile as it is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "uChannelRegistry.h"
#include "uChannelRoles.h"

namespace tarvox {
namespace {

using TVisit = IChannelRegistry::TVisit;

std::vector<TMyIOCPClientPtr> MakeChannels(std::size_t ACount) {
  std::vector<TMyIOCPClientPtr> channels;
  for (std::size_t i = 0; i < ACount; ++i) channels.push_back(std::make_shared<TMyIOCPClient>());
  return channels;
}

TEST(ChannelRegistry, APassVisitsNewestFirstAndItsVisitorsMayUseTheRegistry) {
  TLocalChannelRegistry registry;
  auto channels = MakeChannels(4);
  for (auto& channel : channels) registry.Add(TChannelList::Work, channel);
  const auto added = std::make_shared<TMyIOCPClient>();
  std::vector<const TMyIOCPClient*> visited;
  registry.ForEach(TChannelList::Work, [&](const TMyIOCPClientPtr& AClient) {
    visited.push_back(AClient.get());
    if (AClient == channels[3]) {
      registry.Add(TChannelList::Work, added);  // not visited by this pass, and kept
      return TVisit::Remove;
    }
    if (AClient == channels[2]) {
      registry.PromoteToIdle(AClient);  // moved by the visitor itself
      return TVisit::Keep;
    }
    if (AClient == channels[1]) return TVisit::Remove;
    return TVisit::Stop;
  });
  EXPECT_EQ(visited, (std::vector<const TMyIOCPClient*>{channels[3].get(), channels[2].get(),
                                                        channels[1].get(), channels[0].get()}));
  EXPECT_EQ(registry.Snapshot(TChannelList::Work),
            (std::vector<TMyIOCPClientPtr>{channels[0], added}));
  EXPECT_EQ(registry.Snapshot(TChannelList::Idle), std::vector<TMyIOCPClientPtr>{channels[2]});
  EXPECT_FALSE(channels[1]->InWorkList.load());
  EXPECT_FALSE(channels[3]->InWorkList.load());
  EXPECT_TRUE(added->InWorkList.load());
  EXPECT_TRUE(channels[2]->InIdleList.load());
}

TEST(ChannelRegistry, FindNewestReturnsTheNewestMatch) {
  TLocalChannelRegistry registry;
  auto channels = MakeChannels(3);
  for (auto& channel : channels) registry.Add(TChannelList::Work, channel);
  channels[0]->TakeRole<THostDataRole>();
  channels[1]->TakeRole<THostDataRole>();
  const auto isData = [](const TMyIOCPClient& AClient) {
    return AClient.Is(TChannelRole::HostData);
  };
  EXPECT_EQ(registry.FindNewest(TChannelList::Work, isData), channels[1]);
  EXPECT_EQ(registry.FindNewest(TChannelList::Idle, isData), nullptr);
  registry.Remove(TChannelList::Work, channels[1]);
  EXPECT_EQ(registry.FindNewest(TChannelList::Work, isData), channels[0]);
}

// What the I/O threads do to the lists (add, promote, look up) goes on while a pass's visitor
// takes its time on another thread.
TEST(ChannelRegistry, ListsStayFreeWhileAPassIsSlow) {
  TLocalChannelRegistry registry;
  auto channels = MakeChannels(2);
  registry.Add(TChannelList::Idle, channels[0]);
  registry.Add(TChannelList::Work, channels[1]);
  std::atomic<bool> inPass{false};
  std::atomic<bool> release{false};
  TTestThread pass(
      [&] {
        registry.ForEach(TChannelList::Idle, [&](const TMyIOCPClientPtr&) {
          inPass = true;
          while (!release.load()) std::this_thread::yield();
          return TVisit::Remove;
        });
      },
      [&] { release = true; });
  ASSERT_TRUE(WaitUntil([&] { return inPass.load(); }));
  const auto fresh = std::make_shared<TMyIOCPClient>();
  registry.Add(TChannelList::Work, fresh);
  registry.PromoteToIdle(channels[1]);
  EXPECT_EQ(registry.Count(TChannelList::Idle), 2u);
  EXPECT_EQ(registry.Find(TChannelList::Work, std::string(fresh->ID())), fresh);
  release = true;
  pass.Join();
  // The pass removed what it saw, and only that.
  EXPECT_EQ(registry.Snapshot(TChannelList::Idle), std::vector<TMyIOCPClientPtr>{channels[1]});
}

}  // namespace
}  // namespace tarvox
