// Three server processes and one redis-server act as one server: hosts are found and reached
// from every node, the holding node's rules apply to linked viewers, and the faults of a node or
// of Redis stay contained.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "AddressBookClient.h"
#include "ConsoleClient.h"
#include "LoadLinks.h"
#include "OperationsSupport.h"
#include "RedisServer.h"
#include "RelayPeers.h"
#include "ServerProcess.h"
#include "uHashAndBase64.h"
#include "uNodeLinkSignature.h"
#include "uRedisInternetIdDirectory.h"

namespace tarvox::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSecret = "cluster-link-secret-for-tests";
constexpr const char* kHostId = "123456789";
constexpr const char* kFingerprint = "HOST-MACHINE-1";
constexpr unsigned kExpirySeconds = 3;

std::string ReadTree(const std::filesystem::path& AFolder) {
  std::string all;
  std::error_code error;
  if (!std::filesystem::exists(AFolder, error)) return all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(AFolder, error)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

std::size_t Count(const std::string& AText, const std::string& APart) {
  std::size_t n = 0;
  for (auto at = AText.find(APart); at != std::string::npos; at = AText.find(APart, at + 1)) ++n;
  return n;
}

std::string RandomBytes(std::size_t ASize, unsigned ASeed) {
  std::mt19937 random(ASeed);
  std::string bytes(ASize, '\0');
  for (auto& c : bytes) c = static_cast<char>(random());
  return bytes;
}

class ClusterE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Redis.Start()) << "redis-server could not be started";
    for (int i = 0; i < 3; ++i) {
      auto& node = Nodes[i];
      std::filesystem::create_directories(node.Home() / "settings");
      std::ofstream(node.Home() / "settings" / "cluster")
          << "redis = " << Redis.Address() << "\n"
          << "node_name = node" << i + 1 << "\n"
          << "node_address = 127.0.0.1:" << node.RelayPort() << "\n"
          << "link_secret = " << kSecret << "\n"
          << "directory_expiry = " << kExpirySeconds << "\n"
          << "book_node = node1\n";
    }
  }
  void StartNodes() {
    for (auto& node : Nodes) ASSERT_TRUE(node.Start()) << node.Stderr();
  }
  TServerProcess& Node(int AN) { return Nodes[AN - 1]; }
  // A registered host on node AN, online there.
  std::unique_ptr<peers::THostPeer> HostOn(int AN) {
    auto host = std::make_unique<peers::THostPeer>("127.0.0.1", Node(AN).RelayPort(), kHostId, "",
                                                   kFingerprint);
    EXPECT_TRUE(host->Register());
    EXPECT_TRUE(peers::LoadWaitOnline(Node(AN).RelayPort(), {kHostId}, 15000));
    return host;
  }
  // What a status query at node AN says of the host; std::nullopt without an answer.
  std::optional<bool> StatusAt(int AN) {
    peers::TLoadMessageChannel channel;
    if (!channel.Open(Node(AN).RelayPort(), "127.0.0.1", "100000001", 5000)) return std::nullopt;
    auto reply = channel.Query({kHostId}, 5000);
    if (!reply) return std::nullopt;
    return !reply->Online.empty();
  }
  bool InDirectory() {
    return Redis.Cli("EXISTS " + TRedisInternetIdDirectory::KeyOf(kHostId)) == "1";
  }

  // A viewer from ASource at node AN paired with AHost in ARequest, the host's data channel in
  // AData. The host opens it at its own node, or at node ADataNode when given.
  void PairAt(peers::THostPeer& AHost, int AN, const std::string& ASource,
              peers::TPeerSocket& ARequest, peers::TPeerSocket& AData,
              const std::string& APinHash = "", int ADataNode = 0) {
    ASSERT_TRUE(ARequest.Connect("127.0.0.1", Node(AN).RelayPort(), ASource));
    ASSERT_TRUE(ARequest.SendAll(peers::BuildHello({2, "222333444"}, 0, kHostId, APinHash)));
    if (ADataNode == 0) {
      ASSERT_TRUE(AHost.AnswerConnectRequest(AData, 15000)) << Diagnostics();
    } else {
      peers::relay_wire::TPeerMessage message;
      do {
        ASSERT_TRUE(AHost.WaitIdleMessage(message, 15000)) << Diagnostics();
      } while (message.Code != 5);
      ASSERT_TRUE(AData.Connect("127.0.0.1", Node(ADataNode).RelayPort()));
      peers::TPeerVersion version{1, kHostId};
      version.SystemHash = kFingerprint;
      ASSERT_TRUE(AData.SendAll(peers::BuildHello(version, 0, "", APinHash)));
      ASSERT_TRUE(peers::ReadControlMessage(AData, message));
      ASSERT_EQ(message.Code, 1u);
    }
    std::string hostAddress;
    ASSERT_TRUE(peers::TViewerPeer("127.0.0.1", 0).ReadAccepted(ARequest, hostAddress));
  }

  // PairAt, then bytes both ways at once arrive intact.
  void PairAndRelay(peers::THostPeer& AHost, int AN, const std::string& ASource,
                    const std::string& APinHash = "", int ADataNode = 0) {
    peers::TPeerSocket request;
    peers::TPeerSocket data;
    ASSERT_NO_FATAL_FAILURE(PairAt(AHost, AN, ASource, request, data, APinHash, ADataNode));
    EXPECT_EQ(ExchangeBothWays(request, data, 300000, static_cast<unsigned>(AN)), "")
        << Diagnostics();
  }

  std::string Diagnostics() {
    std::string text;
    for (int i = 0; i < 3; ++i) {
      text += "--- node " + std::to_string(i + 1) + ":\n" + Nodes[i].EventLog() +
              Nodes[i].Stderr() + "statistics:\n" + ReadTree(Nodes[i].Home() / "stat");
    }
    return text;
  }

  peers::TRedisServer Redis;
  TServerProcess Nodes[3];
};

