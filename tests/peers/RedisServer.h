#pragma once
// A real redis-server for tests: in a temporary folder, on a free loopback port, without
// persistence. Stop and Start again keep the port (a restarted store comes back empty).
#include <cstdint>
#include <string>

#include "LoadProcess.h"

namespace tarvox::peers {

class TRedisServer {
 public:
  TRedisServer();
  ~TRedisServer();

  // Starts the server and waits until it listens; false when redis-server is missing or failed.
  bool Start();
  void Stop();
  std::uint16_t Port() const { return FPort; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(FPort); }
  // Runs one command through redis-cli and returns its output (trimmed).
  std::string Cli(const std::string& ACommand) const;

 private:
  TTempFolder FFolder{"tarvox-redis"};
  std::uint16_t FPort = 0;
  TLoadChild FChild;
};

}  // namespace tarvox::peers
