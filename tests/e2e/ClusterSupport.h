#pragma once
// Three server processes acting as one cluster, for the cluster's end-to-end tests: their
// settings, hosts registered at a node, viewers paired across nodes, and what to show when a test
// fails.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "LoadLinks.h"  // before RelayPeers.h, whose peer message would hide the console's
#include "RelayPeers.h"
#include "ServerProcess.h"

namespace tarvox::e2e {

inline constexpr const char* kClusterSecret = "cluster-link-secret-for-tests";
inline constexpr const char* kHostId = "123456789";
inline constexpr const char* kFingerprint = "HOST-MACHINE-1";

std::size_t Count(const std::string& AText, const std::string& APart);
std::string RandomBytes(std::size_t ASize, unsigned ASeed);

class TClusterNodes : public ::testing::Test {
 protected:
  // Each node's settings/cluster: ADirectoryLines name the shared directory ("redis = ..." or the
  // sentinels), node AN is "node<AN>" on its own relay port, the books live on node 1.
  void WriteSettings(const std::string& ADirectoryLines, unsigned AExpirySeconds);
  void StartNodes();
  TServerProcess& Node(int AN) { return Nodes[AN - 1]; }
  // A registered host on node AN, online there.
  std::unique_ptr<peers::THostPeer> HostOn(int AN, const std::string& AId = kHostId,
                                           const std::string& AFingerprint = kFingerprint);
  // What a status query at node AN says of AId; std::nullopt without an answer.
  std::optional<bool> StatusAt(int AN, const std::string& AId = kHostId);

  struct TPairing {
    std::string Source = "127.0.0.2";  // the viewer's address
    std::string PinHash;
    int DataNode = 0;  // where the host opens its data channel (0: its own node)
    std::string HostId = kHostId;
    std::string Fingerprint = kFingerprint;
    std::size_t Bytes = 300000;  // each way
    int WaitMs = 15000;          // for each step
  };
  // A viewer at node AN paired with AHost: the viewer's channel in ARequest, the host's data
  // channel in AData. Empty when paired, else the step that failed.
  std::string PairAt(peers::THostPeer& AHost, int AN, const TPairing& APairing,
                     peers::TPeerSocket& ARequest, peers::TPeerSocket& AData);
  // PairAt, then APairing.Bytes each way, one way after the other, all arrive.
  std::string Pair(peers::THostPeer& AHost, int AN, const TPairing& APairing);
  // PairAt, then 300000 bytes both ways at once, with pauses, arrive intact.
  void PairAndRelay(peers::THostPeer& AHost, int AN, const std::string& ASource,
                    const std::string& APinHash = "", int ADataNode = 0);

  std::string Diagnostics();

  TServerProcess Nodes[3];
};

}  // namespace tarvox::e2e
