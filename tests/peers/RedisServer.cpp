/*
 * Drives a redis-server child process for tests and queries it by running redis-cli. The port is
 * picked once, in the constructor, and goes into the server's command line, the wait for it and
 * each Cli call.
 */
#include "RedisServer.h"

#include <cstdio>
#include <memory>

#include "LoadNet.h"

namespace tarvox::peers {

TRedisServer::TRedisServer() : FPort(LoadFreePort()) {}

TRedisServer::~TRedisServer() { Stop(); }

bool TRedisServer::Start() {
  const auto program = LoadFindProgram("redis-server");
  if (program.empty() || FFolder.Path().empty()) return false;
  const bool started =
      FChild.Start({program.string(), "--port", std::to_string(FPort), "--bind", "127.0.0.1",
                    "--dir", FFolder.Path().string(), "--save", "", "--appendonly", "no",
                    "--logfile", (FFolder / "redis.log").string()});
  return started && LoadWaitPort(FPort, 10000);
}

void TRedisServer::Stop() {
  if (FChild.Running()) FChild.Stop();
}

// ACommand becomes part of a shell line unchanged, so the caller does any quoting. Error text from
// redis-cli lands in the result too.
std::string TRedisServer::Cli(const std::string& ACommand) const {
  const std::string line = "redis-cli -p " + std::to_string(FPort) + " " + ACommand + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(line.c_str(), "r"), ::pclose);
  std::string output;
  if (!pipe) return output;
  char buffer[512];
  while (std::fgets(buffer, sizeof(buffer), pipe.get())) output += buffer;
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

}  // namespace tarvox::peers
