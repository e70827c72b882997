// Hostile peers on the relay, in process on loopback with the maintenance cycle driven by the
// injectable clock: an Internet-ID bound to its host's machine fingerprint, waiting viewers and
// unfinished hellos counted per source address, and status queries of bounded size.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "HostileWire.h"
#include "LoadNet.h"
#include "RelayTestSupport.h"
#include "uInternetIdDirectory.h"
#include "uViewerScreening.h"

namespace tarvox {
namespace {

using peers::BuildHello;
using peers::TPeerMessage;
using peers::TPeerSocket;
using testing::Comments;
using testing::TRelayHarness;

constexpr const char* kHostId = "123456789";

// ---- The directory's rule, on connection objects that serve nothing. ----

// A host's channel whose hello carried AFingerprint.
TMyIOCPClientPtr ChannelOf(const std::string& AFingerprint) {
  auto channel = std::make_shared<TMyIOCPClient>();
  TZelmVersion version;
  version.SystemHash = AFingerprint;
  channel->Version.Assign(version);
  return channel;
}

TEST(InternetIdDirectory, BindsAnIdToTheFingerprintOfItsLiveHolder) {
  TLocalInternetIdDirectory directory;
  auto owner = ChannelOf("OWNER");
  auto thief = ChannelOf("THIEF");
  auto reconnected = ChannelOf("OWNER");

  ASSERT_TRUE(directory.Claim(kHostId, "OWNER", owner).Granted);
  // Another fingerprint, or none, is refused while the holder lives; so is its data channel.
  EXPECT_FALSE(directory.Claim(kHostId, "THIEF", thief).Granted);
  EXPECT_FALSE(directory.Claim(kHostId, "", thief).Granted);
  EXPECT_FALSE(directory.Admits(kHostId, "THIEF", *thief));
  EXPECT_TRUE(directory.Admits(kHostId, "OWNER", *thief));
  EXPECT_TRUE(directory.Admits("987654321", "ANYONE", *thief));
  // A release by a channel that does not hold the ID changes nothing.
  directory.Release(kHostId, *thief);
  EXPECT_FALSE(directory.Admits(kHostId, "THIEF", *thief));

  // The same machine again takes over at once; the old channel is handed back to be closed.
  auto claim = directory.Claim(kHostId, "OWNER", reconnected);
  EXPECT_TRUE(claim.Granted);
  EXPECT_EQ(claim.Replaced, owner);
  directory.Release(kHostId, *owner);  // the old channel's close
  EXPECT_FALSE(directory.Claim(kHostId, "THIEF", thief).Granted);

  // A holder that is closing binds nothing any more.
  reconnected->MarkClosing();
  EXPECT_TRUE(directory.Admits(kHostId, "THIEF", *thief));
  EXPECT_TRUE(directory.Claim(kHostId, "THIEF", thief).Granted);
  // Entries go with their holders.
  directory.Release(kHostId, *thief);
  EXPECT_EQ(directory.HeldCount(), 0u);
}

// ---- Through the relay. ----

class RelayHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    Relay.Manager->StatLog().SetEnable(true);
    // Idle channels live exactly 80 s without traffic.
    Relay.Manager->ServThread().SetRandomForTest([](std::uint32_t AUpTo) { return AUpTo - 1; });
  }

  void Cycle() { Relay.Manager->ServThread().RunCycle(Clock.Now()); }
  TMyIOCPClientPtr Online(const std::string& AId) {
    return Relay.Manager->Channels().FindOnline(AId);
  }
  // Registers AHost and cycles until its channel (other than ANot) is listed online.
  TMyIOCPClientPtr RegisterOnline(peers::THostPeer& AHost, const TMyIOCPClientPtr& ANot = {}) {
    EXPECT_TRUE(AHost.Register());
    TMyIOCPClientPtr listed;
    EXPECT_TRUE(WaitUntil([&] {
      Cycle();
      listed = Online(kHostId);
      return listed && listed != ANot;
    }));
    return listed;
  }
  // True when the relay refuses AHost's idle channel (closes it).
  bool IdleRefused(const std::string& AFingerprint) {
    peers::THostPeer host("127.0.0.1", Relay.Port, kHostId, "", AFingerprint);
    return host.Register() && host.Idle().WaitClosed(2000);
  }

  TManualTickSource Clock;  // declared first: outlives the relay
  TRelayHarness Relay{false};
};

