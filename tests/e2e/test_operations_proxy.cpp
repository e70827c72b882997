// PROXY protocol headers from trusted front proxies, on the real server: a real haproxy with
// send-proxy-v2 in front, and hand-made headers from trusted and untrusted sources.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "LoadProcess.h"
#include "OperationsSupport.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "uProxyProtocol.h"
#include "uSettingsNotifySocket.h"

namespace tarvox::e2e {
namespace {

using namespace std::chrono_literals;

// The front proxy connects to the relay from this address; nothing else does.
constexpr const char* kFrontSource = "127.0.0.9";

// A viewer through haproxy appears in the statistics with its own address, and a black-list entry
// for that address refuses it; the proxy's own address appears nowhere.
TEST(OperationsProxy, ViewerThroughATrustedFrontIsKnownByItsRealAddress) {
  TServerProcess server;
  WriteOperations(server.Home(), std::string("proxy_trusted_sources = ") + kFrontSource + "/32\n");
  WriteAddressBlackList(server.Home(), "127.0.0.3\r\n");
  ASSERT_TRUE(server.Start());
  TTempFolder folder("tarvox-front");
  peers::TLoadChild haproxy;
  const std::uint16_t front =
      peers::LoadStartHaproxy(haproxy, folder.Path(), server.RelayPort(), /*ASplice=*/false,
                              std::string("send-proxy-v2 source ") + kFrontSource);
  if (front == 0) GTEST_SKIP() << "haproxy did not start";

  const std::string hostId = "700400100";
  TPairedPeers pair(server.RelayPort(), hostId);
  ASSERT_TRUE(pair.Pair("127.0.0.1", "127.0.0.2", front))
      << "a viewer through the front must reach its host";
  ASSERT_TRUE(MoveBytes(pair.Viewer, pair.HostData, 65536));

  peers::TPeerSocket listed;
  ASSERT_TRUE(listed.Connect("127.0.0.1", front, "127.0.0.3"));
  ASSERT_TRUE(listed.SendAll(peers::BuildHello({.Kind = 2, .ID = "111222333"}, 0, hostId)));
  EXPECT_TRUE(listed.WaitClosed(10000));

  EXPECT_TRUE(PollServerUntil(
      [&] {
        const std::string stat = StatisticsText(server.Home());
        return stat.find("127.0.0.2;" + hostId + ";") != std::string::npos &&
               stat.find("127.0.0.3;" + hostId + ";") != std::string::npos;
      },
      10s))
      << StatisticsText(server.Home());
  const std::string stat = StatisticsText(server.Home());
  EXPECT_NE(stat.find("Error: Viewer in black list."), std::string::npos) << stat;
  EXPECT_EQ(stat.find(kFrontSource), std::string::npos) << stat;
}

enum class THeader { None, V1, V2, Malformed };

struct TProxyCase {
  const char* Source;
  THeader Header;
  bool Served;
};

std::string HeaderBytes(THeader AHeader) {
  TProxyHeader header;
  header.SourceAddress = "198.51.100.7";
  header.SourcePort = 40000;
  header.DestinationAddress = "127.0.0.1";
  header.DestinationPort = 5656;
  switch (AHeader) {
    case THeader::None:
      return {};
    case THeader::V1:
      return "PROXY TCP4 198.51.100.7 127.0.0.1 40000 5656\r\n";
    case THeader::V2:
      return BuildProxyHeaderV2(header);
    case THeader::Malformed: {
      std::string bytes = BuildProxyHeaderV2(header);
      bytes[12] = '\x31';  // version 3
      return bytes;
    }
  }
  return {};
}

class OperationsProxyHeaders : public ::testing::TestWithParam<TProxyCase> {
 protected:
  static void SetUpTestSuite() {
    Server = new TServerProcess();
    WriteOperations(Server->Home(),
                    std::string("proxy_trusted_sources = 127.0.0.8, ") + kFrontSource + "\n");
    ASSERT_TRUE(Server->Start());
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }
  static TServerProcess* Server;
};
TServerProcess* OperationsProxyHeaders::Server = nullptr;

// An echo channel behind the header: served means its 8-byte block comes back.
TEST_P(OperationsProxyHeaders, AHeaderIsBelievedOnlyFromATrustedSourceAndRequiredThere) {
  const TProxyCase& c = GetParam();
  ASSERT_TRUE(Server);
  peers::TPeerSocket channel;
  ASSERT_TRUE(channel.Connect("127.0.0.1", Server->RelayPort(), c.Source));
  ASSERT_TRUE(channel.SendAll(HeaderBytes(c.Header) + peers::BuildHello({.Kind = 5, .ID = ""}, 0) +
                              "8bytes!!"));
  if (c.Served) {
    std::string echo;
    EXPECT_TRUE(channel.RecvExact(8, echo, 5000));
    EXPECT_EQ(echo, "8bytes!!");
  } else {
    EXPECT_TRUE(channel.WaitClosed(5000));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, OperationsProxyHeaders,
    ::testing::Values(
        // Anywhere else: no header is believed, and none is needed.
        TProxyCase{"127.0.0.4", THeader::None, true}, TProxyCase{"127.0.0.4", THeader::V2, false},
        TProxyCase{"127.0.0.4", THeader::V1, false},
        // A trusted source: either version is believed, a missing or broken one closes.
        TProxyCase{kFrontSource, THeader::V2, true}, TProxyCase{"127.0.0.8", THeader::V1, true},
        TProxyCase{kFrontSource, THeader::None, false},
        TProxyCase{kFrontSource, THeader::Malformed, false}));

// The trusted list follows the settings notification.
TEST(OperationsProxy, TrustedSourcesFollowTheNotification) {
  TServerProcess server;
  ASSERT_TRUE(server.Start());
  auto served = [&] {
    peers::TPeerSocket channel;
    std::string echo;
    return channel.Connect("127.0.0.1", server.RelayPort(), kFrontSource) &&
           channel.SendAll(HeaderBytes(THeader::V2) + peers::BuildHello({.Kind = 5, .ID = ""}, 0) +
                           "8bytes!!") &&
           channel.RecvExact(8, echo, 2000);
  };
  EXPECT_FALSE(served()) << "no source is trusted without the file";
  WriteOperations(server.Home(), std::string("proxy_trusted_sources = ") + kFrontSource + "\n");
  ASSERT_TRUE(TSettingsNotifySocket::Notify(server.NotifySocket()));
  EXPECT_TRUE(PollServerUntil(served, 10s));
}

}  // namespace
}  // namespace tarvox::e2e
