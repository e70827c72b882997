// The relay connection object, its console snapshot and the control framing.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "uAdminCommands.h"
#include "uChannelRoles.h"
#include "uIocpSocketClient.h"
#include "uRelayFraming.h"

namespace tarvox {
namespace {

// Exercises a connection object directly, without a socket, then its snapshot and the length
// prefix of control messages. Input is queued by WriteBuffer and taken by ReadBuffer, and Init
// wipes whatever an earlier use left. For the console, AssignToInfo copies the connection into an
// info object, which is written to an XML node and read back into a second one. The framing test
// stands apart and needs no connection.
TEST(RelayClient, ReadBufferRefusesZeroAndHugeSizesAndDrainsShortBuffers) {
  TMyIOCPClient client;
  client.WriteBuffer("abcdef", 6);
  char out[16] = {};
  EXPECT_EQ(client.ReadBuffer(out, 0), 0u);
  // A refused size returns 0 and must leave the queue alone, as the next check shows.
  EXPECT_EQ(client.ReadBuffer(out, kMaxReadBufferSize + 1), 0u);
  EXPECT_EQ(client.InputBuffer, "abcdef");

  EXPECT_EQ(client.ReadBuffer(out, 2), 2u);
  EXPECT_EQ(std::string(out, 2), "ab");
  client.WriteBuffer("gh", 2);  // appended behind what is left, in order
  // Sixteen bytes are asked for and six returned: the four left over, "cdef", and then "gh".
  EXPECT_EQ(client.ReadBuffer(out, sizeof(out)), 6u);
  EXPECT_EQ(std::string(out, 6), "cdefgh");
  EXPECT_TRUE(client.InputBuffer.empty());
}

TEST(RelayClient, InitStartsAReusedObjectClean) {
  TMyIOCPClient client;
  const std::string firstId(client.ID());
  auto peer = std::make_shared<TMyIOCPClient>();
  auto& viewer = client.TakeRole<TViewerRequestRole>();
  client.SetPeerClient(peer);
  viewer.ConnectTo = "123456789";
  viewer.LogSend = true;
  client.WriteBuffer("left over", 9);
  client.SetState(TChannelStep::Paired);
  client.MarkClosing();
  TZelmVersion version;
  version.Kind = kKindHost;
  version.ID = "987654321";
  client.Version.Assign(version);

  client.Init();
  EXPECT_EQ(client.Version.Kind, 0);  // the previous peer's record is gone
  EXPECT_TRUE(client.Version.ID().empty());
  EXPECT_NE(client.ID(), firstId);
  EXPECT_EQ(client.ID().size(), 38u);
  EXPECT_EQ(client.ID().front(), '{');
  EXPECT_EQ(client.ID().back(), '}');
  EXPECT_FALSE(client.PeerClient());
  EXPECT_FALSE(client.As<TViewerRequestRole>());  // the previous peer's role state is gone
  EXPECT_TRUE(client.As<THelloRole>());
  EXPECT_FALSE(client.Closing());
  EXPECT_TRUE(client.InternetId().empty());
  EXPECT_TRUE(client.InputBuffer.empty());
  EXPECT_EQ(client.Role(), TChannelRole::Unidentified);
  EXPECT_EQ(client.State(), TChannelStep::Started);
}

TEST(RelayClient, PartnerIsAWeakLink) {
  TMyIOCPClient client;
  client.TakeRole<THostDataRole>();
  {
    auto peer = std::make_shared<TMyIOCPClient>();
    client.SetPeerClient(peer);
    EXPECT_TRUE(client.PeerClient());
  }
  // The partner went back to the kit: it can no longer be reached.
  EXPECT_FALSE(client.PeerClient());
}

// What other threads ask of a connection follows its role: only the two relaying roles have a
// partner, closing leaves the role as it was, and the Internet-ID is the version record's once
// the role is published (nothing before).
TEST(RelayClient, WhatARoleAnswers) {
  auto peer = std::make_shared<TMyIOCPClient>();
  TMyIOCPClient idle;
  TZelmVersion version;
  version.ID = "123456789";
  idle.Version.Assign(version);
  EXPECT_TRUE(idle.InternetId().empty());  // in its hello
  idle.TakeRole<THostIdleRole>();
  EXPECT_EQ(idle.InternetId(), "123456789");
  idle.SetPeerClient(peer);
  EXPECT_FALSE(idle.PeerClient());
  EXPECT_FALSE(idle.Relay());
  EXPECT_FALSE(idle.As<THostDataRole>());
  EXPECT_TRUE(idle.Is(TChannelRole::HostIdle));
  EXPECT_EQ(idle.KindNumber(), 2);
  idle.MarkClosing();
  EXPECT_EQ(idle.Role(), TChannelRole::HostIdle);
  EXPECT_FALSE(idle.Is(TChannelRole::HostIdle));
  EXPECT_EQ(idle.KindNumber(), 100);

  TMyIOCPClient viewer;
  viewer.TakeRole<TViewerRequestRole>();
  viewer.SetPeerClient(peer);
  EXPECT_EQ(viewer.PeerClient(), peer);
  ASSERT_TRUE(viewer.Relay());
  EXPECT_EQ(viewer.Relay(), viewer.As<TViewerRequestRole>()->Relay());
}

TEST(RelayClientInfo, SnapshotWritesTheEightChildrenInOrder) {
  TMyIOCPClient client;
  client.TakeRole<THostIdleRole>();
  TZelmVersion version;
  version.ID = "123456789";
  version.DeviceName = "host.example";
  version.Version = 69110;
  client.Version.Assign(version);
  TMyIOCPClientInfo info;
  client.AssignToInfo(info);
  EXPECT_EQ(info.Kind, 2);
  EXPECT_EQ(info.DeviceName, "host.example");

  pugi::xml_document doc;
  auto node = doc.append_child("server_connection_info");
  info.SerializeToNode(node);
  std::vector<std::string> names;
  for (auto child : node.children()) names.emplace_back(child.name());
  EXPECT_EQ(names, (std::vector<std::string>{"id", "internet_id", "ip", "device_name", "version",
                                             "bytes_read", "bytes_written", "kind"}));
  EXPECT_STREQ(node.child("kind").text().as_string(), "2");
  EXPECT_STREQ(node.child("internet_id").text().as_string(), "123456789");

  TMyIOCPClientInfo back;
  back.UnSerializeFromNode(node);
  EXPECT_EQ(back.ID, client.ID());
  EXPECT_EQ(back.Version.DeviceName, "host.example");  // filled from the Base64 text
  EXPECT_EQ(back.Version.Version, 69110);
}

TEST(RelayClientInfo, ConsoleListReadsOnlyConnectionInfoChildren) {
  const std::string xml =
      "<server_connection_list version=\"69110\">"
      "<server_connection_info><id>{A}</id><kind>1</kind></server_connection_info>"
      "<other/>"
      "<server_connection_info><id>{B}</id><kind>3</kind></server_connection_info>"
      "</server_connection_list>";
  TMyIOCPClientInfoList list;
  list.UnSerialize(xml);
  // Two entries from three children: the unrelated element is skipped and takes up no index, so
  // {B} sits at 1. The entries also omit most children, which the reader must accept.
  ASSERT_EQ(list.ClientList.size(), 2u);
  EXPECT_EQ(list.ClientList[1]->ID, "{B}");
  EXPECT_EQ(list.ClientList[1]->Kind, 3);
}

TEST(RelayFraming, LengthIsSignedLittleEndian) {
  EXPECT_EQ(EncodeFrameLength(1), std::string("\x01\0\0\0\0\0\0\0", 8));
  // 1048577 is 0x100001, stored as 01 00 10 and five zero bytes; reading it in the wrong byte
  // order would give another number.
  EXPECT_EQ(DecodeFrameLength(EncodeFrameLength(1048577)), 1048577);
  EXPECT_EQ(DecodeFrameLength(std::string(8, '\xFF')), -1);
  const std::string frame = BuildControlFrame("body");
  // Eight bytes of length plus four of body. The prefix counts the body alone, and decoding takes
  // it from the front of a longer string.
  EXPECT_EQ(frame.size(), 12u);
  EXPECT_EQ(DecodeFrameLength(frame), 4);
}

}  // namespace
}  // namespace tarvox
