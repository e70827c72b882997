// Hostile relay peers against the real server program: a second machine that claims a host's
// Internet-ID, status channels fed inflation bombs and huge queries, and many connections that
// never finish their hello. Memory is the server's resident size from /proc.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "HostileWire.h"
#include "LoadLinks.h"
#include "LoadNet.h"
#include "RelayPeers.h"
#include "test_hostile_server.h"

namespace tarvox {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using peers::TPeerSocket;

constexpr std::int64_t kMiB = 1024;  // in KiB, as RssKiB counts

long long MsSince(Clock::time_point AStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - AStart).count();
}

// A host from another machine that says it is ID X while X is online is refused and logged, and
// X's viewers still reach X.
TEST(HostileRelayServer, InternetIdIsNotTakenOverByAnotherMachine) {
  REQUIRE_SERVER_PROGRAM();
  hostile::TServerUnderTest server;
  ASSERT_TRUE(server.Start());
  const std::string id = "600100200";
  const std::string ownerAddress = peers::LoadSourceAddress(0);
  peers::THostPeer owner("127.0.0.1", server.Port, id, ownerAddress, "OWNER-MACHINE");
  ASSERT_TRUE(owner.Register());
  ASSERT_TRUE(peers::LoadWaitOnline(server.Port, {id}, 10000));

  peers::THostPeer thief("127.0.0.1", server.Port, id, peers::LoadSourceAddress(1), "THIEF");
  ASSERT_TRUE(thief.Register());
  EXPECT_TRUE(thief.Idle().WaitClosed(3000)) << "the thief's idle channel must be refused";
  std::this_thread::sleep_for(2500ms);  // a maintenance cycle that would list the thief

  peers::TViewerPeer viewer("127.0.0.1", server.Port);
  TPeerSocket request;
  ASSERT_TRUE(viewer.Request(request, id));
  TPeerSocket data;
  EXPECT_TRUE(owner.AnswerConnectRequest(data, 5000)) << "the owner must get its viewer";
  std::string hostAddress;
  EXPECT_TRUE(viewer.ReadAccepted(request, hostAddress));
  EXPECT_EQ(hostAddress, ownerAddress);
  EXPECT_NE(server.EventLog().find("Internet-ID " + id + " is online from another machine"),
            std::string::npos)
      << server.EventLog();
}

// Opens a message channel from ASource, sends one frame that inflates to 100 MiB and waits for
// the server to close the channel; the time that took (ms), or -1 when it stayed open.
long long BombOnce(std::uint16_t APort, const std::string& ASource, const std::string& ABomb) {
  TPeerSocket channel;
  if (!channel.Connect("127.0.0.1", APort, ASource)) return -1;
  if (!channel.SendAll(peers::BuildHello({.Kind = 2, .ID = "111222333"}, 2))) return -1;
  peers::TPeerMessage reply;
  if (!peers::ReadControlMessage(channel, reply)) return -1;
  const auto sent = Clock::now();
  if (!channel.SendAll(ABomb)) return MsSince(sent);  // closed while sending
  return channel.WaitClosed(3000) ? MsSince(sent) : -1;
}

// A 100 KB frame on the status channel that would inflate to 100 MiB closes the channel after at
// most 1 MiB of inflation.
TEST(HostileRelayServer, InflationBombClosesTheStatusChannel) {
  REQUIRE_SERVER_PROGRAM();
  hostile::TServerUnderTest server;
  ASSERT_TRUE(server.Start());
  const std::string bomb = peers::HostileInflationBombFrame(100u << 20);
  EXPECT_LT(bomb.size(), 200u * 1024);
  std::this_thread::sleep_for(500ms);
  const std::int64_t before = server.RssKiB();
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(BombOnce(server.Port, peers::LoadSourceAddress(i), bomb), 0) << "round " << i;
  }
  EXPECT_LE(server.RssKiB() - before, hostile::MemoryBoundKiB(16 * kMiB));
  EXPECT_TRUE(server.Alive());
}

