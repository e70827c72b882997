// Viewer screening and status queries: the address black list, viewer records, the status reply
// and the collapsing of repeated queries, name resolution.
#include <gtest/gtest.h>

#include <fstream>

#include "RelayTestSupport.h"
#include "uLockedValue.h"
#include "uTextCodec.h"
#include "uViewerScreening.h"

namespace tarvox {
namespace {

using peers::TPeerSocket;
using testing::TRelayHarness;

// Exercises how the relay judges viewers by address and host name and how it answers questions
// about which ids are online. Most tests build a relay harness and call its objects directly,
// while the status-query tests go through real sockets: a message passes from the viewer's channel
// through the message pool to the check-id thread, where it stays pending until a pass answers it.
// The tests call RunCycle themselves, so each pass happens at a chosen moment. Name resolution
// feeds back into screening, because a name found by one pass can bar the viewer at a later query.
TEST(RelayScreening, BlackListEntriesAreFragmentsMatchedWithoutCase) {
  struct TCase {
    std::vector<std::string> Entries;
    const char* Address;
    bool Listed;
  };
  // Only the address is trimmed, not the entry, so "lab " keeps its blank and misses
  // "lab.example". An empty fragment occurs in every string, so the {""} row shows that such an
  // entry must match nothing instead of everything.
  const std::vector<TCase> cases = {
      {{"10.0."}, "10.0.0.1", true},
      {{"10.0."}, "110.0.3.4", true},  // a fragment, anywhere in the address
      {{"10.0."}, "192.168.1.1", false},
      {{"EVIL.Example"}, "host.evil.example.com", true},
      {{"evil.example"}, "  HOST.EVIL.EXAMPLE\t", true},  // trimmed and lower-cased
      {{"lab "}, "lab.example", false},                   // a trailing blank must be matched
      {{"lab "}, "my lab example", true},
      {{""}, "anything", false},
      {{"10."}, "   ", false},
  };
  TRelayHarness relay(false);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Address);
    relay.Manager->Viewers().SetBlackList(test.Entries);
    EXPECT_EQ(relay.Manager->Viewers().IsBlackListed(test.Address), test.Listed);
  }
}

TEST(RelayScreening, BlackListFileIsReadAsUtf16WithByteOrderMark) {
  TRelayHarness relay(false, [](const std::filesystem::path& AHome) {
    // Binary mode keeps a newline translation from adding a single byte in the middle of the
    // two-byte characters.
    std::ofstream file(AHome / "black_ip_address.txt", std::ios::binary);
    file << std::string("\xFF\xFE", 2) << Utf8ToUtf16LE("10.0.\r\nbad.example\r\n");
  });
  // The line break after the last name must not produce a third, empty entry, which is why the
  // whole list is compared.
  EXPECT_EQ(relay.Manager->Viewers().BlackList(),
            (std::vector<std::string>{"10.0.", "bad.example"}));
  EXPECT_TRUE(relay.Manager->Viewers().IsBlackListed("110.0.3.4"));
}

TEST(RelayScreening, ViewerRecordsKeepIdsSortedWithoutDuplicates) {
  TMyViewer viewer;
  viewer.AddIDList({"B1", "a2", "A2", "c3"});
  viewer.AddID("b1");
  // The order ignores case: by plain byte values "B1" would come before "a2". Of two spellings of
  // one id the first stays, so "A2" and "b1" change nothing.
  EXPECT_EQ(viewer.IDList, (std::vector<std::string>{"a2", "B1", "c3"}));

  TRelayHarness relay(false);
  auto& records = relay.Manager->Viewers();
  TMyViewer* first = nullptr;
  TMyViewer* again = nullptr;
  TMyViewer* existing = nullptr;
  records.WithViewer("10.1.1.1", 0, [&](TMyViewer& AViewer) { first = &AViewer; });
  records.WithViewer("10.1.1.1", 0, [&](TMyViewer& AViewer) { again = &AViewer; });
  EXPECT_TRUE(records.WithExisting("10.1.1.1", [&](TMyViewer& AViewer) { existing = &AViewer; }));
  // The pointers are kept beyond the callbacks just to compare addresses, which shows that the
  // three calls reached one and the same record.
  EXPECT_EQ(again, first);
  EXPECT_EQ(existing, first);
  EXPECT_FALSE(records.WithExisting("10.1.1.2", [](TMyViewer&) {}));
  EXPECT_EQ(records.Count(), 1u);
}

