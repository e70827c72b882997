#pragma once
// An in-process relay on an ephemeral loopback port, for the relay's tests.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RelayPeers.h"
#include "uBalancerThread.h"
#include "uBoundedTaskPool.h"
#include "uIocpSocketManager.h"
#include "uIocpTcpServer.h"
#include "uQXSProtocol.h"
#include "uServThread.h"
#include "uTickSource.h"

namespace tarvox::testing {

inline bool WaitUntil(const std::function<bool()>& ACondition, int ATimeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ACondition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ACondition();
}

inline std::filesystem::path MakeTempHome() {
  std::random_device random;
  auto path = std::filesystem::temp_directory_path() /
              ("tarvox-relay-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(path);
  return path;
}

class TRelayHarness {
 public:
  explicit TRelayHarness(bool AStartThreads = true,
                         const std::function<void(const std::filesystem::path&)>& APrepareHome = {})
      : Home(MakeTempHome()) {
    RaiseOpenFilesLimit();
    CurrentVersion().Kind = kKindRelayServer;
    if (APrepareHome) APrepareHome(Home);
    Kit = std::make_unique<TSimpleIocpTcpServer>(4);
    TMySocketManagerOptions options;
    options.StartThreads = AStartThreads;
    options.Home = Home;
    options.RunStatWriterThread = false;
    Manager = std::make_unique<TMySocketManager>(Kit.get(), options);
    Manager->AttachToServer();
    Port = Kit->Listen("127.0.0.1", 0);
  }

  ~TRelayHarness() {
    Kit->Stop();
    Manager.reset();
    Kit.reset();
    std::error_code ec;
    std::filesystem::remove_all(Home, ec);
  }

  // The server's object of the Nth connection of AKind in the work list (newest last).
  TMyIOCPClientPtr WorkClientOfKind(int AKind, int AState = -1) {
    std::lock_guard lock(Manager->WorkLocker());
    for (auto& client : Manager->WorkChannelList()) {
      if (client->Kind() == AKind && (AState < 0 || client->State() == AState)) return client;
    }
    return nullptr;
  }

  std::size_t WorkCount() {
    std::lock_guard lock(Manager->WorkLocker());
    return Manager->WorkChannelList().size();
  }

  std::size_t IdleCount() {
    std::lock_guard lock(Manager->IdleLocker());
    return Manager->IdleChannelList().size();
  }

  std::filesystem::path Home;
  std::unique_ptr<TSimpleIocpTcpServer> Kit;
  std::unique_ptr<TMySocketManager> Manager;
  std::uint16_t Port = 0;
};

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