// Four attackers send such frames for 10 s: memory rises by at most 64 MiB, and a new host's
// hello is answered within 1 s throughout.
TEST(HostileRelayServer, SLOW_FourBombersForTenSecondsWhileHostsAreAnswered) {
  REQUIRE_SERVER_PROGRAM();
  hostile::TServerUnderTest server;
  ASSERT_TRUE(server.Start());
  const std::string bomb = peers::HostileInflationBombFrame(100u << 20);
  std::this_thread::sleep_for(500ms);
  const std::int64_t before = server.RssKiB();
  std::atomic<bool> stop{false};
  std::atomic<int> bombs{0};
  std::vector<std::thread> attackers;
  for (int i = 0; i < 4; ++i) {
    attackers.emplace_back([&, i] {
      while (!stop) {
        if (BombOnce(server.Port, peers::LoadSourceAddress(i), bomb) >= 0) ++bombs;
      }
    });
  }
  std::int64_t peak = 0;
  long long slowest = 0;
  int hellos = 0;
  const auto end = Clock::now() + 10s;
  while (Clock::now() < end) {
    peers::THostPeer host("127.0.0.1", server.Port, std::to_string(700000000 + hellos),
                          peers::LoadSourceAddress(10));
    TPeerSocket data;
    const auto started = Clock::now();
    EXPECT_TRUE(host.OpenDataChannel(data, 69110, 2000));
    slowest = std::max(slowest, MsSince(started));
    ++hellos;
    peak = std::max(peak, server.RssKiB() - before);
    std::this_thread::sleep_for(200ms);
  }
  stop = true;
  for (auto& attacker : attackers) attacker.join();
  EXPECT_GT(bombs.load(), 4);
  EXPECT_LE(slowest, 1000) << "ms for a host's hello to be answered";
  EXPECT_LE(peak, hostile::MemoryBoundKiB(64 * kMiB)) << "KiB over " << bombs.load() << " bombs";
  EXPECT_TRUE(server.Alive());
}

// 200 connections from four addresses each send the start of a hello and stop: one that
// declares 1 MB (refused at once) and one that stays just inside 64 KiB (held until the 20 s
// rule). Either way the server's memory rises by at most 32 MiB.
TEST(HostileRelayServer, UnfinishedHellosHoldLittleMemory) {
  REQUIRE_SERVER_PROGRAM();
  hostile::RaiseFileLimit();
  hostile::TServerUnderTest server;
  ASSERT_TRUE(server.Start());
  struct TCase {
    std::int64_t Declared;
    std::size_t Sent;
  };
  for (const TCase& c : {TCase{1 << 20, 1000000}, TCase{65528, 65000}}) {
    std::this_thread::sleep_for(300ms);
    const std::int64_t before = server.RssKiB();
    const std::string bytes = peers::HostileUnfinishedHello(c.Declared, c.Sent);
    std::vector<int> fds;
    for (int i = 0; i < 200; ++i) {
      const int fd =
          peers::LoadConnect(peers::LoadSourceAddress(20 + i % 4), "127.0.0.1", server.Port, false);
      ASSERT_GE(fd, 0);
      fds.push_back(fd);
      peers::LoadSendAll(fd, bytes, 500);  // the server may close or stop reading: fine
    }
    std::this_thread::sleep_for(1s);
    const std::int64_t growth = server.RssKiB() - before;
    for (int fd : fds) close(fd);
    EXPECT_LE(growth, hostile::MemoryBoundKiB(32 * kMiB))
        << "KiB for hellos declaring " << c.Declared;
  }
  EXPECT_TRUE(server.Alive());
}

// A viewer's huge status queries (one beyond what a channel may inflate, one of 60,000 IDs that
// is cut to 10,000) do not hold up another viewer's small query.
TEST(HostileRelayServer, HugeStatusQueriesDoNotDelayOthers) {
  REQUIRE_SERVER_PROGRAM();
  hostile::TServerUnderTest server;
  ASSERT_TRUE(server.Start());
  peers::TViewerPeer attacker("127.0.0.1", server.Port);
  peers::TViewerPeer other("127.0.0.1", server.Port, "444555666");
  TPeerSocket small;
  ASSERT_TRUE(other.OpenMessageChannel(small));
  for (std::size_t count : {150000u, 60000u}) {
    TPeerSocket huge;
    ASSERT_TRUE(attacker.OpenMessageChannel(huge));
    auto ids = peers::HostileIdList(count);
    std::reverse(ids.begin(), ids.end());  // each ID sorts before the ones already seen
    ASSERT_TRUE(attacker.SendStatusQuery(huge, ids));
    std::this_thread::sleep_for(1200ms);  // the status pass has taken the huge query
    for (int round = 0; round < 2; ++round) {
      const auto started = Clock::now();
      ASSERT_TRUE(other.SendStatusQuery(small, {"123456789"}));
      std::vector<std::string> lines;
      EXPECT_TRUE(other.ReadStatusReply(small, lines, nullptr, 1500))
          << "no reply within 1.5 s beside " << count << " IDs";
      EXPECT_LE(MsSince(started), 1500);
      EXPECT_EQ(lines, std::vector<std::string>{"123456789=0"});
    }
  }
  EXPECT_TRUE(server.Alive());
}

}  // namespace
}  // namespace tarvox
