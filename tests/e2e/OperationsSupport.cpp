#include "OperationsSupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "TestSupport.h"
#include "uTextCodec.h"

namespace tarvox::e2e {

void WriteOperations(const std::filesystem::path& AHome, const std::string& AText) {
  std::filesystem::create_directories(AHome / "settings");
  // Written beside and renamed, so the server never reads half a file.
  const auto file = AHome / "settings" / "operations";
  const auto temporary = AHome / "settings" / "operations.new";
  // The temporary stream is flushed and closed at the end of this statement, so the rename moves a
  // complete file.
  std::ofstream(temporary, std::ios::binary) << AText;
  std::filesystem::rename(temporary, file);
}

void WriteAddressBlackList(const std::filesystem::path& AHome, const std::string& ALines) {
  std::ofstream file(AHome / "black_ip_address.txt", std::ios::binary);
  file << std::string("\xFF\xFE", 2) << Utf8ToUtf16LE(ALines);
}

std::string StatisticsText(const std::filesystem::path& AHome) {
  return FolderText(AHome / "stat");
}

std::optional<std::string> ScrapeMetrics(std::uint16_t APort, const std::string& AAddress,
                                         const std::string& ASource) {
  peers::TPeerSocket socket;
  if (!socket.Connect(AAddress, APort, ASource, 2000)) return std::nullopt;
  if (!socket.SendAll("GET /metrics HTTP/1.0\r\nHost: test\r\n\r\n")) return std::nullopt;
  std::string response;
  char buffer[65536];
  for (;;) {
    const long n = socket.RecvSome(buffer, sizeof(buffer), 5000);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    response.append(buffer, static_cast<std::size_t>(n));
  }
  if (response.rfind("HTTP/1.", 0) != 0 || response.find(" 200 ") == std::string::npos)
    return std::nullopt;
  const auto body = response.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : response.substr(body + 4);
}

std::optional<double> MetricValue(std::string_view AScrape, std::string_view ASeries) {
  std::size_t at = 0;
  while (at < AScrape.size()) {
    // A last line without a newline ends at the end of the text; the next start then lies past it
    // and the loop stops.
    const auto end = std::min(AScrape.find('\n', at), AScrape.size());
    const std::string_view line = AScrape.substr(at, end - at);
    at = end + 1;
    // The name must be followed directly by a space, so a search for "conns" skips "conns_total 9"
    // and takes "conns 4", giving 4. A series with labels has to be passed with its labels.
    if (line.substr(0, ASeries.size()) != ASeries || line.size() <= ASeries.size() ||
        line[ASeries.size()] != ' ') {
      continue;
    }
    return std::strtod(std::string(line.substr(ASeries.size() + 1)).c_str(), nullptr);
  }
  return std::nullopt;
}

namespace {

// Asks the server's status query until AHostId is reported online.
bool WaitOnline(std::uint16_t APort, const std::string& AHostId) {
  // Asks again every 300 ms for up to 10 seconds and reopens the channel if it was closed. A
  // failed query is simply repeated, but a channel that cannot be opened ends the wait at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  peers::TViewerPeer viewer("127.0.0.1", APort);
  peers::TPeerSocket channel;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!channel.IsOpen() && !viewer.OpenMessageChannel(channel)) return false;
    std::vector<std::string> lines;
    if (viewer.SendStatusQuery(channel, {AHostId}) && viewer.ReadStatusReply(channel, lines) &&
        std::find(lines.begin(), lines.end(), AHostId + "=1") != lines.end()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return false;
}

}  // namespace

TPairedPeers::TPairedPeers(std::uint16_t ARelayPort, const std::string& AHostId)
    : RelayPort(ARelayPort), HostId(AHostId), Host("127.0.0.1", ARelayPort, AHostId) {}

bool TPairedPeers::Pair(const std::string& AViewerServer, const std::string& AViewerSource,
                        std::uint16_t AViewerPort) {
  // An idle channel that is still open means the host is registered, so a further call skips this
  // step and only pairs a new viewer.
  if (!Host.Idle().IsOpen() && (!Host.Register() || !WaitOnline(RelayPort, HostId))) {
    return false;
  }
  const std::uint16_t port = AViewerPort != 0 ? AViewerPort : RelayPort;
  if (!Viewer.Connect(AViewerServer, port, AViewerSource)) return false;
  // Everything runs on one thread, so the order matters: the viewer sends its request first, the
  // host then answers it on HostData, and only after that can the viewer read the acceptance.
  if (!Viewer.SendAll(peers::BuildHello({.Kind = 2, .ID = "111222333"}, 0, HostId))) return false;
  if (!Host.AnswerConnectRequest(HostData, 10000)) return false;
  peers::TViewerPeer reader(AViewerServer, port);
  return reader.ReadAccepted(Viewer, HostAddressSeenByViewer);
}

bool MoveBytes(peers::TPeerSocket& AFrom, peers::TPeerSocket& ATo, std::size_t ABytes) {
  bool sent = false;
  // Sending needs its own thread: with more data than the socket buffers hold, a blocking send
  // would wait forever for a reader on the same thread.
  std::thread sender([&] { sent = AFrom.SendAll(std::string(ABytes, 'x')); });
  std::size_t received = 0;
  char buffer[65536];
  while (received < ABytes) {
    const long n = ATo.RecvSome(buffer, sizeof(buffer), 10000);
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  // The join must come before sent is read, since the thread writes it, and before the thread
  // object is destroyed.
  sender.join();
  return sent && received == ABytes;
}

namespace {

// One direction of ExchangeBothWays.
struct TDirection {
  peers::TPeerSocket& From;
  peers::TPeerSocket& To;
  const char* Name;
  std::string Bytes{};
  unsigned ReadDelayMs = 0;
  bool Sent = false;
  std::string Got{};
  bool Arrived = false;
};

void SendWithPauses(TDirection& AWay, unsigned ASeed) {
  std::mt19937 random(ASeed);
  std::string_view rest(AWay.Bytes);
  while (!rest.empty()) {
    const std::size_t chunk = std::min<std::size_t>(rest.size(), 1 + random() % 131072);
    if (!AWay.From.SendAll(rest.substr(0, chunk))) return;
    rest.remove_prefix(chunk);
    if (random() % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
  }
  AWay.Sent = true;
}

std::string Verdict(const TDirection& AWay) {
  if (AWay.Arrived && AWay.Got == AWay.Bytes) return {};
  std::size_t same = 0;
  while (same < AWay.Got.size() && same < AWay.Bytes.size() && AWay.Got[same] == AWay.Bytes[same])
    ++same;
  return std::string(AWay.Name) + ": " + (AWay.Sent ? "all sent" : "not all sent") + ", " +
         (AWay.Arrived ? "all arrived" : "not all arrived") + ", the first " +
         std::to_string(same) + " of " + std::to_string(AWay.Bytes.size()) + " bytes intact. ";
}

}  // namespace

std::string ExchangeBothWays(peers::TPeerSocket& AViewer, peers::TPeerSocket& AHost,
                             std::size_t ABytes, unsigned ASeed, int ATimeoutMs) {
  std::mt19937 random(ASeed);
  TDirection ways[2] = {{AViewer, AHost, "viewer to host"}, {AHost, AViewer, "host to viewer"}};
  for (auto& way : ways) {
    way.Bytes.resize(ABytes);
    for (auto& c : way.Bytes) c = static_cast<char>(random());
    way.ReadDelayMs = random() % 300;
  }
  // A reader that gives up leaves the writers blocked: shutting both sockets down frees them.
  const auto unblock = [&] {
    AViewer.Shutdown();
    AHost.Shutdown();
  };
  TTestThread viewerSends([&, seed = random()] { SendWithPauses(ways[0], seed); }, unblock);
  TTestThread hostSends([&, seed = random()] { SendWithPauses(ways[1], seed); }, unblock);
  const auto receive = [ATimeoutMs](TDirection& AWay) {
    std::this_thread::sleep_for(std::chrono::milliseconds(AWay.ReadDelayMs));
    AWay.Arrived = AWay.To.RecvExact(AWay.Bytes.size(), AWay.Got, ATimeoutMs);
  };
  TTestThread hostReceives([&] { receive(ways[0]); }, unblock);
  receive(ways[1]);
  hostReceives.Join();
  if (!ways[0].Arrived || !ways[1].Arrived) unblock();
  viewerSends.Join();
  hostSends.Join();
  return Verdict(ways[0]) + Verdict(ways[1]);
}

std::string EndOneSide(peers::TPeerSocket& AClosing, peers::TPeerSocket& APartner,
                       std::size_t ABytes, unsigned ASeed) {
  std::string last(ABytes, '\0');
  std::mt19937 random(ASeed);
  for (auto& c : last) c = static_cast<char>(random());
  if (!AClosing.SendAll(last)) return "the last bytes could not be sent";
  AClosing.Close();
  // The relay sees the close before the partner's late bytes arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  TTestThread late([&] { APartner.SendAll(std::string(4 * ABytes, 'z')); },
                   [&] { APartner.Shutdown(); });
  std::string got;
  std::string end = "a time-out";
  char buffer[65536];
  for (;;) {
    const long n = APartner.RecvSome(buffer, sizeof(buffer), 10000);
    if (n <= 0) {
      if (n == 0) end.clear();
      if (n < 0 && errno == ECONNRESET) end = "a reset";
      break;
    }
    got.append(buffer, static_cast<std::size_t>(n));
  }
  APartner.Shutdown();
  late.Join();
  if (got == last && end.empty()) return {};
  return std::to_string(got.size()) + " of " + std::to_string(last.size()) + " bytes" +
         (got.compare(0, std::min(got.size(), last.size()), last, 0,
                      std::min(got.size(), last.size())) == 0
              ? ""
              : " (differing)") +
         ", then " + (end.empty() ? "the close" : end);
}

}  // namespace tarvox::e2e
