#pragma once
// Network namespaces for tests that change the firewall: what they do to nftables stays inside a
// namespace of their own and goes with it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "PlatformTestSupport.h"
#include "uProcessRunner.h"

namespace tarvox::testing {

// Runs the test body in a new network namespace of its own and returns to the old one after.
class TPrivateNetwork {
 public:
  TPrivateNetwork() {
    FOld = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (FOld >= 0 && unshare(CLONE_NEWNET) == 0) FEntered = true;
  }
  ~TPrivateNetwork() {
    if (FEntered) setns(FOld, CLONE_NEWNET);
    if (FOld >= 0) close(FOld);
  }
  TPrivateNetwork(const TPrivateNetwork&) = delete;
  TPrivateNetwork& operator=(const TPrivateNetwork&) = delete;
  bool Entered() const { return FEntered; }

 private:
  int FOld = -1;
  bool FEntered = false;
};

// A socket descriptor that closes itself.
class TSocket {
 public:
  explicit TSocket(int AFd = -1) : FFd(AFd) {}
  ~TSocket() {
    if (FFd >= 0) close(FFd);
  }
  TSocket(TSocket&& AOther) noexcept : FFd(std::exchange(AOther.FFd, -1)) {}
  TSocket& operator=(TSocket&&) = delete;
  int Fd() const { return FFd; }

 private:
  int FFd;
};

// Two named namespaces joined by a veth pair: the server's side at 192.0.2.1 and a client's at
// 192.0.2.2 (a documentation range that exists only between the two). A connection from the
// client crosses the server side's input hook as one from another machine does; loopback
// traffic would not show what an "iif lo accept" lets through. Both go when the object does.
class TNamespacePair {
 public:
  static constexpr const char* kServerAddress = "192.0.2.1";

  TNamespacePair()
      : Server("tvx-fw-srv-" + std::to_string(getpid())),
        Client("tvx-fw-cli-" + std::to_string(getpid())) {
    FReady =
        Ip({"netns", "add", Server}) && Ip({"netns", "add", Client}) &&
        Ip({"-n", Server, "link", "add", "veth0", "type", "veth", "peer", "name", "veth1", "netns",
            Client}) &&
        Ip({"-n", Server, "addr", "add", std::string(kServerAddress) + "/24", "dev", "veth0"}) &&
        Ip({"-n", Client, "addr", "add", "192.0.2.2/24", "dev", "veth1"}) &&
        Ip({"-n", Server, "link", "set", "veth0", "up"}) &&
        Ip({"-n", Client, "link", "set", "veth1", "up"}) &&
        // A SYN sent before the carrier is there waits a second for its retry.
        WaitUntil([this] { return IsUp(Server, "veth0") && IsUp(Client, "veth1"); });
  }
  ~TNamespacePair() {
    Ip({"netns", "delete", Server});
    Ip({"netns", "delete", Client});
  }
  TNamespacePair(const TNamespacePair&) = delete;
  TNamespacePair& operator=(const TNamespacePair&) = delete;
  bool Ready() const { return FReady; }

  // ACommand run inside the server's namespace.
  TCommandResult InServer(std::vector<std::string> ACommand) const {
    ACommand.insert(ACommand.begin(), {"ip", "netns", "exec", Server});
    return TProcessRunner::Default().Run(ACommand);
  }

  // A listening TCP socket on APort of the server's namespace (any address).
  TSocket ListenOnServer(std::uint16_t APort) const {
    TSocket socket(SocketIn(Server));
    sockaddr_in address = Address("0.0.0.0", APort);
    if (socket.Fd() < 0 ||
        bind(socket.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(socket.Fd(), 16) != 0) {
      return TSocket();
    }
    return socket;
  }

  // A client connects to the server's side on APort within ATimeout (a dropped SYN is silence).
  bool ClientConnects(std::uint16_t APort, std::chrono::milliseconds ATimeout) const {
    TSocket socket(SocketIn(Client));
    if (socket.Fd() < 0) return false;
    fcntl(socket.Fd(), F_SETFL, fcntl(socket.Fd(), F_GETFL) | O_NONBLOCK);
    sockaddr_in address = Address(kServerAddress, APort);
    if (connect(socket.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      return true;
    }
    if (errno != EINPROGRESS) return false;
    pollfd wait{socket.Fd(), POLLOUT, 0};
    if (poll(&wait, 1, static_cast<int>(ATimeout.count())) != 1) return false;
    int error = -1;
    socklen_t size = sizeof error;
    return getsockopt(socket.Fd(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }

  const std::string Server, Client;

 private:
  static bool Ip(std::vector<std::string> AArguments) {
    AArguments.insert(AArguments.begin(), "ip");
    return TProcessRunner::Default().Run(AArguments).Succeeded();
  }

  static bool IsUp(const std::string& ANamespace, const std::string& ALink) {
    auto result =
        TProcessRunner::Default().Run({"ip", "-n", ANamespace, "-o", "link", "show", ALink});
    return result.Succeeded() && result.Output.find(" state UP ") != std::string::npos;
  }

  static sockaddr_in Address(const char* AHost, std::uint16_t APort) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(APort);
    inet_pton(AF_INET, AHost, &address.sin_addr);
    return address;
  }

  // A TCP socket that belongs to namespace AName: made there, it stays there after this thread
  // returns to its own namespace.
  static int SocketIn(const std::string& AName) {
    int own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = open(("/run/netns/" + AName).c_str(), O_RDONLY | O_CLOEXEC);
    int fd = -1;
    if (own >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0) {
      fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (setns(own, CLONE_NEWNET) != 0) std::abort();  // the test would run in the wrong place
    }
    if (own >= 0) close(own);
    if (target >= 0) close(target);
    return fd;
  }

  bool FReady = false;
};

}  // namespace tarvox::testing
