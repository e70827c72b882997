#include "ClusterSupport.h"

#include <fstream>
#include <random>

#include "OperationsSupport.h"

namespace tarvox::e2e {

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

std::string TClusterNodes::PairAt(peers::THostPeer& AHost, int AN, const TPairing& APairing,
                                  peers::TPeerSocket& ARequest, peers::TPeerSocket& AData) {
  if (!ARequest.Connect("127.0.0.1", Node(AN).RelayPort(), APairing.Source))
    return "the viewer could not connect";
  if (!ARequest.SendAll(peers::BuildHello({2, "222333444"}, 0, APairing.HostId, APairing.PinHash)))
    return "the viewer's hello was not sent";
  if (APairing.DataNode == 0) {
    if (!AHost.AnswerConnectRequest(AData, APairing.WaitMs))
      return "the host got no connect request";
  } else {
    peers::TPeerMessage message;
    do {
      if (!AHost.WaitIdleMessage(message, APairing.WaitMs))
        return "the host got no connect request";
    } while (message.Code != 5);
    if (!AData.Connect("127.0.0.1", Node(APairing.DataNode).RelayPort()))
      return "the data channel could not connect";
    peers::TPeerVersion version{1, APairing.HostId};
    version.SystemHash = APairing.Fingerprint;
    if (!AData.SendAll(peers::BuildHello(version, 0, "", APairing.PinHash)) ||
        !peers::ReadControlMessage(AData, message) || message.Code != 1u) {
      return "the data channel was not accepted";
    }
  }
  std::string hostAddress;
  if (!peers::TViewerPeer("127.0.0.1", 0).ReadAccepted(ARequest, hostAddress, APairing.WaitMs))
    return "the viewer was not paired";
  return "";
}

std::string TClusterNodes::Pair(peers::THostPeer& AHost, int AN, const TPairing& APairing) {
  peers::TPeerSocket request;
  peers::TPeerSocket data;
  std::string failed = PairAt(AHost, AN, APairing, request, data);
  if (failed.empty() && !MoveBytes(request, data, APairing.Bytes))
    failed = "bytes to the host did not arrive";
  if (failed.empty() && !MoveBytes(data, request, APairing.Bytes))
    failed = "bytes to the viewer did not arrive";
  return failed;
}

void TClusterNodes::PairAndRelay(peers::THostPeer& AHost, int AN, const std::string& ASource,
                                 const std::string& APinHash, int ADataNode) {
  peers::TPeerSocket request;
  peers::TPeerSocket data;
  TPairing pairing;
  pairing.Source = ASource;
  pairing.PinHash = APinHash;
  pairing.DataNode = ADataNode;
  ASSERT_EQ(PairAt(AHost, AN, pairing, request, data), "") << Diagnostics();
  EXPECT_EQ(ExchangeBothWays(request, data, 300000, static_cast<unsigned>(AN)), "")
      << Diagnostics();
}

std::string TClusterNodes::Diagnostics() {
  std::string text;
  for (int i = 0; i < 3; ++i) {
    text += "--- node " + std::to_string(i + 1) + ":\n" + Nodes[i].EventLog() + Nodes[i].Stderr() +
            "statistics:\n" + FolderText(Nodes[i].Home() / "stat");
  }
  return text;
}

}  // namespace tarvox::e2e