TEST(RelayScreening, StatusRequestEncodingsAreDetected) {
  const std::vector<std::string> expected = {"123456789", "987654321"};
  // The literal is split after the byte order mark because a hex escape takes in all hex digits
  // that follow; unsplit, \xBF would swallow the digits of the id.
  EXPECT_EQ(ParseStatusRequest("\xEF\xBB\xBF"
                               "123-456-789\r\n987 654 321\r\n"),
            expected);
  EXPECT_EQ(ParseStatusRequest(std::string("\xFF\xFE", 2) + Utf8ToUtf16LE("123456789\n987654321")),
            expected);
  EXPECT_EQ(ParseStatusRequest("123456789\r\n\r\n987654321"), expected);  // no mark: ANSI
  EXPECT_TRUE(ParseStatusRequest("").empty());
  EXPECT_TRUE(ParseStatusRequest("\r\n \r\n").empty());
}

// A status-query round trip: the message channel, the message pool and one check-id pass.
class RelayStatusQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    peers::THostPeer* host = &Host;
    ASSERT_TRUE(host->Register());
    ASSERT_TRUE(Relay.WaitOnline("123456789"));
    ASSERT_TRUE(Viewer.OpenMessageChannel(Channel));
  }
  void Query(const std::vector<std::string>& AIds) {
    ASSERT_TRUE(Viewer.SendStatusQuery(Channel, AIds));
  }
  // Waits until AQueries messages reached the check-id thread, then runs one pass.
  void Answer() {
    // Both conditions are needed: a pool that has not received the message yet is idle too, and a
    // pending entry alone does not tell that the pool has finished.
    ASSERT_TRUE(WaitUntil([&] {
      return Relay.Manager->MessagePool().WaitIdle(10) &&
             Relay.Manager->ViewerCheckIdThread().PendingCount() > 0;
    }));
    Relay.Manager->ViewerCheckIdThread().RunCycle(TTickSource::Now());
  }

  // Relay comes first because Host and Viewer read its port when they are built; it is also
  // destroyed last, after the peers and the channel.
  TRelayHarness Relay{false};
  peers::THostPeer Host{"127.0.0.1", Relay.Port, "123456789"};
  peers::TViewerPeer Viewer{"127.0.0.1", Relay.Port};
  TPeerSocket Channel;
};

TEST_F(RelayStatusQuery, OnlineFirstNormalisedAndDeduplicated) {
  Query({"555-555-555", "123 456 789", "444444444", "555555555"});
  Answer();
  std::vector<std::string> lines;
  std::string raw;
  ASSERT_TRUE(Viewer.ReadStatusReply(Channel, lines, &raw));
  // Four ids give three lines, since "555-555-555" and "555555555" become the same id. The online
  // 123456789 leads although it was asked second, and 444444444 comes before 555555555 although it
  // was asked later.
  EXPECT_EQ(lines, (std::vector<std::string>{"123456789=1", "444444444=0", "555555555=0"}));
  EXPECT_EQ(raw.substr(0, 2), "\xFF\xFE");
  // The explicit length 4 is needed because the UTF-16 line end contains zero bytes, at the first
  // of which a plain literal would end.
  EXPECT_EQ(raw.substr(raw.size() - 4), std::string("\r\0\n\0", 4));
}

// In a cluster the IDs the other nodes hold answer as online too, read afresh for every pass.
TEST(RelayStatusQueryInACluster, TheOtherNodesIdsAnswerAsOnline) {
  TLockedValue<std::vector<std::string>> others;
  others.Set({"987654321"});
  TRelayHarness relay{false, {}, true, [&others] { return others.Get(); }};
  peers::THostPeer host{"127.0.0.1", relay.Port, "123456789"};
  peers::TViewerPeer viewer{"127.0.0.1", relay.Port};
  TPeerSocket channel;
  ASSERT_TRUE(host.Register());
  ASSERT_TRUE(relay.WaitOnline("123456789"));
  ASSERT_TRUE(viewer.OpenMessageChannel(channel));
  const auto answer = [&](const std::vector<std::string>& AIds) {
    std::vector<std::string> lines;
    EXPECT_TRUE(viewer.SendStatusQuery(channel, AIds));
    EXPECT_TRUE(WaitUntil([&] {
      return relay.Manager->MessagePool().WaitIdle(10) &&
             relay.Manager->ViewerCheckIdThread().PendingCount() > 0;
    }));
    relay.Manager->ViewerCheckIdThread().RunCycle(TTickSource::Now());
    EXPECT_TRUE(viewer.ReadStatusReply(channel, lines));
    return lines;
  };
  EXPECT_EQ(answer({"555555555", "987 654 321", "123456789"}),
            (std::vector<std::string>{"123456789=1", "987654321=1", "555555555=0"}));
  others.Set({});
  EXPECT_EQ(answer({"987654321"}), std::vector<std::string>{"987654321=0"});
}

