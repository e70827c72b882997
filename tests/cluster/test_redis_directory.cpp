// The Internet-ID directory on a real redis-server: two nodes, each with its own connection and
// local directory, share one store.
#include <gtest/gtest.h>

#include "DirectoryAsHello.h"
#include "RedisServer.h"
#include "TestSupport.h"
#include "uRedisInternetIdDirectory.h"

namespace tarvox {
namespace {

constexpr const char* kHostId = "123 456 789";
constexpr std::uint64_t kExpiryMs = 60000;

// A node with its directory; with ARoutes it follows the other nodes' hosts too.
struct TNode {
  TNode(std::uint16_t ARedisPort, const std::string& AName, bool ARoutes = false)
      : Redis(std::make_shared<TRedisConnection>(TNetAddress{"127.0.0.1", ARedisPort}, "")),
        Routes(ARoutes ? std::make_shared<THostRoutes>(Redis) : nullptr),
        Directory(std::make_shared<TLocalInternetIdDirectory>(), Redis, AName,
                  AName + ".example:5656", kExpiryMs, Routes) {
    Redis->Start();
    if (Routes) Routes->Start();
  }
  ~TNode() {
    if (Routes) Routes->Stop();
  }
  // Returns once Redis has run every command this node sent before (they are answered in order).
  void Flush() { ASSERT_TRUE(Redis->Call({"PING"})); }
  std::shared_ptr<TRedisConnection> Redis;
  std::shared_ptr<THostRoutes> Routes;
  TRedisInternetIdDirectory Directory;
};

class RedisDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Store.Start()) << "redis-server could not be started";
    FOne = std::make_unique<TNode>(Store.Port(), "one");
    FTwo = std::make_unique<TNode>(Store.Port(), "two");
    ASSERT_TRUE(WaitUntil([&] { return One().Redis->Connected() && Two().Redis->Connected(); }));
  }
  TNode& One() { return *FOne; }
  TNode& Two() { return *FTwo; }
  std::string Key() const { return "'" + TRedisInternetIdDirectory::KeyOf(kHostId) + "'"; }

  peers::TRedisServer Store;
  std::unique_ptr<TNode> FOne;
  std::unique_ptr<TNode> FTwo;
};

TEST_F(RedisDirectory, BindingHoldsAcrossNodes) {
  auto owner = std::make_shared<TMyIOCPClient>();
  auto thief = std::make_shared<TMyIOCPClient>();
  ASSERT_TRUE(ClaimAsAHello(One().Directory, kHostId, "OWNER", owner).Granted);
  One().Flush();  // the claim is written behind

  auto entry = LookupAsAHello(Two().Directory, kHostId);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Fingerprint, "OWNER");
  EXPECT_EQ(entry->Node, "one");
  EXPECT_EQ(entry->Address, "one.example:5656");
  // The entry runs out unless renewed.
  const long ttl = std::stol(Store.Cli("PTTL " + Key()));
  EXPECT_GT(ttl, 0);
  EXPECT_LE(ttl, static_cast<long>(kExpiryMs));

  // Another machine is refused at the other node, for its data channels at once; its idle channel
  // is online there until Redis refuses the claim written behind, then it goes.
  EXPECT_FALSE(AdmitsAsAHello(Two().Directory, kHostId, "THIEF"));
  EXPECT_TRUE(AdmitsAsAHello(Two().Directory, kHostId, "OWNER"));
  EXPECT_TRUE(ClaimAsAHello(Two().Directory, kHostId, "THIEF", thief).Granted);
  ASSERT_TRUE(WaitUntil([&] { return thief->Closing(); }));
  EXPECT_EQ(Two().Directory.HeldCount(), 0u);
  EXPECT_EQ(LookupAsAHello(Two().Directory, kHostId)->Fingerprint, "OWNER");
  EXPECT_FALSE(owner->Closing());

  // The release removes the entry; then the ID is free everywhere.
  One().Directory.Release(kHostId, *owner);
  ASSERT_TRUE(WaitUntil([&] { return !LookupAsAHello(Two().Directory, kHostId); }));
  auto second = std::make_shared<TMyIOCPClient>();
  EXPECT_TRUE(ClaimAsAHello(Two().Directory, kHostId, "THIEF", second).Granted);
  Two().Flush();
  EXPECT_FALSE(second->Closing());
  EXPECT_EQ(Two().Directory.HeldCount(), 1u);
}

TEST_F(RedisDirectory, AHostThatMovesIsNotTakenBack) {
  auto first = std::make_shared<TMyIOCPClient>();
  auto moved = std::make_shared<TMyIOCPClient>();
  ASSERT_TRUE(ClaimAsAHello(One().Directory, kHostId, "OWNER", first).Granted);
  One().Flush();
  // The same machine reconnects at node two before its old channel at node one timed out.
  ASSERT_TRUE(ClaimAsAHello(Two().Directory, kHostId, "OWNER", moved).Granted);
  Two().Flush();
  EXPECT_EQ(LookupAsAHello(One().Directory, kHostId)->Node, "two");

  // Node one's renewal and its old channel's release leave node two's entry alone.
  One().Directory.RenewAll();
  One().Directory.Release(kHostId, *first);
  ASSERT_TRUE(One().Redis->Call({"PING"}));  // after the queued commands
  auto entry = LookupAsAHello(One().Directory, kHostId);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Node, "two");
}

