// Waiting for the host and pairing: a viewer reaching a registered host end to end, every
// refusal with its statistics line, the version ban and the limit of running waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "LoadNet.h"
#include "RelayTestSupport.h"
#include "uChannelRoles.h"
#include "uServerCounters.h"
#include "uTextCodec.h"

namespace tarvox {
namespace {

using peers::TPeerMessage;
using peers::TPeerSocket;
using testing::Comments;
using testing::StatLines;
using testing::TRelayHarness;

// A relay whose maintenance runs by hand, with the statistics log on.
class RelayPairing : public ::testing::Test {
 protected:
  void SetUp() override { Relay.Manager->StatLog().SetEnable(true); }

  void Cycle() { Relay.Manager->ServThread().RunCycle(TTickSource::Now()); }
  void RegisterHost(peers::THostPeer& AHost, const std::string& AId) {
    ASSERT_TRUE(AHost.Register());
    ASSERT_TRUE(Relay.WaitOnline(AId));
  }

  // A viewer asks for a registered host, which receives the request to open a data channel.
  void ViewerAsksForRegisteredHost(peers::THostPeer& AHost, TPeerSocket& AViewer) {
    RegisterHost(AHost, "123456789");
    peers::TViewerPeer viewerPeer("127.0.0.1", Relay.Port);
    ASSERT_TRUE(viewerPeer.Request(AViewer, "123456789"));
    TPeerMessage request;
    ASSERT_TRUE(AHost.WaitIdleMessage(request, 3000));
    EXPECT_EQ(request.Code, 5u);
    EXPECT_EQ(request.StringParam, "");
  }

  // AViewerPeer asks for AHost (registered here) by AAskedId, and the host answers the request with
  // a data channel that reports AHostVersion.
  void ViewerMeetsHost(peers::THostPeer& AHost, peers::TViewerPeer& AViewerPeer,
                       const std::string& AAskedId, int AHostVersion, TPeerSocket& AViewer,
                       TPeerSocket& AData) {
    RegisterHost(AHost, "123456789");
    ASSERT_TRUE(AViewerPeer.Request(AViewer, AAskedId));
    ASSERT_TRUE(AHost.AnswerConnectRequest(AData, 5000, AHostVersion));
  }

