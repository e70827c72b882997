// A node's Redis connection through the sentinels, on real redis-server and sentinel processes:
// it finds the primary, follows a failover and writes its hosts there; bad sentinel input leaves
// it running alone with one log line.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "DirectoryAsHello.h"
#include "LoadNet.h"
#include "LoadProcess.h"
#include "RedisServer.h"
#include "TestSupport.h"
#include "uLogCore.h"
#include "uRedisInternetIdDirectory.h"
#include "uRedisSentinels.h"

namespace tarvox {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHostId = "123456789";

std::size_t Count(const std::string& AText, const std::string& APart) {
  std::size_t n = 0;
  for (auto at = AText.find(APart); at != std::string::npos; at = AText.find(APart, at + 1)) ++n;
  return n;
}

// The event log, switched on into a folder of its own for the test's life.
class TCapturedLog {
 public:
  TCapturedLog() {
    TMyLogCore::InitLogCore(FFolder.Path());
    TMyLogCore::SetEnabled(true);
  }
  ~TCapturedLog() {
    TMyLogCore::SetEnabled(false);
    TMyLogCore::InitLogCore({});
  }
  std::string Text() const {
    std::string all;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(FFolder.Path(), error)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      all.append(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }

 private:
  TTempFolder FFolder{"tarvox-log"};
};

// A node's connection and directory on the primary that the sentinels ASentinels name.
struct TSentinelNode {
  TSentinelNode(std::vector<TNetAddress> ASentinels, const std::string& AMasterName)
      : Sentinels(std::make_shared<TRedisSentinels>(std::move(ASentinels), AMasterName, "")) {
    TRedisTarget target;
    target.Locate = [sentinels = Sentinels] { return sentinels->Primary(); };
    target.Description = Sentinels->Description();
    target.MustBePrimary = true;
    Redis = std::make_shared<TRedisConnection>(std::move(target), "");
    Directory = std::make_shared<TRedisInternetIdDirectory>(
        std::make_shared<TLocalInternetIdDirectory>(), Redis, "one", "127.0.0.1:5656", 60000);
    // Weak: the directory holds the connection.
    Redis->OnConnected = [directory = std::weak_ptr(Directory)] {
      if (auto live = directory.lock()) live->RenewAll();
    };
    Redis->Start();
    Sentinels->Watch([redis = Redis] { redis->Relocate(); });
  }
  ~TSentinelNode() {
    Sentinels->Stop();
    Redis->Stop();
  }
  std::shared_ptr<TRedisSentinels> Sentinels;
  std::shared_ptr<TRedisConnection> Redis;
  std::shared_ptr<TRedisInternetIdDirectory> Directory;
};

std::vector<TNetAddress> Addresses(const std::vector<std::uint16_t>& APorts) {
  std::vector<TNetAddress> addresses;
  for (auto port : APorts) addresses.push_back({"127.0.0.1", port});
  return addresses;
}

// Answers every connection with the same bytes, whatever it is asked.
class TGarbageServer {
 public:
  explicit TGarbageServer(std::string AAnswer) : FAnswer(std::move(AAnswer)) {
    FListener = peers::LoadListen(FPort);
    FThread = std::jthread([this](std::stop_token AStop) {
      while (!AStop.stop_requested()) {
        const int client = ::accept(FListener, nullptr, nullptr);
        if (client < 0) return;
        char request[512];
        if (::recv(client, request, sizeof(request), 0) > 0) {
          (void)!::send(client, FAnswer.data(), FAnswer.size(), MSG_NOSIGNAL);
        }
        ::close(client);
      }
    });
  }
  ~TGarbageServer() {
    FThread.request_stop();
    ::shutdown(FListener, SHUT_RDWR);
    FThread.join();
    ::close(FListener);
  }
  std::uint16_t Port() const { return FPort; }

