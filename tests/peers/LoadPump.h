#pragma once
// Moving bytes for the throughput and latency figures. The pump drives any number of connected
// sockets from one epoll thread: each end sends its share of a fixed pseudo-random pattern and
// checks every byte it receives against the same pattern, so a path that loses, reorders or
// changes bytes fails instead of looking fast. The ping-pong measures round trips of small
// messages with an echo on the far end.
#include <cstdint>
#include <string>
#include <vector>

namespace tarvox::peers {

struct TLoadPumpEnd {
  int Fd = -1;
  std::uint64_t SendBytes = 0;  // this end writes so many bytes of the pattern
  std::uint64_t RecvBytes = 0;  // and expects so many from its peer
};

struct TLoadPumpResult {
  bool Ok = false;
  std::int64_t ElapsedUs = 0;
  std::uint64_t BytesReceived = 0;  // over all ends
  std::string Error;
};

// Runs until every end has sent and received its bytes, or fails on a mismatch, a close or the
// time limit. The sockets are left open (and non-blocking).
TLoadPumpResult LoadPump(const std::vector<TLoadPumpEnd>& AEnds, int ATimeoutMs);

// AEchoFd echoes ACount messages of ASize bytes that AClientFd sends one at a time (an echo
// thread serves the far end). Returns the round trips in microseconds; fewer than ACount when the
// path failed or ATimeoutMs passed.
std::vector<std::int64_t> LoadPingPong(int AClientFd, int AEchoFd, int ACount, int ASize,
                                       int ATimeoutMs);

}  // namespace tarvox::peers