  TRelayHarness Relay{false};
};

TEST_F(RelayPairing, ViewerReachesARegisteredHostAndBothRelayUnchanged) {
  peers::THostPeer host("127.0.0.1", Relay.Port, "123456789");
  peers::TViewerPeer viewerPeer("127.0.0.1", Relay.Port, "987 654 321", 69110);
  TPeerSocket viewer;
  TPeerSocket data;
  ASSERT_NO_FATAL_FAILURE(ViewerMeetsHost(host, viewerPeer, "123-456-789", 69001, viewer, data));

  // Codes 1 and 7 come in one write: once the first frame is read the second is there.
  TPeerMessage first;
  ASSERT_TRUE(peers::ReadControlMessage(viewer, first, 5000));
  EXPECT_EQ(first.Code, 1u);
  EXPECT_FALSE(viewer.ExpectSilence(0));
  TPeerMessage second;
  ASSERT_TRUE(peers::ReadControlMessage(viewer, second, 100));
  EXPECT_EQ(second.Code, 7u);
  EXPECT_EQ(second.StringParam, "");
  EXPECT_EQ(second.StringParam2, "127.0.0.1");

  // Bytes sent right after codes 1 and 7 wait for the pairing, then go to the host.
  ASSERT_TRUE(viewer.SendAll(std::string("\0\x01viewer bytes\xFF", 15)));
  std::string got;
  ASSERT_TRUE(data.RecvExact(15, got, 5000));
  EXPECT_EQ(got, std::string("\0\x01viewer bytes\xFF", 15));
  ASSERT_TRUE(data.SendAll("host bytes"));
  ASSERT_TRUE(viewer.RecvExact(10, got, 5000));
  EXPECT_EQ(got, "host bytes");
  ASSERT_TRUE(viewer.SendAll("more"));
  ASSERT_TRUE(data.RecvExact(4, got, 5000));

  const auto lines = StatLines(Relay);
  ASSERT_EQ(lines.size(), 1u);  // one "OK" line, on the first relayed bytes only
  const auto& line = lines[0];
  ASSERT_EQ(line.size(), 9u);
  EXPECT_EQ(line[0], "127.0.0.1");  // ViewerIP
  EXPECT_EQ(line[1], "123456789");  // HostID, normalised
  EXPECT_EQ(line[2], "127.0.0.1");  // HostIP
  EXPECT_EQ(line[3], "69001");      // HostVersion
  EXPECT_EQ(line[4], "987654321");  // ViewerID
  EXPECT_EQ(line[5], "69110");      // ViewerVersion
  EXPECT_EQ(line[6].size(), 19u);   // hh-nn-ss dd-mm-yyyy
  EXPECT_EQ(line[7], "");
  EXPECT_EQ(line[8], "OK");
  EXPECT_EQ(TMyWaitDataChannelThread::GetMyInstanceCount(), 0);
}

TEST_F(RelayPairing, UnknownHostIsRefusedAtOnce) {
  peers::TViewerPeer viewerPeer("127.0.0.1", Relay.Port);
  TPeerSocket viewer;
  ASSERT_TRUE(viewerPeer.Request(viewer, "555555555"));
  ASSERT_TRUE(WaitUntil([&] { return Comments(Relay).size() == 1; }, std::chrono::seconds(3)));
  EXPECT_EQ(Comments(Relay), std::vector<std::string>{"E: Host not found 1"});
  // Closed without any message, and without waiting for a maintenance cycle: a viewer that asked
  // a moment before its host registered may ask again at once.
  char byte = 0;
  EXPECT_EQ(viewer.RecvSome(&byte, 1, 3000), 0);
}

TEST_F(RelayPairing, HostThatNeverOpensItsDataChannel) {
  TManualTickSource clock;
  peers::THostPeer host("127.0.0.1", Relay.Port, "123456789");
  TPeerSocket viewer;
  ViewerAsksForRegisteredHost(host, viewer);
  clock.Advance(9000);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_TRUE(Comments(Relay).empty());
  clock.Advance(1100);
  ASSERT_TRUE(WaitUntil([&] { return !Comments(Relay).empty(); }, std::chrono::seconds(3)));
  EXPECT_EQ(Comments(Relay), std::vector<std::string>{"E: Host channel not found"});
  EXPECT_EQ(Relay.WorkClientOfKind(TChannelRole::ViewerRequest), nullptr);
}

// Two statistics lines, but one refused viewer in the counters.
TEST_F(RelayPairing, BannedVersionsAreRefusedTwice) {
  TManualTickSource clock;
  auto refusals = [](TRefusal AReason) {
    return ServerCounters().Refusals.Counters[static_cast<std::size_t>(AReason)].Sum();
  };
  const auto versionsBefore = refusals(TRefusal::Versions);
  const auto notFoundBefore = refusals(TRefusal::HostChannelNotFound);
  peers::THostPeer host("127.0.0.1", Relay.Port, "123456789");
  peers::TViewerPeer viewerPeer("127.0.0.1", Relay.Port, "111222333", 65008);
  TPeerSocket viewer;
  TPeerSocket data;
  ASSERT_NO_FATAL_FAILURE(ViewerMeetsHost(host, viewerPeer, "123456789", 63006, viewer, data));
  ASSERT_TRUE(WaitUntil([&] { return Comments(Relay).size() == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(Comments(Relay)[0], "E: banned by versions, host: 63006");
  clock.Advance(10001);
  ASSERT_TRUE(WaitUntil([&] { return Comments(Relay).size() == 2; }, std::chrono::seconds(3)));
  EXPECT_EQ(Comments(Relay)[1], "E: Host channel not found");
  EXPECT_EQ(refusals(TRefusal::Versions), versionsBefore + 1);
  EXPECT_EQ(refusals(TRefusal::HostChannelNotFound), notFoundBefore);
  Cycle();
  EXPECT_TRUE(viewer.WaitClosed(3000));
  EXPECT_TRUE(data.WaitClosed(3000));
}

TEST_F(RelayPairing, ViewerThatLeavesWhileWaitingLeavesTheDataChannelToThe20SecondRule) {
  TManualTickSource clock;
  peers::THostPeer host("127.0.0.1", Relay.Port, "123456789");
  TPeerSocket viewer;
  ViewerAsksForRegisteredHost(host, viewer);
  viewer.Close();
  ASSERT_TRUE(WaitUntil([&] { return Relay.ClosingWorkClient() != nullptr; }));
  ASSERT_TRUE(WaitUntil([&] { return Relay.ClosingWorkClient()->Removed(); }));
  Cycle();  // the viewer leaves the work list
  TPeerSocket data;
  ASSERT_TRUE(host.OpenDataChannel(data));
  auto dataClient = Relay.WorkClientOfKind(TChannelRole::HostData);
  ASSERT_TRUE(dataClient);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(dataClient->State(), TChannelStep::Registered);  // never paired
  clock.Advance(19000);
  Cycle();
  EXPECT_TRUE(data.ExpectSilence(50));
  clock.Advance(1001);
  Cycle();
  EXPECT_TRUE(data.WaitClosed(3000));
}

TEST_F(RelayPairing, BlacklistedViewerAddressIsRefused) {
  std::vector<std::string> list = {"10.0.", "127.0.0."};
  Relay.Manager->Viewers().SetBlackList(list);
  peers::THostPeer host("127.0.0.1", Relay.Port, "123456789");
  RegisterHost(host, "123456789");
  peers::TViewerPeer viewerPeer("127.0.0.1", Relay.Port);
  TPeerSocket viewer;
  ASSERT_TRUE(viewerPeer.Request(viewer, "123456789"));
  ASSERT_TRUE(WaitUntil([&] { return Comments(Relay).size() == 1; }, std::chrono::seconds(3)));
  EXPECT_EQ(Comments(Relay)[0], "Error: Viewer in black list.");
  std::vector<std::string> debug;
  Relay.Manager->DebugOutput().ReadOutput(debug);
  ASSERT_FALSE(debug.empty());
  EXPECT_NE(debug.back().find("Viewer: 127.0.0.1 in black list."), std::string::npos);
  EXPECT_TRUE(host.Idle().ExpectSilence(200));  // the host was never asked
}

// More than 200 waits running: the next viewer is closed without a message and without a line.
TEST_F(RelayPairing, WaitsBeyondTheLimitAreRefusedSilently) {
  peers::THostPeer host("127.0.0.1", Relay.Port, "123456789");
  RegisterHost(host, "123456789");
  peers::TViewerPeer viewerPeer("127.0.0.1", Relay.Port);
  // From enough source addresses that none reaches its own limit of waiting viewers.
  std::vector<TPeerSocket> viewers(kMaxWaitDataChannelThreads + 1);
  for (std::size_t i = 0; i < viewers.size(); ++i) {
    ASSERT_TRUE(viewers[i].Connect(
        "127.0.0.1", Relay.Port,
        peers::LoadSourceAddress(static_cast<int>(i / kMaxWaitingViewersPerAddress))));
    ASSERT_TRUE(
        viewers[i].SendAll(peers::BuildHello({.Kind = 2, .ID = "111222333"}, 0, "123456789")));
  }
  ASSERT_TRUE(WaitUntil([&] {
    return TMyWaitDataChannelThread::GetMyInstanceCount() == kMaxWaitDataChannelThreads + 1;
  }));
  TPeerSocket refused;
  ASSERT_TRUE(viewerPeer.Request(refused, "123456789"));
  std::string bytes;
  EXPECT_FALSE(refused.RecvExact(1, bytes, 3000));  // closed at once, nothing sent
  EXPECT_TRUE(Comments(Relay).empty());
  EXPECT_EQ(TMyWaitDataChannelThread::GetMyInstanceCount(), kMaxWaitDataChannelThreads + 1);
}

}  // namespace
}  // namespace tarvox
