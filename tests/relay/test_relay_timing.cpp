// The timing rules of the maintenance and keep-alive cycles, driven cycle by cycle with the
// injectable clock: 20 s for unfinished connections, 35 s of silence, 75 to 80 s of idle
// liveness, keep-alives every 25 to 30 s, the kit sweep every 300 s.
#include <gtest/gtest.h>

#include "RelayTestSupport.h"
#include "uChannelRoles.h"

namespace tarvox {
namespace {

using peers::TPeerMessage;
using peers::TPeerSocket;
using testing::TRelayHarness;

class RelayTiming : public ::testing::Test {
 protected:
  TManualTickSource Clock;  // declared first: outlives the relay
  TRelayHarness Relay{false};
  std::uint64_t T0 = Clock.Now();

  void CycleAt(std::uint64_t AOffset) {
    Clock.Set(T0 + AOffset);
    Relay.Manager->ServThread().RunCycle(Clock.Now());
  }
  void KeepAliveCycles() {
    for (auto& thread : Relay.Manager->ServThread().KeepAliveThreads()) {
      thread->RunCycle(Clock.Now());
    }
  }
  // Registers a host and returns its idle channel on the server.
  TMyIOCPClientPtr RegisterHost(peers::THostPeer& AHost) {
    EXPECT_TRUE(AHost.Register());
    auto client = Relay.WaitOnline("123456789");
    EXPECT_TRUE(client);
    CycleAt(0);
    EXPECT_EQ(Relay.IdleCount(), 1u);
    return client;
  }
};

TEST_F(RelayTiming, KeepAlivesGoEvery25To30Seconds) {
  peers::THostPeer host("127.0.0.1", Relay.Port, "123456789");
  RegisterHost(host);
  std::vector<std::uint64_t> arrivals;
  for (std::uint64_t t = 1000; t <= 61000; t += 1000) {
    CycleAt(t);
    KeepAliveCycles();
    TPeerMessage message;
    if (host.WaitIdleMessage(message, 30)) {
      EXPECT_EQ(message.Code, 3u);
      arrivals.push_back(t);
      // The host answers nothing; the completed write alone keeps the channel alive.
    }
  }
  ASSERT_GE(arrivals.size(), 2u);
  EXPECT_EQ(arrivals[0], 26000u);  // first cycle more than 25 s after registration
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    EXPECT_GE(arrivals[i] - arrivals[i - 1], 25000u);
    EXPECT_LE(arrivals[i] - arrivals[i - 1], 31000u);
  }
  EXPECT_EQ(Relay.IdleCount(), 1u);
  EXPECT_EQ(Relay.Manager->Channels().OnlineIds(), std::vector<std::string>{"123456789"});
}

TEST_F(RelayTiming, IdleChannelWithoutIoIsClosedAfter75To80Seconds) {
  struct TCase {
    std::uint32_t Random;
    std::uint64_t LastAlive;
  };
  for (const TCase test : {TCase{0, 75000}, TCase{4999, 79999}}) {
    SCOPED_TRACE(test.Random);
    Relay.Manager->ServThread().SetRandomForTest([&](std::uint32_t) { return test.Random; });
    T0 = Clock.Now();
    peers::THostPeer host("127.0.0.1", Relay.Port, "123456789");
    auto client = RegisterHost(host);
    CycleAt(test.LastAlive);  // keep-alives are queued but never sent: no I/O at all
    EXPECT_FALSE(client->IsClosed());
    EXPECT_EQ(Relay.Manager->Channels().OnlineIds().size(), 1u);
    CycleAt(test.LastAlive + 1);
    EXPECT_TRUE(host.Idle().WaitClosed(3000));
    EXPECT_TRUE(Relay.Manager->Channels().OnlineIds().empty());
    ASSERT_TRUE(WaitUntil([&] { return client->Removed(); }));
    CycleAt(test.LastAlive + 2);
    EXPECT_EQ(Relay.IdleCount(), 0u);
    Clock.Advance(1000);
  }
}

// Connections that never reach their working state are closed 20 s after they started.
TEST_F(RelayTiming, UnfinishedConnectionsAreClosedAfter20Seconds) {
  Relay.Manager->StartViewerWait = [](const TMyIOCPClientPtr&) { return true; };  // never pairs
  TPeerSocket unidentified;
  ASSERT_TRUE(unidentified.Connect("127.0.0.1", Relay.Port));
  TPeerSocket data;
  peers::THostPeer host("127.0.0.1", Relay.Port, "123456789");
  ASSERT_TRUE(host.OpenDataChannel(data));
  TPeerSocket request;
  peers::TViewerPeer viewer("127.0.0.1", Relay.Port);
  ASSERT_TRUE(viewer.Request(request, "123456789"));
  TPeerSocket echo;  // not bound by the 20 s rule
  ASSERT_TRUE(peers::OpenEchoChannel(echo, "127.0.0.1", Relay.Port));
  ASSERT_TRUE(WaitUntil([&] { return Relay.WorkCount() == 4; }));
  ASSERT_TRUE(WaitUntil([&] { return Relay.WorkClientOfKind(TChannelRole::Echo) != nullptr; }));

  CycleAt(20000);
  for (auto* socket : {&unidentified, &data, &request, &echo}) {
    EXPECT_TRUE(socket->ExpectSilence(50));
  }
  CycleAt(20001);
  for (auto* socket : {&unidentified, &data, &request}) EXPECT_TRUE(socket->WaitClosed(3000));
  EXPECT_TRUE(echo.ExpectSilence(100));

  // Silence: the echo channel's last I/O was its hello.
  CycleAt(35000);
  EXPECT_TRUE(echo.ExpectSilence(100));
  CycleAt(35001);
  EXPECT_TRUE(echo.WaitClosed(3000));
  ASSERT_TRUE(WaitUntil([&] {
    for (auto& client : Relay.Manager->Channels().Snapshot(TChannelList::Work)) {
      if (!client->Removed()) return false;
    }
    return true;
  }));
  CycleAt(35002);
  EXPECT_EQ(Relay.WorkCount(), 0u);
}

TEST_F(RelayTiming, AHelloOfLengthZeroWaitsForThe20SecondRule) {
  TPeerSocket socket;
  ASSERT_TRUE(socket.Connect("127.0.0.1", Relay.Port));
  ASSERT_TRUE(socket.SendAll(peers::LittleEndian64(0)));
  ASSERT_TRUE(WaitUntil([&] {
    auto client = Relay.WorkClientOfKind(TChannelRole::Unidentified);
    return client && client->State() == TChannelStep::HelloBody;
  }));
  CycleAt(19000);
  EXPECT_TRUE(socket.ExpectSilence(50));
  CycleAt(20001);
  EXPECT_TRUE(socket.WaitClosed(3000));
}

TEST_F(RelayTiming, RegisteredMessageChannelOutlives20SecondsButNot35OfSilence) {
  peers::TViewerPeer viewer("127.0.0.1", Relay.Port);
  TPeerSocket channel;
  ASSERT_TRUE(viewer.OpenMessageChannel(channel));
  CycleAt(30000);
  EXPECT_TRUE(channel.ExpectSilence(50));
  // A keep-alive frame is I/O: the silence counts from its answer.
  ASSERT_TRUE(channel.SendAll(std::string(8, '\0')));
  std::string echo;
  ASSERT_TRUE(channel.RecvExact(8, echo));
  // The server stamps the write when it completes, which may follow the peer's read.
  auto client = Relay.WorkClientOfKind(TChannelRole::ViewerMessage);
  ASSERT_TRUE(client);
  ASSERT_TRUE(WaitUntil([&] { return client->QueuedBytes() == 0; }));
  CycleAt(65000);
  EXPECT_TRUE(channel.ExpectSilence(50));
  CycleAt(65001);
  EXPECT_TRUE(channel.WaitClosed(3000));
}

// The kit's idle sweep (off in production, where its time-out is 0) runs every 300 s on the
// maintenance cycle. With a short kit time-out it shows itself by closing a silent connection
// that the relay's own rules still keep (younger than 20 s).
TEST_F(RelayTiming, KitSweepRunsEvery300Seconds) {
  Relay.Kit->Timeout = 100;
  CycleAt(0);
  const std::size_t baseline = Relay.Kit->ClientCount();
  auto silentPeerAt = [&](std::uint64_t AOffset, TPeerSocket& APeer) {
    Clock.Set(T0 + AOffset);
    ASSERT_TRUE(APeer.Connect("127.0.0.1", Relay.Port));
    ASSERT_TRUE(WaitUntil([&] { return Relay.Kit->ClientCount() == baseline + 1; }));
  };
  auto sweptAt = [&](std::uint64_t AOffset, TPeerSocket& APeer) {
    CycleAt(AOffset - 1);
    EXPECT_TRUE(APeer.ExpectSilence(100));  // the sweep is not due yet
    CycleAt(AOffset);
    EXPECT_TRUE(APeer.WaitClosed(3000));
    EXPECT_TRUE(WaitUntil([&] { return Relay.Kit->ClientCount() == baseline; }));
  };
  TPeerSocket first;
  silentPeerAt(299500, first);
  sweptAt(300001, first);
  TPeerSocket second;
  silentPeerAt(599500, second);
  sweptAt(600002, second);
}

TEST_F(RelayTiming, KeepAliveSkipsChannelsWithWritesPiledUp) {
  peers::THostPeer host("127.0.0.1", Relay.Port, "123456789");
  auto client = RegisterHost(host);
  auto& keepAlive = *Relay.Manager->ServThread().KeepAliveThreads()[0];
  // Not registered any more (e.g. closing): dropped without a send.
  client->SetState(TChannelStep::Started);
  keepAlive.AddClientToKeepAlive(client);
  keepAlive.AddClientToKeepAlive(client);
  keepAlive.AddClientToKeepAlive(nullptr);
  keepAlive.RunCycle(Clock.Now());
  EXPECT_EQ(keepAlive.PendingCount(), 0u);
  EXPECT_TRUE(host.Idle().ExpectSilence(100));
  client->SetState(TChannelStep::Registered);
  keepAlive.AddClientToKeepAlive(client);
  keepAlive.RunCycle(Clock.Now());
  TPeerMessage message;
  ASSERT_TRUE(host.WaitIdleMessage(message, 1000));
  EXPECT_EQ(message.Code, 3u);
  const auto next = client->As<THostIdleRole>()->LastKeepAlive.load();
  EXPECT_GT(next, Clock.Now());  // the next one is spread by up to 5 s
  EXPECT_LT(next, Clock.Now() + 5000);
}

}  // namespace
}  // namespace tarvox
