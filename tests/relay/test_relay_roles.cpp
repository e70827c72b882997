// Hellos and the first step of each role, against an in-process relay on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "RelayTestSupport.h"
#include "uChannelRoles.h"
#include "uServThread.h"

namespace tarvox {
namespace {

using peers::BuildHello;
using peers::ControlFrame;
using peers::LittleEndian64;
using peers::TPeerMessage;
using peers::TPeerSocket;
using peers::TPeerVersion;
using testing::TRelayHarness;

// Drives a relay through real sockets and checks both sides: the bytes a peer gets back, and the
// kind and state of the client object the relay keeps for it. Version supplies the identity that
// the hellos carry; its kind, together with the channel type given to BuildHello, decides the
// role. The relay works on its own threads, so a test first waits for a reply, a silence or a
// listed client and only then looks at relay state. Maintenance cycles are run by hand where a
// test needs one.
TPeerVersion Version(int AKind, const std::string& AId = "123-456-789") {
  TPeerVersion version;
  version.Kind = AKind;
  version.ID = AId;
  return version;
}

// Bad hellos: what the relay makes of each.
struct TBadHelloCase {
  const char* Name;
  std::string Bytes;
  bool Closed;            // the relay closes the connection at once
  TChannelRole KindLeft;  // otherwise: the role the connection keeps
};

TEST(RelayHello, BadHellosAreClosedOrLeftUnidentified) {
  const std::vector<TBadHelloCase> cases = {
      {"negative length", LittleEndian64(-1), true, TChannelRole::Unidentified},
      {"length above 1 MiB", LittleEndian64(1048577), true, TChannelRole::Unidentified},
      {"length zero", LittleEndian64(0) + "more bytes", false, TChannelRole::Unidentified},
      {"body not XML", ControlFrame("this is not xml at all"), false, TChannelRole::Unidentified},
      {"unknown version kind", BuildHello(Version(3), 0), false, TChannelRole::Unidentified},
      {"host on channel type 2", BuildHello(Version(1), 2), false, TChannelRole::Unidentified},
      {"viewer on channel type 1", BuildHello(Version(2), 1), false, TChannelRole::Unidentified},
  };
  TRelayHarness relay(false);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    TPeerSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", relay.Port));
    ASSERT_TRUE(socket.SendAll(test.Bytes));
    if (test.Closed) {
      EXPECT_TRUE(socket.WaitClosed(3000));
    } else {
      EXPECT_TRUE(socket.ExpectSilence(200));
      auto client = relay.WorkClientOfKind(test.KindLeft);
      ASSERT_TRUE(client);
      EXPECT_EQ(client->State(), test.Name == std::string("length zero") ? TChannelStep::HelloBody
                                                                         : TChannelStep::Started);
    }
    socket.Close();
    ASSERT_TRUE(WaitUntil([&] {
      return relay.WorkClientOfKind(test.KindLeft) == nullptr ||
             relay.WorkClientOfKind(test.KindLeft)->IsClosed();
    }));
    relay.Manager->ServThread().RunCycle(TTickSource::Now());
    relay.Manager->ServThread().RunCycle(TTickSource::Now());
  }
}

TEST(RelayHello, AHelloOfTheLargestSizeIsRead) {
  TRelayHarness relay(false);
  TPeerSocket socket;
  ASSERT_TRUE(socket.Connect("127.0.0.1", relay.Port));
  TPeerMessage hello;
  hello.IntParam = 0;
  hello.Data = peers::BuildVersionXml(Version(5));
  std::string body = peers::BuildMessageXml(hello);
  // Pad the document with blanks after the root element up to exactly the largest size.
  body.append(static_cast<std::size_t>(kMaxHelloSize) - body.size(), ' ');
  ASSERT_TRUE(socket.SendAll(ControlFrame(body)));
  ASSERT_TRUE(WaitUntil([&] { return relay.WorkClientOfKind(TChannelRole::Echo) != nullptr; }));
}

TEST(RelayHello, SplitIntoSingleBytesThenAValidHelloAfterAnUnusableOne) {
  TRelayHarness relay(false);
  TPeerSocket socket;
  ASSERT_TRUE(socket.Connect("127.0.0.1", relay.Port));
  // A viewer hello on channel type 1 is not usable; the data-channel hello behind it is.
  const std::string bytes = BuildHello(Version(2), 1) + BuildHello(Version(1), 0);
  for (char byte : bytes) {
    ASSERT_TRUE(socket.SendAll(std::string(1, byte)));
  }
  TPeerMessage reply;
  ASSERT_TRUE(peers::ReadControlMessage(socket, reply));
  EXPECT_EQ(reply.Code, 1u);
  peers::TPeerVersion server;
  ASSERT_TRUE(peers::ParseVersionXml(reply.Data, server));
  EXPECT_EQ(server.Kind, kKindRelayServer);
  auto client = relay.WorkClientOfKind(TChannelRole::HostData);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->State(), TChannelStep::Registered);
  EXPECT_EQ(client->InternetId(), "123456789");  // normalised
}

