/*
 * Works out folders, the relay port and the debug switch from the environment, with fallbacks
 * where a variable is unset or empty. Nothing is cached, so a changed variable takes effect at the
 * next call.
 */
#include "uProgramPaths.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace tarvox {
namespace {

const char* Env(const char* AName) {
  const char* value = std::getenv(AName);
  return (value && *value) ? value : nullptr;
}

}  // namespace

std::filesystem::path TProgramPaths::ExecutablePath() {
  std::error_code error;
  // A failed read gives an empty path, and ExecutableDir is then empty too.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::filesystem::path TProgramPaths::ExecutableDir() { return ExecutablePath().parent_path(); }

std::filesystem::path TProgramPaths::Home() {
  if (const char* home = Env("TARVOX_HOME")) return std::filesystem::absolute(home);
#ifdef TARVOX_DEFAULT_HOME
  return TARVOX_DEFAULT_HOME;  // a packaged build keeps its data apart from the programs
#else
  return ExecutableDir();
#endif
}

std::filesystem::path TProgramPaths::RunDir() {
  std::filesystem::path dir;
  if (const char* run = Env("TARVOX_RUN_DIR")) {
    dir = std::filesystem::absolute(run);
  } else if (geteuid() == 0) {
    dir = "/run/tarvox-id";
  } else {
    dir = Home() / "run";
  }
  std::error_code error;
  // A failure to create the folder is dropped and the path returned all the same, so callers must
  // handle a folder that is absent.
  std::filesystem::create_directories(dir, error);
  return dir;
}

std::uint16_t TProgramPaths::FixedRelayPort() {
  if (const char* port = Env("TARVOX_RELAY_PORT")) {
    char* end = nullptr;
    long value = std::strtol(port, &end, 10);
    // The whole text must be a port number: "8080x" and "70000" both fall through to 5656.
    if (end && *end == '\0' && value > 0 && value < 65536) return static_cast<std::uint16_t>(value);
  }
  return 5656;
}

bool TProgramPaths::DebugOutputEnabled() {
  const char* debug = Env("TARVOX_DEBUG");
  return debug && std::string(debug) == "1";
}

}  // namespace tarvox
