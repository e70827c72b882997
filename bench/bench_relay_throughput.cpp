// Relay throughput: N MiB one way from a viewer to its host through an in-process relay on
// loopback, against the same traffic over a direct loopback connection in the same run.
//   bench_relay_throughput [MiB]   (default 256)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "RelayPeers.h"
#include "uIocpSocketManager.h"
#include "uIocpTcpServer.h"
#include "uOpenFilesLimit.h"
#include "uQXSProtocol.h"

using namespace tarvox;
using peers::TPeerSocket;

namespace {

// Both measurements write and read in pieces of this size, so the two figures differ in the path
// taken and not in the call pattern.
constexpr std::size_t kChunk = 256 * 1024;

// Sends ABytes from AFrom while reading them at ATo; seconds taken, or a negative number.
double Transfer(TPeerSocket& AFrom, TPeerSocket& ATo, std::size_t ABytes) {
  const std::string chunk(kChunk, 'x');
  const auto start = std::chrono::steady_clock::now();
  // Writing needs a thread of its own: one thread that sent everything first would block once the
  // socket buffers were full, with nobody reading at the other end.
  std::thread writer([&] {
    for (std::size_t sent = 0; sent < ABytes; sent += kChunk) {
      // The last piece is cut to what remains, so exactly ABytes are offered: 300 KiB would go out
      // as 256 and then 44 KiB.
      if (!AFrom.SendAll(std::string_view(chunk).substr(0, std::min(kChunk, ABytes - sent)))) {
        return;
      }
    }
  });
  std::string buffer(kChunk, '\0');
  std::size_t got = 0;
  while (got < ABytes) {
    const long n = ATo.RecvSome(buffer.data(), buffer.size(), 10000);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // The writer uses chunk and AFrom by reference, so it must have ended before this function
  // returns.
  writer.join();
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  return got == ABytes ? spent.count() : -1.0;
}

double Direct(std::size_t ABytes) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 in the zeroed address, which makes the kernel pick a free one at bind;
  // getsockname then writes it back for Connect.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  TPeerSocket from;
  // Connecting before accept works on one thread because the kernel completes the handshake for a
  // listening socket.
  if (!from.Connect("127.0.0.1", ntohs(address.sin_port))) return -1;
  const int accepted = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  const std::string chunk(kChunk, 'x');
  const auto start = std::chrono::steady_clock::now();
  std::thread writer([&] {
    for (std::size_t sent = 0; sent < ABytes; sent += kChunk) {
      if (!from.SendAll(std::string_view(chunk).substr(0, std::min(kChunk, ABytes - sent)))) return;
    }
  });
  std::string buffer(kChunk, '\0');
  std::size_t got = 0;
  while (got < ABytes) {
    const ssize_t n = ::recv(accepted, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  writer.join();
  ::close(accepted);
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  return got == ABytes ? spent.count() : -1.0;
}

double Relayed(std::size_t ABytes) {
  RaiseOpenFilesLimit();
  const auto home = std::filesystem::temp_directory_path() / "tarvox-bench-relay";
  std::filesystem::create_directories(home);
  CurrentVersion().Kind = kKindRelayServer;
  auto kit = std::make_unique<TSimpleIocpTcpServer>();
  TMySocketManagerOptions options;
  options.Home = home;
  auto manager = std::make_unique<TMySocketManager>(kit.get(), options);
  manager->AttachToServer();
  const auto port = kit->Listen("127.0.0.1", 0);
  std::mutex lock;
  TMyIOCPClientPtr viewerClient;
  manager->StartViewerWait = [&](const TMyIOCPClientPtr& AClient) {
    std::lock_guard guard(lock);
    viewerClient = AClient;
    return true;
  };
  TPeerSocket viewer;
  TPeerSocket host;
  peers::TViewerPeer viewerPeer("127.0.0.1", port);
  peers::THostPeer hostPeer("127.0.0.1", port, "123456789");
  double result = -1;
  if (viewerPeer.Request(viewer, "123456789") && hostPeer.OpenDataChannel(host)) {
    TMyIOCPClientPtr hostClient;
    for (int i = 0; i < 1000 && (!hostClient || !viewerClient); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      for (auto& client : manager->Channels().Snapshot(TChannelList::Work)) {
        if (client->Is(TChannelRole::HostData) && client->State() == TChannelStep::Registered) {
          hostClient = client;
        }
      }
    }
    std::lock_guard guard(lock);
    if (hostClient && viewerClient && manager->PairClients(viewerClient, hostClient)) {
      result = Transfer(viewer, host, ABytes);
    }
  }
  viewer.Close();
  host.Close();
  kit->Stop();
  manager.reset();
  kit.reset();
  std::filesystem::remove_all(home);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const std::size_t bytes = mib << 20;
  const double direct = Direct(bytes);
  const double relayed = Relayed(bytes);
  // Zero is refused along with the negative failure values, as both times are divisors below.
  if (direct <= 0 || relayed <= 0) {
    std::printf("relay throughput: transfer failed (direct %.3f s, relay %.3f s)\n", direct,
                relayed);
    return 1;
  }
  // For example, 256 MiB in 0.1 s direct is 2560 MiB/s and in 0.2 s through the relay 1280 MiB/s,
  // printed as 0.50 of direct.
  const double directRate = static_cast<double>(mib) / direct;
  const double relayRate = static_cast<double>(mib) / relayed;
  std::printf("direct loopback: %zu MiB in %.3f s = %.1f MiB/s\n", mib, direct, directRate);
  std::printf("relay (1 pair):  %zu MiB in %.3f s = %.1f MiB/s, %.2f of direct\n", mib, relayed,
              relayRate, relayRate / directRate);
  return 0;
}
