#pragma once
// Connected pairs of sockets (links) for the throughput and latency figures, made the same way
// for every path: a direct loopback connection, through a TCP proxy in front of a local
// listener, or through the relay as a viewer paired with a host's data channel. A link is ready
// when one byte has crossed it each way, so the data phase that follows measures data alone.
// Also the viewer message channel of status queries, and the wait until hosts are online.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LoadWire.h"
#include "PeerFd.h"

namespace tarvox::peers {

struct TLoadLink {
  int A = -1;  // the viewer's (client's) end
  int B = -1;  // the host's (server's) end
  // A relay link also holds the host's idle channel.
  int Idle = -1;
};
void LoadCloseLink(TLoadLink& ALink);

// A listener on 127.0.0.1 that accepts the far ends of direct and proxied links.
class TLoadBackend {
 public:
  TLoadBackend();
  bool Ok() const { return FFd.IsOpen(); }
  std::uint16_t Port() const { return FPort; }
  // Connects from ASource to APort (the backend itself, or a proxy in front of it), accepts the
  // far end and exchanges the ready bytes.
  bool OpenLink(const std::string& ASource, std::uint16_t APort, TLoadLink& ALink, int ATimeoutMs,
                std::string& AError);

 private:
  TPeerFd FFd;
  std::uint16_t FPort = 0;
};

// Reads control frames from AFd (ABuffer holds bytes already read) until one arrives; true when
// it has ACode. Keep-alives (code 3) are passed over.
bool LoadExpectCode(int AFd, std::string& ABuffer, std::uint32_t ACode, int ATimeoutMs);

// Exchanges one byte each way over a fresh link.
bool LoadLinkReady(const TLoadLink& ALink, int ATimeoutMs, std::string& AError);

// A host idle channel: connected from ASource and its hello sent. -1 on failure.
int LoadOpenIdleChannel(std::uint16_t APort, const std::string& ASource, const std::string& AId);

// Milliseconds from the connect of a host data channel from ASource to the server's code 1; -1
// when no answer came within ATimeoutMs.
std::int64_t LoadHelloLatencyMs(std::uint16_t APort, const std::string& ASource,
                                const std::string& AId, int ATimeoutMs);

// A viewer asks for AHostId; the host answers the code 5 on AIdleFd by opening a data channel
// from AHostSource; codes 1 and 7 reach the viewer; the link is made ready.
bool LoadOpenRelayLink(std::uint16_t APort, int AIdleFd, const std::string& AHostId,
                       const std::string& AViewerId, const std::string& AViewerSource,
                       const std::string& AHostSource, TLoadLink& ALink, int ATimeoutMs,
                       std::string& AError);

// A viewer message channel for status queries.
class TLoadMessageChannel {
 public:
  // Connects, sends the hello (viewer, channel type 2) and waits for code 1.
  bool Open(std::uint16_t APort, const std::string& ASource, const std::string& AViewerId,
            int ATimeoutMs);
  // Sends one query and waits for its reply; ALatencyUs gets the time from the last byte sent to
  // the reply's arrival.
  std::optional<TLoadStatusReply> Query(const std::vector<std::string>& AIds, int ATimeoutMs,
                                        std::int64_t* ALatencyUs = nullptr);
  // How many of AIds are online, asked in queries the server answers whole (it reads at most
  // 10000 IDs of one); std::nullopt when a query goes unanswered.
  std::optional<std::size_t> CountOnline(const std::vector<std::string>& AIds, int ATimeoutMs);
  // Bytes of the caller's own making (broken or oversized frames).
  bool SendRaw(std::string_view ABytes, int ATimeoutMs);
  int Fd() const { return FFd.Get(); }
  void Close();

 private:
  TPeerFd FFd;
  std::string FIn;
};

// Queries until every ID of AIds is online or the time passes; true when all were.
bool LoadWaitOnline(std::uint16_t APort, const std::vector<std::string>& AIds, int ATimeoutMs);

}  // namespace tarvox::peers