TEST(RelayHello, RefusedHostAndViewerAreClosedWithoutAMessage) {
  TRelayHarness relay(false);
  std::mutex lock;
  std::vector<bool> viewers;
  // Called on the relay's side for hosts and viewers alike, hence the lock around the vector. The
  // decision goes back through Allow.
  relay.Manager->OnConnectRequest = [&](const TMyIOCPClientPtr&, const std::string& APin,
                                        const std::string&, bool AIsViewer, bool& Allow) {
    std::lock_guard guard(lock);
    viewers.push_back(AIsViewer);
    Allow = APin == "right";
  };
  peers::THostPeer host("127.0.0.1", relay.Port, "111111111");
  // Register succeeds even with the wrong pin, because it does not report the relay's verdict; the
  // refusal shows only as the closed connection.
  ASSERT_TRUE(host.Register("wrong"));
  EXPECT_TRUE(host.Idle().WaitClosed(3000));

  peers::TViewerPeer viewer("127.0.0.1", relay.Port);
  TPeerSocket request;
  ASSERT_TRUE(viewer.Request(request, "111111111", "wrong"));
  std::string bytes;
  EXPECT_FALSE(request.RecvExact(1, bytes, 3000));  // closed, nothing sent
  std::lock_guard guard(lock);
  // One call for each peer. The order is fixed because the viewer connects only after the host's
  // connection was seen to close.
  EXPECT_EQ(viewers, (std::vector<bool>{false, true}));
}

TEST(RelayRoles, HostRegistersAndIsListedOnline) {
  TRelayHarness relay(false);
  std::vector<std::string> registered;
  relay.Manager->OnNewIdleClient = [&](const TMyIOCPClientPtr& AClient) {
    registered.push_back(AClient->InternetId());
  };
  peers::THostPeer host("127.0.0.1", relay.Port, "123 456 789");
  ASSERT_TRUE(host.Register());
  // Listed as soon as its hello is handled, without a maintenance cycle.
  auto found = relay.WaitOnline("123456789");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->State(), TChannelStep::Registered);
  EXPECT_EQ(relay.IdleCount(), 1u);
  EXPECT_EQ(registered, std::vector<std::string>{"123456789"});
  EXPECT_EQ(relay.Manager->Channels().OnlineIds(), std::vector<std::string>{"123456789"});
  EXPECT_FALSE(relay.Manager->Channels().FindOnline(""));
  auto& serv = relay.Manager->ServThread();
  serv.RunCycle(TTickSource::Now());  // the trimmed snapshot keeps it, once
  EXPECT_EQ(relay.Manager->Channels().OnlineIds(), std::vector<std::string>{"123456789"});
  EXPECT_EQ(registered.size(), 1u);

  // Bytes on a registered idle channel are never interpreted; the channel stays.
  ASSERT_TRUE(host.Idle().SendAll(BuildHello(Version(1), 0)));
  EXPECT_TRUE(host.Idle().ExpectSilence(300));
  serv.RunCycle(TTickSource::Now());
  EXPECT_EQ(relay.IdleCount(), 1u);
}

// A host whose hello comes while a pass over the idle list is under way (a console reading it, a
// maintenance pass) is findable and in the idle list at once all the same: a pass never holds the
// list.
TEST(RelayRoles, HostRegisteringDuringAPassOverTheIdleListJoinsItAtOnce) {
  TRelayHarness relay(false);
  peers::THostPeer first("127.0.0.1", relay.Port, "111111111");
  ASSERT_TRUE(first.Register());
  ASSERT_TRUE(WaitUntil([&] { return relay.IdleCount() == 1u; }));
  peers::THostPeer host("127.0.0.1", relay.Port, "123456789");
  TMyIOCPClientPtr found;
  relay.Manager->Channels().ForEach(TChannelList::Idle, [&](const TMyIOCPClientPtr&) {
    EXPECT_TRUE(host.Register());
    EXPECT_TRUE(WaitUntil([&] {
      found = relay.Manager->Channels().FindOnline("123456789");
      return found != nullptr && found->InIdleList.load();
    }));
    return IChannelRegistry::TVisit::Keep;
  });
  ASSERT_TRUE(found);
  EXPECT_EQ(found->State(), TChannelStep::Registered);
  EXPECT_EQ(relay.IdleCount(), 2u);
  // A maintenance cycle keeps it listed once.
  relay.Manager->ServThread().RunCycle(TTickSource::Now());
  EXPECT_EQ(relay.Manager->Channels().OnlineIds(),
            (std::vector<std::string>{"111111111", "123456789"}));
}