TEST_F(ClusterE2e, HostOnOneNodeIsReachedFromTheOthersWithBytesIntact) {
  StartNodes();
  auto host = HostOn(1);
  EXPECT_TRUE(InDirectory());
  // Status queries at the other nodes list it online.
  EXPECT_TRUE(peers::LoadWaitOnline(Node(3).RelayPort(), {kHostId}, 10000));
  PairAndRelay(*host, 2, "127.0.0.2");
  PairAndRelay(*host, 3, "127.0.0.3");
  // A viewer at the host's own node is served there as before.
  PairAndRelay(*host, 1, "127.0.0.4");
}

// Both directions congested at once, across a node link: both sides send 1 MiB before they read,
// with random pauses, round after round; every byte arrives, in order.
TEST_F(ClusterE2e, BothSidesWritingBeforeTheyReadAcrossALinkGetEveryByteInOrder) {
  StartNodes();
  auto host = HostOn(1);
  for (unsigned round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    peers::TPeerSocket request;
    peers::TPeerSocket data;
    ASSERT_NO_FATAL_FAILURE(PairAt(*host, 2, "127.0.0.2", request, data));
    ASSERT_EQ(ExchangeBothWays(request, data, 1 << 20, 100 + round), "") << Diagnostics();
  }
}

// A viewer across a link that reads slower than its host sends (the link holds the host back)
// still gets every byte, the last ones sent just before the host went included.
TEST_F(ClusterE2e, ASlowViewerAcrossALinkGetsEveryByteUpToTheHostsClose) {
  StartNodes();
  auto host = HostOn(1);
  peers::TPeerSocket request;
  request.SetReceiveBuffer(4096);
  ASSERT_TRUE(request.Connect("127.0.0.1", Node(2).RelayPort(), "127.0.0.2"));
  ASSERT_TRUE(request.SendAll(peers::BuildHello({2, "222333444"}, 0, kHostId)));
  peers::TPeerSocket data;
  ASSERT_TRUE(host->AnswerConnectRequest(data, 15000)) << Diagnostics();
  std::string hostAddress;
  ASSERT_TRUE(peers::TViewerPeer("127.0.0.1", 0).ReadAccepted(request, hostAddress));
  const std::string last = RandomBytes(4 << 20, 7);
  TTestThread sender(
      [&] {
        EXPECT_TRUE(data.SendAll(last));
        data.Close();
      },
      [&] { data.Shutdown(); });
  std::this_thread::sleep_for(1s);  // the viewer reads nothing meanwhile
  std::string got;
  EXPECT_TRUE(request.RecvExact(last.size(), got, 20000)) << got.size() << " bytes arrived";
  EXPECT_TRUE(got == last);
  sender.Join();
}

