// Connections that start with a PROXY header: believed only where a policy says so, and then the
// header's address is the connection's peer from the per-address limits to admission.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "LoadNet.h"
#include "RelayTestSupport.h"

namespace tarvox {
namespace {

using peers::BuildHello;
using peers::TPeerSocket;
using testing::TRelayHarness;

constexpr const char* kHostId = "123456789";
constexpr std::uint8_t kSignedType = 0xE0;

// 127.0.0.1 stands for a balancer that always sends a header; anyone may send a header that
// carries the extension "signed".
class TTestPolicy : public IProxyHeaderPolicy {
 public:
  bool HeaderRequired(const std::string& APeerIP) const override { return APeerIP == "127.0.0.1"; }
  bool Accept(const std::string& APeerIP, const TProxyHeader& AHeader) const override {
    const std::string* signature = AHeader.FindTlv(kSignedType);
    return APeerIP == "127.0.0.1" || (signature && *signature == "signed");
  }
  bool MayCarryHeader(const std::string&) const override { return true; }
};

std::string V2From(const std::string& ASource,
                   std::vector<std::pair<std::uint8_t, std::string>> ATlvs = {}) {
  TProxyHeader header;
  header.SourceAddress = ASource;
  header.SourcePort = 40000;
  header.DestinationAddress = ASource.find(':') == std::string::npos ? "127.0.0.1" : "::1";
  header.DestinationPort = 5656;
  header.Tlvs = std::move(ATlvs);
  return BuildProxyHeaderV2(header);
}

class RelayProxyHeader : public ::testing::Test {
 protected:
  RelayProxyHeader() {
    Relay.Manager->AddProxyHeaderPolicy(std::make_shared<TTestPolicy>());
    Relay.Manager->StartViewerWait = [this](const TMyIOCPClientPtr& AViewer) {
      std::lock_guard guard(FLock);
      FWaiting.push_back(AViewer);
      return true;
    };
    Relay.Manager->OnClientConnect = [this](const TMyIOCPClientPtr& AClient) {
      std::lock_guard guard(FLock);
      FAdmitted.push_back(AClient->PeerIP());
      if (AClient->PeerIP() == kRefusedAddress) AClient->MarkClosing();
    };
  }

