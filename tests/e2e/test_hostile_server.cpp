// Hostile peers against the real server program: thousands of connections that never say a
// word, and address-book clients that never finish their key exchange.
#include "test_hostile_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "LoadLinks.h"
#include "LoadNet.h"
#include "RelayPeers.h"

namespace tarvox {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Opens ACount connections from many loopback source addresses; -1 entries failed.
std::vector<int> OpenMany(std::uint16_t APort, int ACount) {
  std::vector<int> fds;
  fds.reserve(ACount);
  for (int i = 0; i < ACount; ++i) {
    fds.push_back(peers::LoadConnect(peers::LoadSourceAddress(i % 200), "127.0.0.1", APort, false));
  }
  return fds;
}

void CloseAll(std::vector<int>& AFds) {
  for (int fd : AFds) {
    if (fd >= 0) close(fd);
  }
  AFds.clear();
}

// 5000 connections that send nothing are all closed by the server about 20 s after they
// started: not before, and within the 2 s maintenance cycle (plus slack) after.
TEST(HostileServer, SLOW_FiveThousandSilentConnectionsClosedAfter20Seconds) {
  REQUIRE_SERVER_PROGRAM();
  hostile::RaiseFileLimit();
  hostile::TServerUnderTest server;
  ASSERT_TRUE(server.Start());
  const auto opened = Clock::now();
  std::vector<int> fds = OpenMany(server.Port, 5000);
  const auto allOpen = Clock::now();
  int failed = 0;
  for (int fd : fds) failed += fd < 0 ? 1 : 0;
  ASSERT_EQ(failed, 0);

  std::vector<double> closedAfter(fds.size(), -1);
  std::vector<pollfd> polls(fds.size());
  for (std::size_t i = 0; i < fds.size(); ++i) polls[i] = {fds[i], POLLIN | POLLRDHUP, 0};
  std::size_t open = fds.size();
  while (open > 0 && Clock::now() - opened < 40s) {
    if (poll(polls.data(), polls.size(), 200) <= 0) continue;
    const double now = std::chrono::duration<double>(Clock::now() - opened).count();
    for (std::size_t i = 0; i < polls.size(); ++i) {
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      closedAfter[i] = now;
      polls[i].fd = -1;
      --open;
    }
  }
  const double spread = std::chrono::duration<double>(allOpen - opened).count();
  double first = 1e9, last = 0;
  for (double t : closedAfter) {
    if (t < 0) continue;
    first = std::min(first, t);
    last = std::max(last, t);
  }
  CloseAll(fds);
  EXPECT_EQ(open, 0u) << "connections still open 40 s after they started";
  EXPECT_GE(first, 19.5) << "closed before 20 s";
  EXPECT_LE(last, spread + 20 + 2 + 3) << "opening took " << spread << " s";
  EXPECT_TRUE(server.Alive());
}

// 1000 address-book clients that stop at some point of the key exchange (after the hello, after
// asking for the public key, or in the middle of a frame) cannot make the server start threads
// beyond its fixed pools.
TEST(HostileServer, StalledAddressBookClientsStartNoThreads) {
  REQUIRE_SERVER_PROGRAM();
  hostile::RaiseFileLimit();
  hostile::TServerUnderTest server;
  ASSERT_TRUE(server.Start());
  std::this_thread::sleep_for(1s);  // start-up threads settle
  const int before = server.Threads();

  const std::string hello = peers::BuildHello({.Kind = 6, .ID = "444555666"}, 0);
  // Code 10 (ask for the public key) as one compressed transport frame.
  const std::string askKey = peers::TransportFrame(peers::TransportRecord(
      0, "<?xml version=\"1.0\"?><qvex_message version=\"69110\"><code>10</code></qvex_message>"));
  std::vector<int> fds = OpenMany(server.Port, 1000);
  int peak = before;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    ASSERT_GE(fds[i], 0);
    std::string bytes = hello;
    switch (i % 3) {
      case 0:
        break;  // nothing after the hello
      case 1:
        bytes += askKey;  // then silence instead of the session key
        break;
      default:
        bytes += askKey.substr(0, askKey.size() / 2);  // half a frame
        break;
    }
    peers::LoadSendAll(fds[i], bytes, 2000);
    if (i % 100 == 99) peak = std::max(peak, server.Threads());
  }
  const auto end = Clock::now() + 5s;
  while (Clock::now() < end) {
    peak = std::max(peak, server.Threads());
    std::this_thread::sleep_for(100ms);
  }
  CloseAll(fds);
  // The address-book pool and the relay's pools exist from the start; a few short-lived helper
  // threads (key generation, saving) may come and go, but nothing scales with the clients.
  EXPECT_LE(peak, before + 8) << "threads before " << before << ", peak " << peak;
  EXPECT_TRUE(server.Alive());
}

// A viewer flooding a host that reads nothing does not grow the server's memory with the flood.
TEST(HostileServer, FloodToASilentHostDoesNotGrowServerMemory) {
  REQUIRE_SERVER_PROGRAM();
  hostile::TServerUnderTest server;
  ASSERT_TRUE(server.Start());
  peers::THostPeer host("127.0.0.1", server.Port, "321321321");
  ASSERT_TRUE(host.Register());
  // A viewer is only put through once the host is in the online list, which takes the server's
  // maintenance cycles: ask until the status answer says so.
  ASSERT_TRUE(peers::LoadWaitOnline(server.Port, {"321321321"}, 30000));
  peers::TViewerPeer viewer("127.0.0.1", server.Port);
  peers::TPeerSocket request;
  ASSERT_TRUE(viewer.Request(request, "321321321"));
  peers::TPeerSocket data;
  data.SetReceiveBuffer(4096);
  ASSERT_TRUE(host.AnswerConnectRequest(data, 15000));
  std::string address;
  ASSERT_TRUE(viewer.ReadAccepted(request, address));
  const std::int64_t rssBefore = server.RssKiB();

  peers::LoadSetNonBlocking(request.Fd(), true);
  const std::string chunk(65536, 'y');
  std::int64_t pushed = 0;
  const auto end = Clock::now() + 4s;
  while (Clock::now() < end) {
    const ssize_t n = send(request.Fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n > 0) {
      pushed += n;
    } else {
      std::this_thread::sleep_for(2ms);
    }
  }
  const std::int64_t growth = server.RssKiB() - rssBefore;
  // Kernel buffers do not count in the server's memory; what it holds itself is ~200 KiB. The
  // margin leaves room for allocator and sanitizer overhead; an unbounded relay holds hundreds
  // of MiB after 4 s on loopback.
  EXPECT_LE(growth, 32 * 1024) << "KiB; the viewer pushed " << pushed << " bytes";
  EXPECT_LT(pushed, 64 << 20) << "the server kept reading a viewer whose host reads nothing";
  EXPECT_TRUE(server.Alive());
}

}  // namespace
}  // namespace tarvox
