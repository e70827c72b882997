#include "ClusterSupport.h"

#include <fstream>
#include <random>

#include "LoadLinks.h"
#include "TestSupport.h"

namespace tarvox::e2e {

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

void TClusterNodes::WriteSettings(const std::string& ADirectoryLines, unsigned AExpirySeconds) {
  for (int i = 0; i < 3; ++i) {
    auto& node = Nodes[i];
    std::filesystem::create_directories(node.Home() / "settings");
    std::ofstream(node.Home() / "settings" / "cluster")
        << ADirectoryLines << "node_name = node" << i + 1 << "\n"
        << "node_address = 127.0.0.1:" << node.RelayPort() << "\n"
        << "link_secret = " << kClusterSecret << "\n"
        << "directory_expiry = " << AExpirySeconds << "\n"
        << "book_node = node1\n";
  }
}

void TClusterNodes::StartNodes() {
  for (auto& node : Nodes) ASSERT_TRUE(node.Start()) << node.Stderr();
}

std::unique_ptr<peers::THostPeer> TClusterNodes::HostOn(int AN, const std::string& AId,
                                                        const std::string& AFingerprint) {
  auto host =
      std::make_unique<peers::THostPeer>("127.0.0.1", Node(AN).RelayPort(), AId, "", AFingerprint);
  EXPECT_TRUE(host->Register());
  EXPECT_TRUE(peers::LoadWaitOnline(Node(AN).RelayPort(), {AId}, 15000));
  return host;
}

std::optional<bool> TClusterNodes::StatusAt(int AN, const std::string& AId) {
  peers::TLoadMessageChannel channel;
  if (!channel.Open(Node(AN).RelayPort(), "127.0.0.1", "100000001", 5000)) return std::nullopt;
  auto reply = channel.Query({AId}, 5000);
  if (!reply) return std::nullopt;
  return !reply->Online.empty();
}

std::string TClusterNodes::Pair(peers::THostPeer& AHost, int AN, const TPairing& APairing) {
  peers::TPeerSocket request;
  if (!request.Connect("127.0.0.1", Node(AN).RelayPort(), APairing.Source))
    return "the viewer could not connect";
  if (!request.SendAll(peers::BuildHello({2, "222333444"}, 0, APairing.HostId, APairing.PinHash)))
    return "the viewer's hello was not sent";
  peers::TPeerSocket data;
  if (APairing.DataNode == 0) {
    if (!AHost.AnswerConnectRequest(data, APairing.WaitMs))
      return "the host got no connect request";
  } else {
    peers::relay_wire::TPeerMessage message;
    do {
      if (!AHost.WaitIdleMessage(message, APairing.WaitMs))
        return "the host got no connect request";
    } while (message.Code != 5);
    if (!data.Connect("127.0.0.1", Node(APairing.DataNode).RelayPort()))
      return "the data channel could not connect";
    peers::TPeerVersion version{1, APairing.HostId};
    version.SystemHash = APairing.Fingerprint;
    if (!data.SendAll(peers::BuildHello(version, 0, "", APairing.PinHash)) ||
        !peers::ReadControlMessage(data, message) || message.Code != 1u) {
      return "the data channel was not accepted";
    }
  }
  std::string hostAddress;
  if (!peers::TViewerPeer("127.0.0.1", 0).ReadAccepted(request, hostAddress, APairing.WaitMs))
    return "the viewer was not paired";
  const std::string toHost = RandomBytes(APairing.Bytes, AN);
  const std::string toViewer = RandomBytes(APairing.Bytes, AN + 10);
  bool sent = false;
  TTestThread sender([&] { sent = request.SendAll(toHost); }, [&] { request.Shutdown(); });
  std::string failed;
  std::string got;
  if (!data.SendAll(toViewer)) {
    failed = "the host's bytes were not sent";
  } else if (!data.RecvExact(toHost.size(), got, 10000) || got != toHost) {
    failed = "bytes to the host changed on the way";
  } else if (!request.RecvExact(toViewer.size(), got, 10000) || got != toViewer) {
    failed = "bytes to the viewer changed on the way";
  }
  // A sender stuck on a relay that moves nothing: its socket shut down, it returns.
  if (!failed.empty()) request.Shutdown();
  sender.Join();
  if (failed.empty() && !sent) failed = "the viewer's bytes were not sent";
  return failed;
}

void TClusterNodes::PairAndRelay(peers::THostPeer& AHost, int AN, const std::string& ASource,
                                 const std::string& APinHash, int ADataNode) {
  TPairing pairing;
  pairing.Source = ASource;
  pairing.PinHash = APinHash;
  pairing.DataNode = ADataNode;
  const std::string failed = Pair(AHost, AN, pairing);
  ASSERT_EQ(failed, "") << Diagnostics();
}

std::string TClusterNodes::Diagnostics() {
  std::string text;
  for (int i = 0; i < 3; ++i) {
    text += "--- node " + std::to_string(i + 1) + ":\n" + Nodes[i].EventLog() + Nodes[i].Stderr() +
            "statistics:\n" + ReadTree(Nodes[i].Home() / "stat");
  }
  return text;
}

}  // namespace tarvox::e2e