TEST_F(RelayStatusQuery, TwoQueriesInOneSecondGetOneReplyToTheLater) {
  Query({"111111111"});
  ASSERT_TRUE(WaitUntil([&] { return Relay.Manager->ViewerCheckIdThread().PendingCount() == 1; }));
  Query({"123456789"});
  auto channel = Relay.WorkClientOfKind(TChannelRole::ViewerMessage);
  // The second message is numbered before it reaches the pool: wait until it was taken in.
  ASSERT_TRUE(WaitUntil(
      [&] { return Relay.Manager->ViewerCheckIdThread().LatestSequenceOf(*channel) == 2; }));
  ASSERT_TRUE(Relay.Manager->MessagePool().WaitIdle(2000));
  EXPECT_EQ(Relay.Manager->ViewerCheckIdThread().PendingCount(), 1u);
  Answer();
  std::vector<std::string> lines;
  ASSERT_TRUE(Viewer.ReadStatusReply(Channel, lines));
  EXPECT_EQ(lines, std::vector<std::string>{"123456789=1"});
  EXPECT_TRUE(Channel.ExpectSilence(200));
}

TEST_F(RelayStatusQuery, EmptyQueryGetsNoReply) {
  Query({});
  // Answer waits for a pending entry, so even an empty query has to reach the check-id thread; it
  // is the pass that sends nothing.
  Answer();
  EXPECT_TRUE(Channel.ExpectSilence(200));
}

TEST_F(RelayStatusQuery, BlacklistedHostNameClosesTheChannelFromTheSecondQuery) {
  Relay.Manager->Viewers().SetBlackList({"evil.example"});
  Relay.Manager->ViewerResolveHostNameThread().Resolver = [](const std::string&) {
    return std::string(" viewer.EVIL.example\r\n");
  };
  Query({"123456789"});
  Answer();  // the name is not known yet: answered
  std::vector<std::string> lines;
  ASSERT_TRUE(Viewer.ReadStatusReply(Channel, lines));
  Relay.Manager->ViewerResolveHostNameThread().RunCycle(TTickSource::Now());
  EXPECT_EQ(Relay.ViewerHostName("127.0.0.1"), "viewer.EVIL.example");
  Query({"123456789"});
  Answer();
  EXPECT_EQ(Relay.ClosingWorkClient() != nullptr, true);
  Relay.Manager->ServThread().RunCycle(TTickSource::Now());
  EXPECT_TRUE(Channel.WaitClosed(3000));
}

TEST(RelayResolve, FailedLookupsBecomeADashAndThePassKeepsItsBudget) {
  TManualTickSource clock;
  TRelayHarness relay(false);
  for (const char* address : {"10.9.9.1", "10.9.9.2"}) {
    relay.Manager->Viewers().WithViewer(address, clock.Now(), [](TMyViewer&) {});
  }
  auto& resolver = relay.Manager->ViewerResolveHostNameThread();
  int lookups = 0;
  resolver.Resolver = [&](const std::string&) {
    ++lookups;
    clock.Advance(10001);  // one slow lookup uses the whole budget
    return std::string();
  };
  resolver.RunCycle(clock.Now());
  EXPECT_EQ(lookups, 1);
  resolver.RunCycle(clock.Now());
  // Two and not three: the second pass takes the address left over and does not repeat the failed
  // lookup of the first.
  EXPECT_EQ(lookups, 2);
  EXPECT_EQ(relay.ViewerHostName("10.9.9.1"), "-");
  EXPECT_EQ(relay.ViewerHostName("10.9.9.2"), "-");
}

TEST(RelayResolve, LoopbackResolvesToAName) {
  EXPECT_FALSE(TMyViewerResolveHostNameThread::IPAddrToName("127.0.0.1").empty());
  EXPECT_TRUE(TMyViewerResolveHostNameThread::IPAddrToName("not an address").empty());
}

}  // namespace
}  // namespace tarvox
