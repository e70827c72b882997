// Hostile peers against the relay in this process (socket kit and socket manager on loopback),
// with the maintenance cycle driven by the injectable clock: connections that never finish a
// hello, and a viewer that floods a host which reads nothing.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "LoadNet.h"
#include "LoadProcess.h"
#include "RelayPeers.h"
#include "TestSupport.h"
#include "test_hostile_server.h"
#include "uIocpSocketManager.h"
#include "uIocpTcpServer.h"
#include "uRelayFlowControl.h"
#include "uServThread.h"
#include "uTickSource.h"

namespace tarvox {
namespace {

using namespace std::chrono_literals;

// True when the server has closed the connection (EOF or reset); never blocks.
bool ClosedByServer(int AFd) {
  pollfd pfd{AFd, POLLIN, 0};
  if (poll(&pfd, 1, 0) <= 0) return false;
  char byte;
  const ssize_t n = recv(AFd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// The relay with its workers stopped: the test runs the maintenance cycle at chosen times.
class HostileRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    hostile::RaiseFileLimit();
    FHome = std::make_unique<TTempFolder>("tarvox-hostile-relay");
    FServer = std::make_unique<TSimpleIocpTcpServer>(2);
    TMySocketManagerOptions options;
    options.StartThreads = false;
    options.Home = FHome->Path();
    options.RunStatWriterThread = false;
    FManager = std::make_unique<TMySocketManager>(FServer.get(), options);
    FManager->StartViewerWait = [this](const TMyIOCPClientPtr& AViewer) {
      std::lock_guard lock(FLock);
      FWaitingViewers.push_back(AViewer);
      return true;
    };
    FManager->AttachToServer();
    FPort = FServer->Listen("127.0.0.1", 0, 16);
    ASSERT_NE(FPort, 0);
  }
  void TearDown() override {
    for (int fd : FSockets) close(fd);
    {
      // Connection objects must go before the kit whose I/O contexts they hold.
      std::lock_guard lock(FLock);
      FWaitingViewers.clear();
    }
    FManager->StopWorkers();
    FServer->Stop();
    FManager.reset();
    FServer.reset();
  }

  int Connect(int ASourceIndex = 0) {
    const int fd =
        peers::LoadConnect(peers::LoadSourceAddress(ASourceIndex), "127.0.0.1", FPort, false);
    if (fd >= 0) FSockets.push_back(fd);
    return fd;
  }
  std::size_t WorkCount() { return FManager->Channels().Count(TChannelList::Work); }
  std::string DescribeWork() {
    std::string text;
    for (auto& client : FManager->Channels().Snapshot(TChannelList::Work)) {
      text += "kind " + std::to_string(client->KindNumber()) + " state " +
              std::to_string(static_cast<int>(client->State())) + "; ";
    }
    return text + "waiting viewers " + std::to_string(FWaitingViewers.size());
  }
  TMyIOCPClientPtr FindWork(TChannelRole ARole, TChannelStep AState) {
    for (auto& client : FManager->Channels().Snapshot(TChannelList::Work)) {
      if (client->Is(ARole) && client->State() == AState) return client;
    }
    return nullptr;
  }

  TManualTickSource FClock{5'000'000};
  std::unique_ptr<TTempFolder> FHome;
  std::unique_ptr<TSimpleIocpTcpServer> FServer;
  std::unique_ptr<TMySocketManager> FManager;
  std::uint16_t FPort = 0;
  std::vector<int> FSockets;
  std::mutex FLock;
  std::vector<TMyIOCPClientPtr> FWaitingViewers;
};

// Connections that send nothing, half a length or a length without its body all go 20 s after
// they started, and not before; a channel that finished its hello stays.
TEST_F(HostileRelay, UnfinishedHellosAreClosedAfter20Seconds) {
  constexpr int kSilent = 300;
  std::vector<int> hostile;
  for (int i = 0; i < kSilent; ++i) hostile.push_back(Connect(i % 50));
  const std::string body = peers::BuildHello({.Kind = 1, .ID = "555666777"}, 1);
  for (int i = 0; i < 20; ++i) {
    const int half = Connect();
    ASSERT_TRUE(peers::LoadSendAll(half, std::string_view(body).substr(0, 4), 1000));
    hostile.push_back(half);
    const int bodiless = Connect();
    ASSERT_TRUE(
        peers::LoadSendAll(bodiless, std::string_view(body).substr(0, body.size() - 10), 1000));
    hostile.push_back(bodiless);
  }
  for (int fd : hostile) ASSERT_GE(fd, 0);
  // A viewer's message channel finishes its hello (code 1 comes back) and must stay.
  peers::TViewerPeer viewer("127.0.0.1", FPort);
  peers::TPeerSocket messages;
  ASSERT_TRUE(viewer.OpenMessageChannel(messages));
  const int host = messages.Fd();
  ASSERT_TRUE(WaitUntil([&] { return WorkCount() >= hostile.size() + 1; }));

  FClock.Advance(19000);
  FManager->ServThread().RunCycle(FClock.Now());
  std::this_thread::sleep_for(200ms);
  int closedEarly = 0;
  for (int fd : hostile) closedEarly += ClosedByServer(fd) ? 1 : 0;
  EXPECT_EQ(closedEarly, 0) << "closed before 20 s";

  FClock.Advance(1500);
  FManager->ServThread().RunCycle(FClock.Now());
  EXPECT_TRUE(WaitUntil([&] {
    for (int fd : hostile) {
      if (!ClosedByServer(fd)) return false;
    }
    return true;
  }));
  EXPECT_FALSE(ClosedByServer(host)) << "a finished message channel must stay";
  // The closed connections leave the registries on the next cycles.
  FClock.Advance(2000);
  FManager->ServThread().RunCycle(FClock.Now());
  FClock.Advance(2000);
  FManager->ServThread().RunCycle(FClock.Now());
  EXPECT_TRUE(WaitUntil([&] { return WorkCount() <= 2; }, 3000ms)) << WorkCount();
}

// A viewer that writes as fast as it can to a host that reads nothing: what the server holds for
// the pair stays near the 200 KiB back-pressure limit instead of growing with the flood.
TEST_F(HostileRelay, FloodToASilentHostIsHeldNearTheLimit) {
  // The host's data channel, with a small receive window, never read after its code 1.
  peers::TPeerSocket host;
  host.SetReceiveBuffer(4096);
  ASSERT_TRUE(host.Connect("127.0.0.1", FPort));
  ASSERT_TRUE(host.SendAll(peers::BuildHello({.Kind = 1, .ID = "123123123"}, 0)));
  peers::TPeerMessage reply;
  ASSERT_TRUE(peers::ReadControlMessage(host, reply));
  peers::TPeerSocket viewer;
  ASSERT_TRUE(viewer.Connect("127.0.0.1", FPort));
  ASSERT_TRUE(viewer.SendAll(peers::BuildHello({.Kind = 2, .ID = "999888777"}, 0, "123123123")));

  TMyIOCPClientPtr hostClient, viewerClient;
  ASSERT_TRUE(WaitUntil([&] {
    hostClient = FindWork(TChannelRole::HostData, TChannelStep::Registered);
    std::lock_guard lock(FLock);
    if (!FWaitingViewers.empty()) viewerClient = FWaitingViewers.front();
    return hostClient && viewerClient && viewerClient->State() == TChannelStep::Registered;
  })) << DescribeWork();
  ASSERT_TRUE(WaitUntil([&] { return FManager->PairClients(viewerClient, hostClient); }));

  // Flood for a while: the viewer's socket stops taking bytes once the server pauses it.
  peers::LoadSetNonBlocking(viewer.Fd(), true);
  const std::string chunk(65536, 'x');
  std::int64_t pushed = 0;
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < end) {
    const ssize_t n = send(viewer.Fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n > 0) {
      pushed += n;
    } else {
      std::this_thread::sleep_for(2ms);
    }
  }
  std::this_thread::sleep_for(300ms);  // let the server settle
  const std::int64_t held = viewerClient->BytesRead() - hostClient->BytesWritten();
  const auto high = static_cast<std::int64_t>(kRelayPairMarks.High);
  EXPECT_GT(pushed, 4 * high) << "the flood must exceed the limit";
  EXPECT_GE(held, high / 2) << "the server should fill up to the limit";
  // The limit plus at most one read of the I/O thread and the queued tail block.
  EXPECT_LE(held, high + 128 * 1024) << "pushed " << pushed;
  EXPECT_TRUE(viewerClient->PausedFor(TReadPause::Partner));
}

}  // namespace
}  // namespace tarvox