// A second host that says it is ID X while X's idle channel lives must not receive X's viewers.
TEST_F(RelayHostile, InternetIdStaysWithTheMachineThatHoldsIt) {
  peers::THostPeer owner("127.0.0.1", Relay.Port, kHostId, "", "OWNER-PRINT");
  const auto held = RegisterOnline(owner);
  ASSERT_TRUE(held);

  EXPECT_TRUE(IdleRefused("THIEF-PRINT"));
  EXPECT_TRUE(IdleRefused(""));
  peers::THostPeer dataThief("127.0.0.1", Relay.Port, kHostId, "", "THIEF-PRINT");
  TPeerSocket stolen;
  EXPECT_FALSE(dataThief.OpenDataChannel(stolen, 69110, 1000)) << "a data channel is bound too";
  Cycle();
  EXPECT_EQ(Online(kHostId), held);
  TPeerSocket ownData;
  EXPECT_TRUE(owner.OpenDataChannel(ownData));

  // The same machine reconnecting wins at once: its old channel is closed.
  peers::THostPeer again("127.0.0.1", Relay.Port, kHostId, "", "OWNER-PRINT");
  const auto replaced = RegisterOnline(again, held);
  EXPECT_TRUE(owner.Idle().WaitClosed(2000));
  ASSERT_TRUE(replaced);

  // A host whose fingerprint really changed is refused until the old channel timed out (80 s
  // without traffic here), then reachable.
  Clock.Advance(79000);
  Cycle();
  EXPECT_TRUE(IdleRefused("NEW-PRINT"));
  Clock.Advance(2000);
  Cycle();
  EXPECT_TRUE(again.Idle().WaitClosed(2000)) << "the silent channel times out";
  peers::THostPeer changed("127.0.0.1", Relay.Port, kHostId, "", "NEW-PRINT");
  const auto now = RegisterOnline(changed, replaced);
  EXPECT_TRUE(now);
  EXPECT_TRUE(changed.Idle().ExpectSilence(200));
}

// One address may hold 20 waiting viewers; the 21st is refused with a statistics line, while
// another address still gets its viewers in. A slot comes back when its viewer goes or is paired.
TEST_F(RelayHostile, WaitingViewersAreCountedPerAddress) {
  std::mutex lock;
  std::vector<TMyIOCPClientPtr> waiting;
  Relay.Manager->StartViewerWait = [&](const TMyIOCPClientPtr& AViewer) {
    std::lock_guard guard(lock);
    waiting.push_back(AViewer);
    return true;
  };
  auto waitingCount = [&] {
    std::lock_guard guard(lock);
    return waiting.size();
  };
  const std::string crowded = peers::LoadSourceAddress(0);
  auto request = [&](const std::string& ASource) {
    TPeerSocket viewer;
    EXPECT_TRUE(viewer.Connect("127.0.0.1", Relay.Port, ASource));
    EXPECT_TRUE(viewer.SendAll(BuildHello({.Kind = 2, .ID = "999888777"}, 0, kHostId)));
    return viewer;
  };
  std::vector<TPeerSocket> viewers;
  for (std::size_t i = 0; i < kMaxWaitingViewersPerAddress; ++i)
    viewers.push_back(request(crowded));
  ASSERT_TRUE(WaitUntil([&] { return waitingCount() == kMaxWaitingViewersPerAddress; }));

  TPeerSocket refused = request(crowded);
  EXPECT_TRUE(refused.WaitClosed(2000));
  EXPECT_TRUE(WaitUntil([&] { return !Comments(Relay).empty(); }, std::chrono::seconds(2)));
  EXPECT_EQ(Comments(Relay), std::vector<std::string>{kTooManyWaitingViewersComment});
  TPeerSocket other = request(peers::LoadSourceAddress(1));
  EXPECT_TRUE(WaitUntil([&] { return waitingCount() == kMaxWaitingViewersPerAddress + 1; }));
  EXPECT_FALSE(other.WaitClosed(100));

  // A viewer that leaves frees its slot.
  viewers.front().Close();
  ASSERT_TRUE(WaitUntil([&] {
    return Relay.Manager->WaitingViewersPerAddress().CountOf(crowded) ==
           kMaxWaitingViewersPerAddress - 1;
  }));
  TPeerSocket next = request(crowded);
  EXPECT_TRUE(WaitUntil([&] { return waitingCount() == kMaxWaitingViewersPerAddress + 2; }));

  // So does one that is paired.
  TPeerSocket hostData;
  ASSERT_TRUE(hostData.Connect("127.0.0.1", Relay.Port));
  ASSERT_TRUE(hostData.SendAll(BuildHello({.Kind = 1, .ID = kHostId}, 0)));
  TPeerMessage reply;
  ASSERT_TRUE(peers::ReadControlMessage(hostData, reply));
  auto host = Relay.WorkClientOfKind(TChannelRole::HostData, TChannelStep::Registered);
  ASSERT_TRUE(host);
  TMyIOCPClientPtr viewer;
  {
    std::lock_guard guard(lock);
    viewer = waiting.back();
  }
  ASSERT_TRUE(WaitUntil([&] { return Relay.Manager->PairClients(viewer, host); }));
  // The viewer's side of the pairing gives its slot back on the viewer's own thread.
  EXPECT_TRUE(WaitUntil([&] {
    return Relay.Manager->WaitingViewersPerAddress().CountOf(crowded) ==
           kMaxWaitingViewersPerAddress - 1;
  }));
}

