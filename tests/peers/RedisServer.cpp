#include "RedisServer.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "LoadNet.h"

namespace tarvox::peers {

TRedisServer::TRedisServer() : FPort(LoadFreePort()) {}

TRedisServer::~TRedisServer() { Stop(); }

namespace {

std::string RunCli(std::uint16_t APort, const std::string& ACommand) {
  const std::string line = "redis-cli -p " + std::to_string(APort) + " " + ACommand + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(line.c_str(), "r"), ::pclose);
  std::string output;
  if (!pipe) return output;
  char buffer[512];
  while (std::fgets(buffer, sizeof(buffer), pipe.get())) output += buffer;
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

}  // namespace

bool TRedisServer::Start(const std::vector<std::string>& AExtra) {
  const auto program = LoadFindProgram("redis-server");
  if (program.empty() || FFolder.Path().empty()) return false;
  std::vector<std::string> argv{program.string(),
                                "--port",
                                std::to_string(FPort),
                                "--bind",
                                "127.0.0.1",
                                "--dir",
                                FFolder.Path().string(),
                                "--save",
                                "",
                                "--appendonly",
                                "no",
                                "--logfile",
                                (FFolder / "redis.log").string()};
  argv.insert(argv.end(), AExtra.begin(), AExtra.end());
  return FChild.Start(argv) && LoadWaitPort(FPort, 10000);
}

void TRedisServer::Stop() {
  if (FChild.Running()) FChild.Stop();
}

void TRedisServer::Kill() {
  if (!FChild.Running()) return;
  ::kill(FChild.Pid(), SIGKILL);
  FChild.Stop();  // reaps it
}

std::string TRedisServer::Cli(const std::string& ACommand) const { return RunCli(FPort, ACommand); }

TRedisSentinelSet::TRedisSentinelSet() {
  for (int i = 0; i < 3; ++i) FSentinelPorts.push_back(LoadFreePort());
}

TRedisSentinelSet::~TRedisSentinelSet() { Stop(); }

bool TRedisSentinelSet::Start() {
  const auto program = LoadFindProgram("redis-server");
  if (program.empty() || FFolder.Path().empty()) return false;
  if (!FPrimary.Start()) return false;
  if (!FReplica.Start({"--replicaof", "127.0.0.1", std::to_string(FPrimary.Port())})) return false;
  for (std::size_t i = 0; i < FSentinelPorts.size(); ++i) {
    // A sentinel rewrites its file as it learns; each has its own.
    const auto file = FFolder / ("sentinel" + std::to_string(i) + ".conf");
    std::ofstream(file) << "port " << FSentinelPorts[i] << "\nbind 127.0.0.1\n"
                        << "dir " << FFolder.Path().string() << "\n"
                        << "sentinel monitor " << kMasterName << " 127.0.0.1 " << FPrimary.Port()
                        << " 2\n"
                        << "sentinel down-after-milliseconds " << kMasterName << " " << kDownAfterMs
                        << "\n"
                        << "sentinel failover-timeout " << kMasterName << " 10000\n"
                        << "sentinel parallel-syncs " << kMasterName << " 1\n";
    auto child = std::make_unique<TLoadChild>();
    if (!child->Start({program.string(), file.string(), "--sentinel", "--logfile",
                       (FFolder / ("sentinel" + std::to_string(i) + ".log")).string()})) {
      return false;
    }
    FSentinels.push_back(std::move(child));
  }
  for (auto port : FSentinelPorts) {
    if (!LoadWaitPort(port, 10000)) return false;
  }
  // Ready when each sentinel has seen the replica and the two other sentinels.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (std::size_t i = 0; i < FSentinelPorts.size(); ++i) {
    for (;;) {
      const std::string replicas = SentinelCli(i, std::string("SENTINEL replicas ") + kMasterName);
      const std::string others = SentinelCli(i, std::string("SENTINEL sentinels ") + kMasterName);
      const bool sees = replicas.find(std::to_string(FReplica.Port())) != std::string::npos &&
                        others.find("runid") != others.rfind("runid");
      if (sees) break;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return true;
}

void TRedisSentinelSet::Stop() {
  for (auto& sentinel : FSentinels) sentinel->Stop();
  FSentinels.clear();
  FReplica.Stop();
  FPrimary.Stop();
}

std::string TRedisSentinelSet::SentinelList() const {
  std::string list;
  for (auto port : FSentinelPorts) {
    if (!list.empty()) list += ", ";
    list += "127.0.0.1:" + std::to_string(port);
  }
  return list;
}

std::uint16_t TRedisSentinelSet::NamedPrimaryPort() const {
  const std::string answer =
      SentinelCli(0, std::string("SENTINEL get-master-addr-by-name ") + kMasterName);
  const auto line = answer.find('\n');
  if (line == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::atoi(answer.c_str() + line + 1));
}

std::string TRedisSentinelSet::SentinelCli(std::size_t AIndex, const std::string& ACommand) const {
  return RunCli(FSentinelPorts.at(AIndex), ACommand);
}

}  // namespace tarvox::peers