  // Sends APrefix and a viewer's request from ASource, byte by byte when asked; the address the
  // waiting viewer stands for, or "closed".
  std::string ViewerAddress(const std::string& ASource, const std::string& APrefix,
                            bool AByteByByte = false) {
    // Kept open until the test ends: a viewer that goes gives its per-address share back.
    TPeerSocket& viewer = FViewers.emplace_back();
    EXPECT_TRUE(viewer.Connect("127.0.0.1", Relay.Port, ASource));
    const std::string bytes = APrefix + BuildHello({.Kind = 2, .ID = "999888777"}, 0, kHostId);
    if (AByteByByte) {
      for (char ch : bytes) {
        if (!viewer.SendAll(std::string(1, ch))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } else {
      viewer.SendAll(bytes);
    }
    std::string address = "closed";
    const bool waits = WaitUntil(
        [&] {
          std::lock_guard guard(FLock);
          if (FWaiting.size() == FSeen) return false;
          address = FWaiting.back()->PeerIP();
          return true;
        },
        std::chrono::seconds(2));
    if (waits) {
      ++FSeen;
    } else {
      EXPECT_TRUE(viewer.WaitClosed(2000)) << "neither waiting nor closed";
    }
    return address;
  }

  std::vector<std::string> Admitted() {
    std::lock_guard guard(FLock);
    return FAdmitted;
  }

  static constexpr const char* kRefusedAddress = "203.0.113.66";
  std::mutex FLock;
  std::vector<TMyIOCPClientPtr> FWaiting;
  std::size_t FSeen = 0;
  std::vector<std::string> FAdmitted;
  std::deque<TPeerSocket> FViewers;
  // Last, so it goes first: its I/O threads call the hooks above until it has stopped.
  TRelayHarness Relay;
};

TEST_F(RelayProxyHeader, TheHeaderNamesThePeerOnlyWhereAPolicyBelievesIt) {
  const std::string untrusted = peers::LoadSourceAddress(0);  // another loopback address
  struct TCase {
    std::string Source;
    std::string Prefix;
    std::string Expected;
    const char* Why;
  };
  const TCase cases[] = {
      {"127.0.0.1", "PROXY TCP4 203.0.113.7 127.0.0.1 40000 5656\r\n", "203.0.113.7",
       "a balancer's text header"},
      {"127.0.0.1", V2From("2001:db8::7"), "2001:db8::7", "a balancer's binary header"},
      {"127.0.0.1", "PROXY UNKNOWN\r\n", "127.0.0.1", "a balancer's own check keeps its address"},
      {"127.0.0.1", "", "closed", "a balancer's connection without a header"},
      {"127.0.0.1", "PROXY TCP4 203.0.113.7 nowhere 1 2\r\n", "closed", "a malformed header"},
      {untrusted, "", untrusted, "anyone else without a header, as ever"},
      {untrusted, V2From("203.0.113.8"), "closed", "anyone else's unsigned header"},
      {untrusted, V2From("203.0.113.9", {{kSignedType, "forged"}}), "closed", "a bad signature"},
      {untrusted, V2From("203.0.113.9", {{kSignedType, "signed"}}), "203.0.113.9",
       "a signed header from anywhere"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ViewerAddress(c.Source, c.Prefix), c.Expected) << c.Why;
  }
  EXPECT_EQ(ViewerAddress("127.0.0.1", "PROXY TCP4 203.0.113.10 127.0.0.1 1 2\r\n", true),
            "203.0.113.10")
      << "a header that arrives byte by byte";
}

TEST_F(RelayProxyHeader, AdmissionAndPerAddressCountsUseTheNamedAddress) {
  // The balancer's own address is neither admitted nor counted; the address it names is.
  EXPECT_EQ(ViewerAddress("127.0.0.1", "PROXY TCP4 203.0.113.7 127.0.0.1 1 2\r\n"), "203.0.113.7");
  EXPECT_EQ(Admitted(), std::vector<std::string>{"203.0.113.7"});
  EXPECT_EQ(Relay.Manager->WaitingViewersPerAddress().CountOf("203.0.113.7"), 1u);
  EXPECT_EQ(Relay.Manager->WaitingViewersPerAddress().CountOf("127.0.0.1"), 0u);
  EXPECT_EQ(ViewerAddress("127.0.0.1", V2From(kRefusedAddress)), "closed")
      << "refused by admission under the address the header names";

  // A connection between its header and its hello holds a share of the named address only.
  TPeerSocket slow;
  ASSERT_TRUE(slow.Connect("127.0.0.1", Relay.Port));
  ASSERT_TRUE(slow.SendAll("PROXY TCP4 203.0.113.20 127.0.0.1 1 2\r\n"));
  EXPECT_TRUE(WaitUntil(
      [&] { return Relay.Manager->UnidentifiedPerAddress().CountOf("203.0.113.20") == 1; }));
  EXPECT_EQ(Relay.Manager->UnidentifiedPerAddress().CountOf("127.0.0.1"), 0u);
}

// Where any connection may carry a header that a policy believes (as every link of a cluster's
// node comes from that node's address), one whose address already holds all its unfinished
// hellos gets in when its header is believed; whatever else comes from there is refused as before.
TEST_F(RelayProxyHeader, ABelievedHeaderPassesWhereItsAddressHoldsAllItsUnfinishedHellos) {
  const std::string crowded = peers::LoadSourceAddress(1);
  std::vector<TPeerSocket> silent(kMaxUnidentifiedPerAddress);
  for (auto& socket : silent) ASSERT_TRUE(socket.Connect("127.0.0.1", Relay.Port, crowded));
  ASSERT_TRUE(WaitUntil([&] {
    return Relay.Manager->UnidentifiedPerAddress().CountOf(crowded) == kMaxUnidentifiedPerAddress;
  }));

  struct TCase {
    std::string Prefix;
    std::string Expected;
    const char* Why;
  };
  const TCase cases[] = {
      {V2From("203.0.113.30", {{kSignedType, "signed"}}), "203.0.113.30", "a believed header"},
      {V2From("203.0.113.31", {{kSignedType, "forged"}}), "closed", "a bad signature"},
      {V2From("203.0.113.32"), "closed", "an unsigned header"},
      {"", "closed", "no header"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ViewerAddress(crowded, c.Prefix), c.Expected) << c.Why;
  }
  TPeerSocket quiet;
  ASSERT_TRUE(quiet.Connect("127.0.0.1", Relay.Port, crowded));
  EXPECT_TRUE(quiet.WaitClosed(static_cast<int>(kLinkHeaderMs) + 2000))
      << "a connection beyond the limit that sends nothing";
  EXPECT_EQ(Relay.Manager->UnidentifiedPerAddress().CountOf(crowded), kMaxUnidentifiedPerAddress);
  EXPECT_FALSE(silent.front().WaitClosed(100)) << "the ones within the limit stay";
}

}  // namespace
}  // namespace tarvox
