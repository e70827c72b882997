#pragma once
// An in-process relay on an ephemeral loopback port, for the relay's tests.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RelayPeers.h"
#include "TestSupport.h"
#include "uBoundedTaskPool.h"
#include "uIocpSocketManager.h"
#include "uIocpTcpServer.h"
#include "uOpenFilesLimit.h"
#include "uQXSProtocol.h"
#include "uServThread.h"
#include "uTickSource.h"

namespace tarvox::testing {

class TRelayHarness {
 public:
  // AOtherNodesOnlineIds: the IDs a cluster's other nodes hold, as the cluster node supplies them.
  explicit TRelayHarness(bool AStartThreads = true,
                         const std::function<void(const std::filesystem::path&)>& APrepareHome = {},
                         bool ASplice = true,
                         std::function<std::vector<std::string>()> AOtherNodesOnlineIds = {})
      : Home(HomeFolder.Path()) {
    RaiseOpenFilesLimit();
    CurrentVersion().Kind = kKindRelayServer;
    if (APrepareHome) APrepareHome(Home);
    Kit = std::make_unique<TSimpleIocpTcpServer>(4);
    TMySocketManagerOptions options;
    options.StartThreads = AStartThreads;
    options.Home = Home;
    options.RunStatWriterThread = false;
    options.Splice = ASplice;
    options.OtherNodesOnlineIds = std::move(AOtherNodesOnlineIds);
    Manager = std::make_unique<TMySocketManager>(Kit.get(), options);
    Manager->AttachToServer();
    Port = Kit->Listen("127.0.0.1", 0);
  }

  ~TRelayHarness() {
    Kit->Stop();
    Manager.reset();
    Kit.reset();
  }

  // The server's object of the oldest connection of ARole in the work list that is not closing
  // (and is at AState when given).
  TMyIOCPClientPtr WorkClientOfKind(TChannelRole ARole, std::optional<TChannelStep> AState = {}) {
    for (auto& client : Manager->Channels().Snapshot(TChannelList::Work)) {
      if (client->Is(ARole) && (!AState || client->State() == *AState)) return client;
    }
    return nullptr;
  }
  // The oldest connection of the work list that is marked closing.
  TMyIOCPClientPtr ClosingWorkClient() {
    for (auto& client : Manager->Channels().Snapshot(TChannelList::Work)) {
      if (client->Closing()) return client;
    }
    return nullptr;
  }

  // The idle channel of AId once a viewer can find it (a host registers on its hello), or null.
  TMyIOCPClientPtr WaitOnline(const std::string& AId) {
    TMyIOCPClientPtr found;
    WaitUntil([&] { return (found = Manager->Channels().FindOnline(AId)) != nullptr; });
    return found;
  }

  std::size_t WorkCount() { return Manager->Channels().Count(TChannelList::Work); }
  std::size_t IdleCount() { return Manager->Channels().Count(TChannelList::Idle); }

  // The resolved host name of the viewer record of AAddress; "?" when there is no record.
  std::string ViewerHostName(const std::string& AAddress) {
    std::string name = "?";
    Manager->Viewers().WithExisting(AAddress, [&](TMyViewer& AViewer) { name = AViewer.HostName; });
    return name;
  }

  TTempFolder HomeFolder{"tarvox-relay"};
  std::filesystem::path Home;
  std::unique_ptr<TSimpleIocpTcpServer> Kit;
  std::unique_ptr<TMySocketManager> Manager;
  std::uint16_t Port = 0;
};

// What ARead returns when run on AClient's own I/O thread, where its state may be read; empty when
// the connection was dropped or its thread did not run the read within 5 s.
template <class TRead>
auto OnOwnThread(const TMyIOCPClientPtr& AClient, TRead ARead)
    -> std::optional<decltype(ARead(*AClient))> {
  using TValue = decltype(ARead(*AClient));
  auto promise = std::make_shared<std::promise<TValue>>();
  auto result = promise->get_future();
  AClient->Post([AClient, ARead, promise] { promise->set_value(ARead(*AClient)); });
  if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
  return result.get();
}

// Statistics of a harness's relay (its log must be enabled).
// The statistics lines written so far (header left out), each split at ";".
inline std::vector<std::vector<std::string>> StatLines(TRelayHarness& ARelay) {
  ARelay.Manager->StatLog().Flush();
  std::vector<std::vector<std::string>> lines;
  const auto root = ARelay.Home / "stat";
  if (!std::filesystem::exists(root)) return lines;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".csv") continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("ViewerIP;", 0) == 0) continue;
      std::vector<std::string> fields;
      std::size_t start = 0;
      for (;;) {
        const auto end = line.find(';', start);
        fields.push_back(line.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
      lines.push_back(fields);
    }
  }
  return lines;
}

inline std::vector<std::string> Comments(TRelayHarness& ARelay) {
  std::vector<std::string> comments;
  for (const auto& line : StatLines(ARelay)) comments.push_back(line.size() == 9 ? line[8] : "?");
  return comments;
}

}  // namespace tarvox::testing
