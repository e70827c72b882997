#pragma once
// A real redis-server for tests: in a temporary folder, on a free loopback port, without
// persistence. Stop and Start again keep the port (a restarted store comes back empty).
// TRedisSentinelSet: a primary, a replica and three sentinels (quorum 2) watching them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LoadProcess.h"

namespace tarvox::peers {

class TRedisServer {
 public:
  TRedisServer();
  ~TRedisServer();

  // Starts the server and waits until it listens; false when redis-server is missing or failed.
  // AExtra: more options (--replicaof ...).
  bool Start(const std::vector<std::string>& AExtra = {});
  void Stop();
  // SIGKILL, as a crash would end it.
  void Kill();
  std::uint16_t Port() const { return FPort; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(FPort); }
  // Runs one command through redis-cli and returns its output (trimmed).
  std::string Cli(const std::string& ACommand) const;

 private:
  TTempFolder FFolder{"tarvox-redis"};
  std::uint16_t FPort = 0;
  TLoadChild FChild;
};

class TRedisSentinelSet {
 public:
  static constexpr const char* kMasterName = "tarvox";
  // The sentinels call the primary down after this long without an answer.
  static constexpr int kDownAfterMs = 1000;

  TRedisSentinelSet();
  ~TRedisSentinelSet();

  // Starts everything and waits until every sentinel knows the primary, the replica and the
  // other sentinels (a failover can then happen); false when something did not come up.
  bool Start();
  void Stop();
  TRedisServer& Primary() { return FPrimary; }
  TRedisServer& Replica() { return FReplica; }
  const std::vector<std::uint16_t>& SentinelPorts() const { return FSentinelPorts; }
  // "127.0.0.1:p1, 127.0.0.1:p2, 127.0.0.1:p3", as redis_sentinels takes it.
  std::string SentinelList() const;
  // The port the first sentinel names as the primary now; 0 when it names none.
  std::uint16_t NamedPrimaryPort() const;
  // Runs one command at sentinel AIndex through redis-cli.
  std::string SentinelCli(std::size_t AIndex, const std::string& ACommand) const;

 private:
  TRedisServer FPrimary;
  TRedisServer FReplica;
  TTempFolder FFolder{"tarvox-sentinels"};
  std::vector<std::uint16_t> FSentinelPorts;
  std::vector<std::unique_ptr<TLoadChild>> FSentinels;
};

}  // namespace tarvox::peers