 private:
  const std::string FAnswer;
  std::uint16_t FPort = 0;
  int FListener = -1;
  std::jthread FThread;
};

// Real time: the sentinels take a few seconds to agree on a failover.
TEST(RedisSentinels, SLOW_FollowsAFailoverAndWritesItsHostsToTheNewPrimary) {
  TCapturedLog log;
  peers::TRedisSentinelSet set;
  ASSERT_TRUE(set.Start()) << "redis-server with sentinels could not be started";
  TSentinelNode node(Addresses(set.SentinelPorts()), peers::TRedisSentinelSet::kMasterName);
  ASSERT_TRUE(WaitUntil([&] { return node.Redis->Connected(); }));
  auto holder = std::make_shared<TMyIOCPClient>();
  ASSERT_TRUE(ClaimAsAHello(*node.Directory, kHostId, "OWNER", holder).Granted);
  const std::string key = TRedisInternetIdDirectory::KeyOf(kHostId);
  ASSERT_TRUE(WaitUntil([&] { return set.Replica().Cli("EXISTS " + key) == "1"; }));
  // The replica misses the last write, as asynchronous replication may: only this node's
  // write-back to the new primary brings it back.
  set.Replica().Cli("CONFIG SET replica-read-only no");
  ASSERT_EQ(set.Replica().Cli("DEL " + key), "1");

  set.SentinelCli(0, std::string("SENTINEL FAILOVER ") + peers::TRedisSentinelSet::kMasterName);
  ASSERT_TRUE(WaitUntil([&] { return set.NamedPrimaryPort() == set.Replica().Port(); }, 30s))
      << "the sentinels did not promote the replica";
  EXPECT_TRUE(WaitUntil([&] { return set.Replica().Cli("EXISTS " + key) == "1"; })) << log.Text();
  EXPECT_EQ(node.Redis->Failovers(), 1u);
  const auto entry = LookupAsAHello(*node.Directory, kHostId);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Fingerprint, "OWNER");
  // Writes go to the new primary: a release removes the entry there.
  node.Directory->Release(kHostId, *holder);
  EXPECT_TRUE(WaitUntil([&] { return set.Replica().Cli("EXISTS " + key) == "0"; }));
  const std::string text = log.Text();
  EXPECT_EQ(Count(text, "Redis failover: the primary moved from 127.0.0.1:" +
                            std::to_string(set.Primary().Port()) +
                            " to 127.0.0.1:" + std::to_string(set.Replica().Port())),
            1u)
      << text;
}

// Real time: each case is given a few of the connection's one-second retries.
TEST(RedisSentinels, SLOW_BadSentinelInputIsLoggedOnceAndTheNodeRunsAlone) {
  TCapturedLog log;
  // A sentinel that watches no primary at all.
  TTempFolder folder{"tarvox-sentinel"};
  std::uint16_t barePort = peers::LoadFreePort();
  std::ofstream(folder / "sentinel.conf") << "port " << barePort << "\nbind 127.0.0.1\n";
  peers::TLoadChild bare;
  ASSERT_TRUE(bare.Start({peers::LoadFindProgram("redis-server").string(),
                          (folder / "sentinel.conf").string(), "--sentinel", "--logfile",
                          (folder / "sentinel.log").string()}));
  ASSERT_TRUE(peers::LoadWaitPort(barePort, 10000));
  TGarbageServer notRedis("HTTP/1.0 400 Bad Request\r\n\r\n");
  TGarbageServer wrongShape("*2\r\n$9\r\n127.0.0.1\r\n$4\r\nport\r\n");
  const std::uint16_t nobody[] = {peers::LoadFreePort(), peers::LoadFreePort()};
  const auto at = [](std::uint16_t APort) { return "127.0.0.1:" + std::to_string(APort); };

  struct TCase {
    std::vector<std::uint16_t> Sentinels;
    std::string MasterName;
    std::string Logged;
  } cases[] = {
      {{nobody[0], nobody[1]},
       "tarvox",
       "no sentinel answers (" + at(nobody[0]) + ", " + at(nobody[1]) + ")"},
      {{barePort}, "unknown-name", "do not know a primary named unknown-name"},
      {{notRedis.Port()}, "tarvox", "sentinel " + at(notRedis.Port()) + " answered with no"},
      {{wrongShape.Port()}, "tarvox", "sentinel " + at(wrongShape.Port()) + " answered with no"},
  };
  std::vector<std::unique_ptr<TSentinelNode>> nodes;
  for (const auto& c : cases) {
    nodes.push_back(std::make_unique<TSentinelNode>(Addresses(c.Sentinels), c.MasterName));
    auto& node = *nodes.back();
    // Alone: its own binding holds at once, and a look-up gives up within its bound.
    const auto started = std::chrono::steady_clock::now();
    auto holder = std::make_shared<TMyIOCPClient>();
    EXPECT_TRUE(ClaimAsAHello(*node.Directory, kHostId, "OWNER", holder).Granted) << c.Logged;
    EXPECT_FALSE(ClaimAsAHello(*node.Directory, kHostId, "THIEF", holder).Granted) << c.Logged;
    EXPECT_FALSE(LookupAsAHello(*node.Directory, kHostId)) << c.Logged;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms) << c.Logged;
  }
  std::this_thread::sleep_for(3s);  // a few attempts each
  const std::string text = log.Text();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_FALSE(nodes[i]->Redis->Connected()) << cases[i].Logged;
    EXPECT_EQ(Count(text, cases[i].Logged), 1u) << cases[i].Logged << "\n" << text;
  }
  const auto stopping = std::chrono::steady_clock::now();
  nodes.clear();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 3s);
  bare.Stop();
}

}  // namespace
}  // namespace tarvox