TEST_F(RedisDirectory, RenewalWritesBackWhatTheStoreLost) {
  auto holder = std::make_shared<TMyIOCPClient>();
  auto closed = std::make_shared<TMyIOCPClient>();
  ASSERT_TRUE(ClaimAsAHello(One().Directory, kHostId, "OWNER", holder).Granted);
  ASSERT_TRUE(ClaimAsAHello(One().Directory, "111222333", "OTHER", closed).Granted);
  One().Flush();
  closed.reset();  // gone without a release: not renewed, its entry runs out
  Store.Cli("FLUSHALL");
  ASSERT_FALSE(LookupAsAHello(Two().Directory, kHostId));

  One().Directory.RenewAll();
  ASSERT_TRUE(WaitUntil([&] { return LookupAsAHello(Two().Directory, kHostId).has_value(); }));
  EXPECT_FALSE(LookupAsAHello(Two().Directory, "111222333"));
  EXPECT_EQ(One().Directory.HeldCount(), 1u);
}

// A node with routes follows the other nodes' hosts by Redis' notices: it sends viewers on at
// once, makes another machine's claim wait for Redis, and asks Redis again once a host has gone.
TEST_F(RedisDirectory, TheRoutesFollowOtherNodesHostsAndOnlyRoute) {
  using TQuestion = IInternetIdDirectory::TQuestion;
  TNode three{Store.Port(), "three", true};
  ASSERT_TRUE(WaitUntil([&] { return three.Routes->Live(); }));
  const std::string key = TRedisInternetIdDirectory::KeyOf(kHostId);
  auto owner = std::make_shared<TMyIOCPClient>();
  ASSERT_TRUE(ClaimAsAHello(One().Directory, kHostId, "OWNER", owner).Granted);
  ASSERT_TRUE(WaitUntil([&] { return three.Routes->Find(key).has_value(); }));

  auto viewer = std::make_shared<TMyIOCPClient>();
  EXPECT_FALSE(three.Directory.Prepare(TQuestion::Holder, kHostId, "", viewer, [] {}))
      << "a routed viewer asks Redis nothing";
  const auto entry = three.Directory.Lookup(*viewer);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Node, "one");
  EXPECT_EQ(entry->Address, "one.example:5656");

  // Refused at once: the claim waited for Redis instead of being online meanwhile.
  auto thief = std::make_shared<TMyIOCPClient>();
  EXPECT_FALSE(ClaimAsAHello(three.Directory, kHostId, "THIEF", thief).Granted);
  EXPECT_EQ(three.Directory.HeldCount(), 0u);

  // A node that subscribes later reads what is there already.
  TNode four{Store.Port(), "four", true};
  ASSERT_TRUE(WaitUntil([&] { return four.Routes->Find(key).has_value(); }));

  One().Directory.Release(kHostId, *owner);
  ASSERT_TRUE(WaitUntil([&] { return !three.Routes->Find(key) && !four.Routes->Find(key); }));
  EXPECT_FALSE(LookupAsAHello(three.Directory, kHostId));
  // Entries that run out leave the routes too.
  Store.Cli("HSET '" + key + "' f OWNER n one a one.example:5656");
  ASSERT_TRUE(WaitUntil([&] { return three.Routes->Find(key).has_value(); }));
  Store.Cli("PEXPIRE '" + key + "' 1");
  ASSERT_TRUE(WaitUntil([&] { return !three.Routes->Find(key); }));
}

// Real time: the connection's reconnect rhythm is a second.
TEST(RedisDirectoryFaults, SLOW_WithoutRedisTheNodeDecidesAloneAndWritesItsIdsOnRecovery) {
  peers::TRedisServer store;
  TNode node{store.Port(), "one"};
  node.Redis->OnConnected = nullptr;
  auto holder = std::make_shared<TMyIOCPClient>();
  auto thief = std::make_shared<TMyIOCPClient>();

  // No store yet: the local binding still holds, and nobody waits for the dead store.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(ClaimAsAHello(node.Directory, kHostId, "OWNER", holder).Granted);
  EXPECT_FALSE(ClaimAsAHello(node.Directory, kHostId, "THIEF", thief).Granted);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));

  ASSERT_TRUE(store.Start());
  ASSERT_TRUE(WaitUntil([&] { return node.Redis->Connected(); }, std::chrono::seconds(5)));
  node.Directory.RenewAll();
  ASSERT_TRUE(WaitUntil([&] { return LookupAsAHello(node.Directory, kHostId).has_value(); }));
}

// The store comes back between two of the connection's one-second retries.
TEST(RedisDirectoryFaults, ALookupAsksAStoreBelievedDownAtOnce) {
  peers::TRedisServer store;
  TNode node{store.Port(), "two"};
  ASSERT_FALSE(LookupAsAHello(node.Directory, kHostId));
  ASSERT_TRUE(store.Start());
  store.Cli("HSET '" + TRedisInternetIdDirectory::KeyOf(kHostId) +
            "' f OWNER n one a one.example:5656");
  // The next retry is up to a second away; a viewer's look-up does not wait for it.
  const auto entry = LookupAsAHello(node.Directory, kHostId);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Node, "one");
}

}  // namespace
}  // namespace tarvox
