// The relay's hello state machine and the role steps behind it, fed arbitrary bytes over a real
// loopback connection to an in-process relay (socket kit and socket manager with their workers).
// Each input is one connection: its bytes are sent, the sending side is shut, and the input is
// done when the server has closed the connection (it has then handled every byte) or after a
// bounded wait. The first byte holds flags:
//   bit 0: put a correct 8-byte little-endian length in front of the rest (a well-framed hello
//          whose body the fuzzer shapes)
//   bit 1: send the rest twice, as a hello followed by a second frame
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "FuzzCommon.h"
#include "uIocpSocketManager.h"
#include "uIocpTcpServer.h"
#include "uRelayFraming.h"

namespace {

struct TRelay {
  std::filesystem::path Home;
  std::unique_ptr<tarvox::TSimpleIocpTcpServer> Server;
  std::unique_ptr<tarvox::TMySocketManager> Manager;
  std::uint16_t Port = 0;
};

TRelay& Relay() {
  static TRelay* relay = [] {
    auto* r = new TRelay;  // lives until the process ends, like the server's
    char pattern[] = "/tmp/tarvox-fuzz-hello-XXXXXX";
    if (!mkdtemp(pattern)) tarvox::fuzz::Fail("mkdtemp");
    r->Home = pattern;
    r->Server = std::make_unique<tarvox::TSimpleIocpTcpServer>(2);
    tarvox::TMySocketManagerOptions options;
    options.Home = r->Home;
    r->Manager = std::make_unique<tarvox::TMySocketManager>(r->Server.get(), options);
    // A viewer's wait for its host would hold the connection for 20 s; refuse at once instead.
    r->Manager->StartViewerWait = [](const tarvox::TMyIOCPClientPtr&) { return false; };
    r->Manager->AttachToServer();
    r->Port = r->Server->Listen("127.0.0.1", 0, 4);
    if (r->Port == 0) tarvox::fuzz::Fail("listen");
    return r;
  }();
  return *relay;
}

bool SendAll(int AFd, std::string_view AData) {
  while (!AData.empty()) {
    const ssize_t n = send(AFd, AData.data(), AData.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    AData.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads and drops until the server closes, for at most ATimeoutMs.
void DrainUntilClosed(int AFd, int ATimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  char buffer[16384];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{AFd, POLLIN, 0};
    if (poll(&pfd, 1, 50) <= 0) continue;
    const ssize_t n = recv(AFd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
  }
}

std::size_t OpenFiles() {
  std::error_code error;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize < 1) return 0;
  TRelay& relay = Relay();
  const std::string_view rest = tarvox::fuzz::AsView(AData + 1, ASize - 1);
  std::string bytes;
  const int copies = (AData[0] & 2) != 0 ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    if ((AData[0] & 1) != 0)
      bytes += tarvox::EncodeFrameLength(static_cast<std::int64_t>(rest.size()));
    bytes += rest;
  }
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) tarvox::fuzz::Fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(relay.Port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const std::size_t work = relay.Manager->Channels().Count(tarvox::TChannelList::Work);
    const std::string detail = std::string(strerror(errno)) + ", open files " +
                               std::to_string(OpenFiles()) + ", server connections " +
                               std::to_string(relay.Server->ClientCount()) + ", work list " +
                               std::to_string(work);
    tarvox::fuzz::Fail("connect", detail);
  }
  if (SendAll(fd, bytes)) shutdown(fd, SHUT_WR);
  DrainUntilClosed(fd, 2000);
  close(fd);
  return 0;
}