// Before its hello is parsed a connection holds at most 64 KiB, and one address at most 64 such
// connections; another address's hello is still answered.
TEST_F(RelayHostile, UnfinishedHellosAreBoundedPerConnectionAndAddress) {
  struct TCase {
    std::int64_t Declared;
    bool Closed;
  };
  for (const TCase& c :
       {TCase{1048576, true}, TCase{kMaxHelloSize + 1, true}, TCase{kMaxHelloSize, false}}) {
    TPeerSocket peer;
    ASSERT_TRUE(peer.Connect("127.0.0.1", Relay.Port, peers::LoadSourceAddress(2)));
    ASSERT_TRUE(peer.SendAll(peers::HostileUnfinishedHello(c.Declared, 1000)));
    EXPECT_EQ(peer.WaitClosed(c.Closed ? 2000 : 200), c.Closed) << "declared " << c.Declared;
  }

  const std::string crowded = peers::LoadSourceAddress(3);
  std::vector<TPeerSocket> held;
  for (std::size_t i = 0; i < kMaxUnidentifiedPerAddress; ++i) {
    held.emplace_back();
    ASSERT_TRUE(held.back().Connect("127.0.0.1", Relay.Port, crowded));
    ASSERT_TRUE(held.back().SendAll(peers::HostileUnfinishedHello(kMaxHelloSize, 60000)));
  }
  ASSERT_TRUE(WaitUntil([&] {
    return Relay.Manager->UnidentifiedPerAddress().CountOf(crowded) == kMaxUnidentifiedPerAddress;
  }));
  TPeerSocket oneMore;
  ASSERT_TRUE(oneMore.Connect("127.0.0.1", Relay.Port, crowded));
  EXPECT_TRUE(oneMore.WaitClosed(2000));
  EXPECT_FALSE(held.front().WaitClosed(100));

  peers::TViewerPeer elsewhere("127.0.0.1", Relay.Port);
  TPeerSocket messages;
  EXPECT_TRUE(elsewhere.OpenMessageChannel(messages)) << "another address is served";
  // A finished hello gives its share back.
  EXPECT_EQ(Relay.Manager->UnidentifiedPerAddress().CountOf("127.0.0.1"), 0u);
  held.clear();
  EXPECT_TRUE(
      WaitUntil([&] { return Relay.Manager->UnidentifiedPerAddress().AddressCount() == 0; }));
}

// A query of 150,000 IDs is answered for its first 10,000, at once, and the viewer's record keeps
// no more than 10,000 IDs.
TEST_F(RelayHostile, StatusQueryIsCappedAndAnsweredQuickly) {
  peers::TViewerPeer viewer("127.0.0.1", Relay.Port);
  TPeerSocket messages;
  ASSERT_TRUE(viewer.OpenMessageChannel(messages));
  const auto channel =
      Relay.WorkClientOfKind(TChannelRole::ViewerMessage, TChannelStep::Registered);
  ASSERT_TRUE(channel);
  std::string query = "\xEF\xBB\xBF";
  for (const auto& id : peers::HostileIdList(150000)) query += id + "\r\n";

  auto& checker = Relay.Manager->ViewerCheckIdThread();
  const auto started = std::chrono::steady_clock::now();
  checker.AddClient(channel, query);
  checker.RunCycle(Clock.Now());
  const auto spent = std::chrono::steady_clock::now() - started;
  EXPECT_LT(spent, std::chrono::milliseconds(1500));

  std::vector<std::string> lines;
  ASSERT_TRUE(viewer.ReadStatusReply(messages, lines));
  ASSERT_EQ(lines.size(), kMaxStatusQueryIds);
  EXPECT_EQ(lines.front(), "100000000=0");
  EXPECT_EQ(lines.back(), "100009999=0");

  // A second query of other IDs does not add up beyond the bound.
  std::string second = "\xEF\xBB\xBF";
  for (const auto& id : peers::HostileIdList(5000, 200000000)) second += id + "\r\n";
  checker.AddClient(channel, second);
  checker.RunCycle(Clock.Now());
  ASSERT_TRUE(viewer.ReadStatusReply(messages, lines));
  EXPECT_EQ(lines.size(), 5000u);
  std::size_t kept = 0;
  ASSERT_TRUE(Relay.Manager->Viewers().WithExisting(
      "127.0.0.1", [&](TMyViewer& AViewer) { kept = AViewer.IDList.size(); }));
  EXPECT_LE(kept, kMaxViewerIds);
}

}  // namespace
}  // namespace tarvox