TEST(RelayRoles, EchoSendsBackOneBlockPerArrival) {
  TRelayHarness relay(false);
  TPeerSocket echo;
  ASSERT_TRUE(peers::OpenEchoChannel(echo, "127.0.0.1", relay.Port));
  ASSERT_TRUE(WaitUntil([&] { return relay.WorkClientOfKind(TChannelRole::Echo) != nullptr; }));
  ASSERT_TRUE(echo.SendAll("ABCDEFGHIJKLMNOP"));
  std::string got;
  ASSERT_TRUE(echo.RecvExact(8, got));
  EXPECT_EQ(got, "ABCDEFGH");
  EXPECT_TRUE(echo.ExpectSilence(300));  // the second block waits for more data
  ASSERT_TRUE(echo.SendAll("x"));
  ASSERT_TRUE(echo.RecvExact(8, got));
  EXPECT_EQ(got, "IJKLMNOP");
}

TEST(RelayRoles, MessageChannelIsAnsweredAndItsKeepAlivesEchoed) {
  TRelayHarness relay(false);
  peers::TViewerPeer viewer("127.0.0.1", relay.Port);
  TPeerSocket channel;
  ASSERT_TRUE(viewer.OpenMessageChannel(channel));
  auto client = relay.WorkClientOfKind(TChannelRole::ViewerMessage);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->State(), TChannelStep::Registered);
  // Two keep-alive frames in one arrival: each is answered.
  ASSERT_TRUE(channel.SendAll(std::string(16, '\0')));
  std::string got;
  ASSERT_TRUE(channel.RecvExact(16, got));
  EXPECT_EQ(got, std::string(16, '\0'));
  // A frame announced beyond what a status query needs closes the channel.
  std::string huge(8, '\0');
  huge[4] = 0x10;  // 0x10000000 bytes, big-endian
  ASSERT_TRUE(channel.SendAll(huge));
  EXPECT_TRUE(channel.WaitClosed(3000));
}

TEST(RelayRoles, AddressBookPeerIsAnsweredAndHandedOn) {
  TRelayHarness relay(false);
  std::atomic<int> connected{0};
  std::mutex seenLock;
  std::string seen;
  relay.Manager->OnConnectAddressBook = [&](TMySocketManager&, const TMyIOCPClientPtr& AClient) {
    ++connected;
    EXPECT_TRUE(AClient->As<TAddressBookRole>());
  };
  relay.Manager->OnProcessAddressBook = [&](TMySocketManager&, const TMyIOCPClientPtr& AClient) {
    std::lock_guard guard(seenLock);  // on the connection's own thread
    seen += AClient->InputBuffer;
    AClient->InputBuffer.clear();
  };
  TPeerSocket socket;
  ASSERT_TRUE(socket.Connect("127.0.0.1", relay.Port));
  ASSERT_TRUE(socket.SendAll(BuildHello(Version(6, "555 666 777"), 0)));
  TPeerMessage reply;
  ASSERT_TRUE(peers::ReadControlMessage(socket, reply));
  EXPECT_EQ(reply.Code, 1u);
  ASSERT_TRUE(socket.SendAll("session bytes"));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard guard(seenLock);
    return seen == "session bytes";
  }));
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(relay.WorkClientOfKind(TChannelRole::AddressBook)->InternetId(), "555666777");
}

TEST(RelayRoles, ConsoleListsHoldOnlyRequestIdleAndDataChannels) {
  TRelayHarness relay(false);
  TPeerSocket echo;
  ASSERT_TRUE(peers::OpenEchoChannel(echo, "127.0.0.1", relay.Port));
  peers::THostPeer host("127.0.0.1", relay.Port, "123456789");
  TPeerSocket data;
  ASSERT_TRUE(host.OpenDataChannel(data));
  ASSERT_TRUE(WaitUntil([&] { return relay.WorkCount() == 2; }));
  TMyIOCPClientInfoList list;
  list.UnSerialize(relay.Manager->ConsoleList(TChannelList::Work));
  ASSERT_EQ(list.ClientList.size(), 1u);
  EXPECT_EQ(list.ClientList[0]->Kind, 3);  // the console's number of a host data channel
  EXPECT_EQ(list.ClientList[0]->IP, "127.0.0.1");
  list.UnSerialize(relay.Manager->ConsoleList(TChannelList::Idle));
  EXPECT_TRUE(list.ClientList.empty());
}

}  // namespace
}  // namespace tarvox