// Processes that share one port (SO_REUSEPORT) see a host's channels land on any of them.
TEST_F(ClusterE2e, AHostsDataChannelAtAnotherNodeIsLinkedToItsIdleChannel) {
  StartNodes();
  auto host = HostOn(1);
  PairAndRelay(*host, 3, "127.0.0.3", "", 2);
}

TEST_F(ClusterE2e, AddressBookClientsAtAnyNodeAreServedByTheBookNode) {
  StartNodes();
  auto publicKey = [&](int AN) {
    return TMyServiceSettings(true, Node(AN).Store()).ConfigSettings.ServerPublicKey;
  };
  ASSERT_TRUE(PollServerUntil([&] { return !publicKey(1).empty() && !publicKey(2).empty(); }, 60s));
  ASSERT_NE(publicKey(1), publicKey(2));
  peers::TAddressBookClient client;
  ASSERT_TRUE(client.Connect(Node(2).RelayPort()));
  ASSERT_TRUE(client.KeyExchange());
  EXPECT_EQ(client.ServerPublicKeyText(), publicKey(1))
      << "node 2 answered the address-book client";
}

TEST_F(ClusterE2e, TheHoldingNodesRulesApplyWithTheViewersRealAddress) {
  const std::string pin = "4711";
  std::string hash = TMyHashUtils::SHA512(pin);
  for (char& c : hash) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Node(1).EditSettings([&](TMyServiceSettings& S) {
    S.ConfigSettings.UsePin = true;
    S.ConfigSettings.Pin = pin;
    S.ConfigSettings.PinForViewer = true;
  });
  StartNodes();
  peers::THostPeer host("127.0.0.1", Node(1).RelayPort(), kHostId, "", kFingerprint);
  ASSERT_TRUE(host.Register(hash));
  ASSERT_TRUE(peers::LoadWaitOnline(Node(1).RelayPort(), {kHostId}, 15000));

  // Node 2 asks for no PIN; node 1 does, and refuses a wrong one.
  peers::TPeerSocket wrong;
  ASSERT_TRUE(wrong.Connect("127.0.0.1", Node(2).RelayPort(), "127.0.0.8"));
  ASSERT_TRUE(wrong.SendAll(peers::BuildHello({2, "222333444"}, 0, kHostId, "0BAD")));
  EXPECT_TRUE(wrong.WaitClosed(5000));

  PairAndRelay(host, 2, "127.0.0.7", hash);
  // Node 1 recorded the viewer by its own address, not by node 2's.
  EXPECT_TRUE(PollServerUntil(
      [&] { return ReadTree(Node(1).Home() / "stat").find("127.0.0.7") != std::string::npos; },
      10s))
      << ReadTree(Node(1).Home() / "stat");
  // The wrong PIN was node 1's refusal: node 2 wrote nothing of its own about that viewer.
  EXPECT_EQ(ReadTree(Node(2).Home() / "stat").find("127.0.0.8"), std::string::npos);
}

TEST_F(ClusterE2e, EachNodeTellsItsConsolesItsOwnName) {
  StartNodes();
  for (int n : {1, 3}) {
    peers::TConsoleClient console;
    ASSERT_TRUE(
        PollServerUntil([&] { return console.ConnectLocal(Node(n).LocalSocket().string()); }, 5s));
    ASSERT_TRUE(console.Send(20));
    auto reply = console.WaitFor(20);
    ASSERT_TRUE(reply.has_value()) << Diagnostics();
    auto message = peers::ParsePeerMessage(*reply);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->StringParam, "node" + std::to_string(n));
  }
}

