// The relay core alone in its own process, for the load tools when the full server is not wanted:
// the socket kit and the socket manager with all their worker threads, listening on 127.0.0.1.
// Prints "PORT <n>" once it listens, and stops on SIGTERM or SIGINT (with --stop-on-eof also at
// the end of its input, so it never outlives the load program that started it).
//
//   load_relay_host [--port=N] [--home=DIR] [--threads=N] [--no-splice] [--stop-on-eof]
// --threads sets the I/O thread count (default: the kit's own, twice the cores), for experiments;
// --no-splice relays every byte through user space, to compare with splicing.
// The folder (statistics, black list) defaults to $TARVOX_HOME, else a temporary folder.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "LoadProcess.h"
#include "uIocpSocketManager.h"
#include "uIocpTcpServer.h"
#include "uOpenFilesLimit.h"
#include "uServerStatLog.h"

namespace {

using namespace tarvox;

struct TOptions {
  std::uint16_t Port = 0;
  std::filesystem::path Home;
  bool StopOnEof = false;
  int Threads = 0;
  bool Splice = true;
};

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--port=", 0) == 0)
      options.Port = static_cast<std::uint16_t>(std::stoi(arg.substr(7)));
    if (arg.rfind("--home=", 0) == 0) options.Home = arg.substr(7);
    if (arg == "--stop-on-eof") options.StopOnEof = true;
    if (arg == "--no-splice") options.Splice = false;
    if (arg.rfind("--threads=", 0) == 0) options.Threads = std::stoi(arg.substr(10));
  }
  if (options.Home.empty()) {
    if (const char* home = std::getenv("TARVOX_HOME")) options.Home = home;
  }
  return options;
}

// Blocks until SIGTERM or SIGINT arrives, or (AStopOnEof) standard input ends.
void WaitForStop(bool AStopOnEof) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  const int fd = STDIN_FILENO;
  for (;;) {
    timespec pause{0, 200 * 1000 * 1000};
    if (sigtimedwait(&signals, nullptr, &pause) > 0) return;
    pollfd entry{fd, POLLIN, 0};
    if (AStopOnEof && ::poll(&entry, 1, 0) > 0) {
      char buffer[256];
      if (::read(fd, buffer, sizeof(buffer)) <= 0) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The stop signals are taken by WaitForStop; every thread started below inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  TOptions options = ParseOptions(argc, argv);
  std::unique_ptr<tarvox::TTempFolder> temp;
  if (options.Home.empty()) {
    temp = std::make_unique<tarvox::TTempFolder>("tarvox-relay-host");
    options.Home = temp->Path();
  }
  RaiseOpenFilesLimit();
  {
    TSimpleIocpTcpServer server(options.Threads);
    TMySocketManagerOptions managerOptions;
    managerOptions.Home = options.Home;
    managerOptions.Splice = options.Splice;
    TMySocketManager manager(&server, managerOptions);
    manager.AttachToServer();
    const std::uint16_t port = server.Listen("127.0.0.1", options.Port, 16);
    if (port == 0) {
      std::fprintf(stderr, "load_relay_host: cannot listen on port %u\n", options.Port);
      return 1;
    }
    std::printf("PORT %u\n", port);
    std::fflush(stdout);
    WaitForStop(options.StopOnEof);
    std::fprintf(stderr, "load_relay_host: %llu bytes spliced\n",
                 static_cast<unsigned long long>(server.SplicedBytes()));
    manager.StopWorkers();
    server.Stop();
  }
  return 0;
}
