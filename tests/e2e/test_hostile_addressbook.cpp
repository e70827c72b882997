// Hostile address-book clients against the real server program: inflating frames and replayed
// session-key requests before the login, and many clients from one address. A normal client's
// key exchange and login stay quick throughout, and the server's memory stays bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "AddressBookClient.h"
#include "addressbook/test_manager_world.h"
#include "test_hostile_server.h"

namespace tarvox {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using peers::TAddressBookClient;

// A home whose address books know the user "alice" with the password "alice-pw".
void WriteUsers(const std::filesystem::path& AHome) {
  TMyABContext context;
  abtest::AddUser(context, "alice", "alice-pw");
  context.SerializeOptions.Content = false;
  context.SerializeOptions.ForPublic = false;
  std::filesystem::create_directories(AHome / "data");
  std::ofstream(AHome / "data" / "data.xml", std::ios::binary) << context.Serialize();
}

// Milliseconds a normal client from ASource needs for the hello, key exchange and login; -1 when
// one of them fails.
std::int64_t NormalLoginMs(std::uint16_t APort, const std::string& ASource) {
  const auto start = Clock::now();
  TAddressBookClient client;
  if (!client.Connect(APort, "127.0.0.1", ASource) || !client.KeyExchange(5000)) return -1;
  auto answer = client.Login("alice", "alice-pw", 5000);
  if (!answer || answer->IntParam != 1) return -1;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs AAttack on AThreads threads (attacker i from source 127.0.0.(20 + i)) until the end of
// AWhile, measuring the server's peak resident memory meanwhile.
struct TAttackRun {
  std::int64_t PeakGrowthKiB = 0;
  std::vector<std::int64_t> LoginMs;
};

// Every normal login made during the attack succeeded within 2 s.
void ExpectQuickLogins(const TAttackRun& ARun) {
  ASSERT_FALSE(ARun.LoginMs.empty());
  for (std::int64_t ms : ARun.LoginMs) {
    EXPECT_GE(ms, 0) << "a normal login failed";
    EXPECT_LE(ms, 2000);
  }
}

template <class TAttack>
TAttackRun RunAttack(hostile::TServerUnderTest& AServer, int AThreads, TAttack AAttack) {
  TAttackRun run;
  const std::int64_t before = AServer.RssKiB();
  std::atomic<bool> stop{false};
  std::vector<std::thread> attackers;
  for (int i = 0; i < AThreads; ++i) {
    attackers.emplace_back([&, i] {
      const std::string source = "127.0.0." + std::to_string(20 + i);
      while (!stop) AAttack(AServer.Port, source, stop);
    });
  }
  std::int64_t peak = before;
  const auto end = Clock::now() + 8s;
  auto nextLogin = Clock::now() + 2s;
  while (Clock::now() < end) {
    peak = std::max(peak, AServer.RssKiB());
    if (Clock::now() >= nextLogin) {
      run.LoginMs.push_back(NormalLoginMs(AServer.Port, "127.0.0.2"));
      nextLogin = Clock::now() + 1s;
    }
    std::this_thread::sleep_for(20ms);
  }
  stop = true;
  for (auto& attacker : attackers) attacker.join();
  run.PeakGrowthKiB = peak - before;
  std::int64_t slowest = 0;
  for (std::int64_t ms : run.LoginMs) slowest = std::max(slowest, ms);
  std::printf("%d attackers: server memory peak +%lld KiB, slowest normal login %lld ms of %zu\n",
              AThreads, static_cast<long long>(run.PeakGrowthKiB), static_cast<long long>(slowest),
              run.LoginMs.size());
  return run;
}

TEST(HostileAddressBook, InflatingFramesBeforeLoginKeepMemoryAndLoginsBounded) {
  REQUIRE_SERVER_PROGRAM();
  hostile::TServerUnderTest server;
  ASSERT_TRUE(server.Start(WriteUsers));
  ASSERT_GE(NormalLoginMs(server.Port, "127.0.0.2"), 0);
  // About 100 KB on the wire, 100 MiB inflated.
  const std::string bomb = peers::PeerInflatingFrame(100u << 20);
  std::atomic<int> sent{0};
  TAttackRun run = RunAttack(
      server, 4, [&](std::uint16_t APort, const std::string& ASource, std::atomic<bool>&) {
        TAddressBookClient attacker;
        if (!attacker.Connect(APort, "127.0.0.1", ASource)) return;
        if (attacker.SendRaw(bomb)) ++sent;
        attacker.WaitClosed(3000);
      });
  EXPECT_GT(sent.load(), 8);
  EXPECT_LE(run.PeakGrowthKiB, hostile::MemoryBoundKiB(64 * 1024)) << "KiB";
  ExpectQuickLogins(run);
  EXPECT_TRUE(server.Alive());
}

// The largest session-key request the server serves (a 4096-bit key with a 64-bit exponent, the
// key text filling the blocks), replayed on each connection as fast as it goes.
TEST(HostileAddressBook, ReplayedSessionKeyRequestsDoNotHoldUpALogin) {
  REQUIRE_SERVER_PROGRAM();
  hostile::TServerUnderTest server;
  ASSERT_TRUE(server.Start(WriteUsers));
  ASSERT_GE(NormalLoginMs(server.Port, "127.0.0.2"), 0);
  std::string modulus(512, '\x5A');
  modulus.back() = '\x81';
  std::string keyText = peers::PeerNumberToText(modulus) + "\r\n0100000000000001\r\n";
  keyText += std::string(24 * 117 - keyText.size() - 2, 'A') + "\r\n";
  std::atomic<int> replays{0};
  TAttackRun run = RunAttack(
      server, 2, [&](std::uint16_t APort, const std::string& ASource, std::atomic<bool>& AStop) {
        TAddressBookClient attacker;
        if (!attacker.Connect(APort, "127.0.0.1", ASource) || !attacker.AskServerKey()) return;
        peers::TPeerMessage request;
        request.Code = 20;
        request.Data = attacker.EncryptForServer(keyText);
        request.StringParam =
            peers::PeerBase64Encode(attacker.EncryptForServer(std::string(900, 'S')));
        while (!AStop && !attacker.Closed()) {
          if (!attacker.Send(request)) break;
          ++replays;
          attacker.Collect(5);
        }
      });
  EXPECT_GT(replays.load(), 10);
  ExpectQuickLogins(run);
  EXPECT_TRUE(server.Alive());
}

// Sixteen clients from one address that never log in are kept; the seventeenth is closed at its
// hello. Bytes held before the login are bounded: a client announcing a large frame is closed
// once it has sent more than 256 KiB of it.
TEST(HostileAddressBook, ClientsWithoutLoginAreBoundedPerAddress) {
  REQUIRE_SERVER_PROGRAM();
  hostile::TServerUnderTest server;
  ASSERT_TRUE(server.Start(WriteUsers));
  std::vector<std::unique_ptr<TAddressBookClient>> held;
  for (int i = 0; i < 16; ++i) {
    held.push_back(std::make_unique<TAddressBookClient>());
    ASSERT_TRUE(held.back()->Connect(server.Port, "127.0.0.1", "127.0.0.30")) << i;
  }
  TAddressBookClient extra;
  EXPECT_FALSE(extra.Connect(server.Port, "127.0.0.1", "127.0.0.30"));
  for (auto& client : held) EXPECT_FALSE(client->WaitClosed(50));
  EXPECT_GE(NormalLoginMs(server.Port, "127.0.0.31"), 0);

  TAddressBookClient hoarder;
  ASSERT_TRUE(hoarder.Connect(server.Port, "127.0.0.1", "127.0.0.32"));
  std::string header(8, '\0');
  header[4] = '\x04';  // a frame of 64 MiB announced
  ASSERT_TRUE(hoarder.SendRaw(header));
  const std::string chunk(64 * 1024, 'x');
  int sentChunks = 0;
  while (sentChunks < 1024 && hoarder.SendRaw(chunk)) ++sentChunks;
  EXPECT_TRUE(hoarder.WaitClosed(3000));
  EXPECT_LT(sentChunks, 1024) << "64 MiB sent before the login without being closed";
  EXPECT_TRUE(server.Alive());
}

}  // namespace
}  // namespace tarvox