TEST_F(ClusterE2e, ALinkHeaderNotSignedByTheClusterIsRefused) {
  StartNodes();
  auto host = HostOn(1);
  auto linkWith = [&](const char* ASecret) {
    TProxyHeader header;
    header.SourceAddress = "203.0.113.5";
    header.SourcePort = 50000;
    header.DestinationAddress = "127.0.0.1";
    header.DestinationPort = Node(1).RelayPort();
    SignLinkHeader(header, ASecret,
                   std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count());
    return BuildProxyHeaderV2(header) + peers::BuildHello({2, "222333444"}, 0, kHostId);
  };
  peers::TPeerSocket forged;
  ASSERT_TRUE(forged.Connect("127.0.0.1", Node(1).RelayPort()));
  ASSERT_TRUE(forged.SendAll(linkWith("a-secret-of-somebody-else")));
  EXPECT_TRUE(forged.WaitClosed(5000));

  // The same with the cluster's secret is a viewer from 203.0.113.5 that reaches the host.
  const std::string signedBytes = linkWith(kSecret);
  peers::TPeerSocket signedLink;
  ASSERT_TRUE(signedLink.Connect("127.0.0.1", Node(1).RelayPort()));
  ASSERT_TRUE(signedLink.SendAll(signedBytes));
  peers::TPeerSocket data;
  EXPECT_TRUE(host->AnswerConnectRequest(data, 15000));

  // The same bytes again, as someone who read them off the wire would send them: closed.
  peers::TPeerSocket replayed;
  ASSERT_TRUE(replayed.Connect("127.0.0.1", Node(1).RelayPort()));
  ASSERT_TRUE(replayed.SendAll(signedBytes));
  EXPECT_TRUE(replayed.WaitClosed(5000));
}

TEST_F(ClusterE2e, SLOW_ADeadNodesHostsLeaveTheDirectoryWithinTheExpiry) {
  StartNodes();
  auto host = HostOn(1);
  ASSERT_TRUE(InDirectory());
  // Renewals keep it past the expiry while node 1 lives.
  std::this_thread::sleep_for(std::chrono::seconds(kExpirySeconds + 1));
  ASSERT_TRUE(InDirectory());
  Node(1).Kill();
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(PollServerUntil([&] { return !InDirectory(); }, 10s));
  EXPECT_LE(std::chrono::steady_clock::now() - killed, std::chrono::seconds(kExpirySeconds + 1));
  // The other nodes' status answers follow.
  EXPECT_TRUE(PollServerUntil([&] { return StatusAt(3) == false; }, 10s));
  // Wherever the host reconnects, it registers there.
  auto moved = HostOn(3);
  EXPECT_TRUE(InDirectory());
  PairAndRelay(*moved, 2, "127.0.0.5");
}

TEST_F(ClusterE2e, SLOW_WithoutRedisNodesServeTheirOwnHostsAndRegisterThemOnRecovery) {
  StartNodes();
  auto host = HostOn(1);
  Redis.Stop();
  PairAndRelay(*host, 1, "127.0.0.6");
  ASSERT_TRUE(PollServerUntil(
      [&] { return Node(1).EventLog().find("is unreachable") != std::string::npos; }, 10s));

  ASSERT_TRUE(Redis.Start());  // comes back empty
  ASSERT_TRUE(PollServerUntil([&] { return InDirectory(); }, 10s));
  ASSERT_TRUE(PollServerUntil(
      [&] { return Node(1).EventLog().find("is reachable again") != std::string::npos; }, 10s));
  // Node 2 finds the host as soon as a viewer asks for it, whether or not it noticed the return
  // by itself yet; its status answers follow on their own rhythm.
  PairAndRelay(*host, 2, "127.0.0.9");
  EXPECT_TRUE(PollServerUntil([&] { return StatusAt(2) == true; }, 10s));
  const std::string log = Node(1).EventLog();
  EXPECT_EQ(Count(log, "is unreachable"), 1u) << log;
  EXPECT_EQ(Count(log, "is reachable again"), 1u) << log;
}

}  // namespace
}  // namespace tarvox::e2e
