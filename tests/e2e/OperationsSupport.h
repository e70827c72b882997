#pragma once
// Support of the operations tests: the operations settings file, the settings notification, a
// plain HTTP scrape of the metrics port, and a host and viewer paired through the server.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "RelayPeers.h"

namespace tarvox::e2e {

// Writes <home>/settings/operations.
void WriteOperations(const std::filesystem::path& AHome, const std::string& AText);
// Writes <home>/black_ip_address.txt (UTF-16LE with byte-order mark), one fragment a line.
void WriteAddressBlackList(const std::filesystem::path& AHome, const std::string& ALines);
// Every statistics file of the home, one after the other.
std::string StatisticsText(const std::filesystem::path& AHome);

// GET http://AAddress:APort/metrics from ASource (any when empty); the body, or nothing when the
// port does not answer.
std::optional<std::string> ScrapeMetrics(std::uint16_t APort,
                                         const std::string& AAddress = "127.0.0.1",
                                         const std::string& ASource = "");
// The value of the series ASeries ("name" or "name{label=\"value\"}") in a scrape.
std::optional<double> MetricValue(std::string_view AScrape, std::string_view ASeries);

// A host registered under AHostId on the relay port and a viewer paired with it. The viewer
// connects to AViewerServer:AViewerPort (the relay port when 0; IPv4 or IPv6 loopback, or a front
// proxy) from AViewerSource (any when empty).
struct TPairedPeers {
  std::uint16_t RelayPort;
  std::string HostId;
  peers::THostPeer Host;
  peers::TPeerSocket HostData;
  peers::TPeerSocket Viewer;
  std::string HostAddressSeenByViewer;

  TPairedPeers(std::uint16_t ARelayPort, const std::string& AHostId);
  // Registers the host (once), waits until it is online, then pairs a viewer with it.
  bool Pair(const std::string& AViewerServer = "127.0.0.1", const std::string& AViewerSource = "",
            std::uint16_t AViewerPort = 0);
};

// Sends ABytes on AFrom and reads them all on ATo (both blocking sockets); false on any failure.
bool MoveBytes(peers::TPeerSocket& AFrom, peers::TPeerSocket& ATo, std::size_t ABytes);

// Both sides of a relayed pair send ABytes of random bytes (from ASeed) at once, in chunks with
// random short pauses, and each starts reading only after a random pause of up to 300 ms, so
// both directions are congested at the same time. Empty when every byte arrived, in order, on
// both sides within ATimeoutMs; otherwise what went wrong.
std::string ExchangeBothWays(peers::TPeerSocket& AViewer, peers::TPeerSocket& AHost,
                             std::size_t ABytes, unsigned ASeed, int ATimeoutMs = 20000);

// AClosing sends ABytes of random bytes (from ASeed) and closes at once, before its partner has
// read them; APartner then sends more into the ended pair (set APartner's receive buffer small
// before it connects, so that the bytes for it wait at the relay). Empty when APartner got every
// byte, in order, and then an orderly close; otherwise what went wrong.
std::string EndOneSide(peers::TPeerSocket& AClosing, peers::TPeerSocket& APartner,
                       std::size_t ABytes, unsigned ASeed);

}  // namespace tarvox::e2e
