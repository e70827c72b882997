// The address-book client protocol end to end: the simulated viewer against a real relay port
// (an in-process socket manager on an ephemeral loopback port) with the manager's handlers wired.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "ab_protocol_fixture.h"

namespace tarvox {
namespace {

// Runs viewers against the relay port and compares what they receive, and what the manager then
// holds, with the rights set up by the shared world. A session goes through connect, key exchange
// and login; LoggedIn returns a client that is past all three. Changes are handled apart from the
// test's own thread, so a test first waits for the ABChanged notice and then locks the context to
// look at the result. Timeouts are real time, while tests of timers move a manual clock. Where
// nothing should arrive, the test waits out a short limit.
TEST_F(AddressBookProtocol, KeyExchangeLoginAndSecret) {
  BuildWorld();
  TAddressBookClient client;
  ASSERT_TRUE(client.Connect(Port));
  ASSERT_TRUE(client.KeyExchange());
  EXPECT_EQ(client.ServerPublicKeyText(), TestServerKeys().ServerPublicKey);
  auto answer = client.Login("alice", "alice-pw");
  ASSERT_TRUE(answer.has_value());
  // 1 means the login succeeded, 0 that it was refused; StringParam then holds the user's id or
  // nothing.
  EXPECT_EQ(answer->IntParam, 1);
  EXPECT_EQ(answer->StringParam, World.Alice);
  ASSERT_FALSE(answer->StringParam2.empty());
  EXPECT_EQ(Manager->GetConnectionBySecret(answer->StringParam2), World.Alice);
  // An empty secret is a lookup that finds nobody, not an error.
  EXPECT_EQ(Manager->GetConnectionBySecret(""), "");
  // The user record goes out without its password hash.
  EXPECT_EQ(answer->Data.find("password_hash"), std::string::npos);
  EXPECT_NE(answer->Data.find("alice"), std::string::npos);
  EXPECT_EQ(client.PlainFramesAfterKey(), 0);
}

TEST_F(AddressBookProtocol, SecretOfAClientNotLoggedInMapsToNobody) {
  BuildWorld();
  TAddressBookClient client;
  ASSERT_TRUE(client.Connect(Port));
  ASSERT_TRUE(client.KeyExchange());
  auto clients = Manager->AddressBookConnections();
  ASSERT_EQ(clients.size(), 1u);
  // The secret exists before the login, but it leads to a user id only once someone has logged in
  // on that connection.
  EXPECT_FALSE(clients[0]->InternetIdSecret().empty());
  EXPECT_EQ(Manager->GetConnectionBySecret(clients[0]->InternetIdSecret()), "");
}

TEST_F(AddressBookProtocol, WrongPasswordAnswersZeroAndClosesFiveSecondsLater) {
  BuildWorld();
  TAddressBookClient client;
  ASSERT_TRUE(client.Connect(Port));
  ASSERT_TRUE(client.KeyExchange());
  // Takes over the time before the refused login, so the delay until closing is counted on this
  // clock.
  TManualTickSource clock;
  auto answer = client.Login("alice", "wrong");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->IntParam, 0);
  EXPECT_TRUE(answer->StringParam.empty());
  // At 4900 ms the connection must still be open; the next 200 ms bring it to 5100, past the
  // five-second limit. The arguments of WaitClosed are real time, to let the server act.
  clock.Advance(4900);
  EXPECT_FALSE(client.WaitClosed(600));
  clock.Advance(200);
  EXPECT_TRUE(client.WaitClosed(3000));
}

TEST_F(AddressBookProtocol, ServerWithoutKeyClosesOnCode10) {
  // Replaces the fixture's key source with one that returns an empty set, before any client asks.
  // No world is needed, as the session ends before a user or book matters.
  Manager->OnGetServerKeys = [] { return TMyABServerKeys{}; };
  TAddressBookClient client;
  ASSERT_TRUE(client.Connect(Port));
  ASSERT_TRUE(client.Send(ABPublicKey));
  EXPECT_TRUE(client.WaitClosed(3000));
}

// Before the key nothing but the set-up is served; with the key, rights (150) and notices (140)
// are; book requests wait for the login.
TEST_F(AddressBookProtocol, RequestsBeforeKeyOrLoginGetNothing) {
  BuildWorld();
  TAddressBookClient client;
  ASSERT_TRUE(client.Connect(Port));
  // The rights request is in this round but not in the one after the key exchange, where it would
  // be answered.
  for (std::uint32_t code : {ABListBooks, ABListUsers, ABRemoteRights, ABGetBooks}) {
    ASSERT_TRUE(client.Send(code, abtest::Utf16Lines({World.BookA})));
  }
  EXPECT_TRUE(client.Collect(1000).empty());
  ASSERT_TRUE(client.KeyExchange());
  for (std::uint32_t code : {ABListBooks, ABListUsers, ABGetBooks}) {
    ASSERT_TRUE(client.Send(code, abtest::Utf16Lines({World.BookA})));
  }
  auto seen = client.Collect(1000);
  // Messages of the key exchange may still turn up here, so they are let through; any other code
  // means that a request was served too early.
  for (const auto& message : seen) {
    EXPECT_TRUE(message.Code == ABPublicKey || message.Code == ABSessionKey) << message.Code;
  }
  // Early requests are dropped without ending the session, so the login can follow on the same
  // connection.
  EXPECT_FALSE(client.Closed());
  // After the login the same request is answered.
  ASSERT_TRUE(client.Login("alice", "alice-pw").has_value());
  ASSERT_TRUE(client.Send(ABListBooks));
  EXPECT_TRUE(client.WaitFor(ABListBooks).has_value());
}

TEST_F(AddressBookProtocol, UnencryptedFrameAfterKeyIsNotServed) {
  BuildWorld();
  auto client = LoggedIn("alice", "alice-pw");
  std::string key = client->SessionKey();
  // Without a key the client sends its frames in plain.
  client->SetSessionKey("");
  ASSERT_TRUE(client->Send(ABListBooks));  // plain frame on an enciphered session
  // Put back before waiting, so that an enciphered answer, if one came, could be read and would
  // fail the test.
  client->SetSessionKey(key);
  EXPECT_FALSE(client->WaitFor(ABListBooks, 1000).has_value());
}

TEST_F(AddressBookProtocol, ListBooksShowsOnlyReadableHeaders) {
  BuildWorld();
  auto alice = LoggedIn("alice", "alice-pw");
  ASSERT_TRUE(alice->Send(ABListBooks));
  auto answer = alice->WaitFor(ABListBooks);
  ASSERT_TRUE(answer.has_value());
  pugi::xml_document doc;
  auto root = Parse(doc, answer->Data);
  // Comparing the full list also proves that book B, which Alice may not read, is left out.
  EXPECT_EQ(abtest::Ids(root, "ab_entity"), std::vector<std::string>{World.BookA});
  EXPECT_FALSE(abtest::HasElement(root, "acl"));
  EXPECT_FALSE(abtest::HasElement(root, "qxs_ab_connection"));
}

TEST_F(AddressBookProtocol, GetBooksFiltersForTheUser) {
  BuildWorld();
  auto alice = LoggedIn("alice", "alice-pw");
  // Asks for a readable and an unreadable book together: the answer holds book A and passes over
  // book B without an error.
  ASSERT_TRUE(alice->Send(ABGetBooks, abtest::Utf16Lines({World.BookA, World.BookB})));
  auto answer = alice->WaitFor(ABBooks);
  ASSERT_TRUE(answer.has_value());
  pugi::xml_document doc;
  auto root = Parse(doc, answer->Data);
  EXPECT_EQ(abtest::Ids(root, "ab_entity"), std::vector<std::string>{World.BookA});
  // "Secret" is missing because of its deny entry, and "In secret" goes with it although its own
  // list still grants Alice Read.
  EXPECT_EQ(abtest::Ids(root, "qxs_ab_group"), std::vector<std::string>{World.Open});
  auto connections = abtest::Ids(root, "qxs_ab_connection");
  // The ids are random and the order in the answer is no part of the promise, so both sides are
  // sorted.
  std::sort(connections.begin(), connections.end());
  std::vector<std::string> expected{World.InOpen, World.Fixed};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(connections, expected);
  EXPECT_FALSE(abtest::HasElement(root, "acl"));
  for (auto node : root.select_nodes("//qxs_ab_connection")) {
    // Alice has Read without Modify on "Fixed" alone, so that entry must say "True" and "In open"
    // must say "False".
    bool fixed = std::string(node.node().attribute("id").value()) == World.Fixed;
    EXPECT_EQ(std::string(node.node().child("read_only").text().as_string()),
              fixed ? "True" : "False");
  }
  // Naming only a book the user may not read gets no answer at all.
  ASSERT_TRUE(alice->Send(ABGetBooks, abtest::Utf16Lines({World.BookB})));
  EXPECT_FALSE(alice->WaitFor(ABBooks, 1500).has_value());
}

TEST_F(AddressBookProtocol, UpdateAddsGroupAndChildInOneRequest) {
  BuildWorld();
  auto alice = LoggedIn("alice", "alice-pw");
  const std::string parent = TMyCommonUtils::GenerateUID();
  const std::string child = TMyCommonUtils::GenerateUID();
  const std::string entry = TMyCommonUtils::GenerateUID();
  const std::string orphan = TMyCommonUtils::GenerateUID();
  // Serves as an envelope: its ID names the target book, and its groups and connections are the
  // entries to add, not the full content of the book.
  TMyABEntity request;
  request.ID = World.BookA;
  {
    auto g1 = std::make_unique<TMyABGroupEntity>();
    g1->ID = parent;
    g1->Caption = "New parent";
    auto g2 = std::make_unique<TMyABGroupEntity>();
    g2->ID = child;
    // The parent is itself new and known only from this same request, so the server has to place
    // "New parent" before it can accept this group.
    g2->ParentID = parent;
    g2->Caption = "New child";
    request.AddGroup(g1);
    request.AddGroup(g2);
    auto c1 = std::make_unique<TMyABConnectionEntity>();
    c1->ID = entry;
    c1->ParentID = child;
    c1->Caption = "New entry";
    request.AddConnection(c1);
    auto c2 = std::make_unique<TMyABConnectionEntity>();
    c2->ID = orphan;
    // A fresh id that exists neither in the book nor in the request. The entry is skipped, while
    // the rest of the request still takes effect.
    c2->ParentID = TMyCommonUtils::GenerateUID();
    request.AddConnection(c2);
  }
  request.SerializeOptions.Content = true;
  request.SerializeOptions.ForPublic = true;
  ASSERT_TRUE(alice->Send(ABUpdateEntities, request.Serialize()));
  auto notice = alice->WaitFor(ABChanged);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->StringParam, World.BookA);
  // Held to the end of the test, as the book pointer and the access lists below belong to the live
  // context.
  std::lock_guard lock(Manager->ABContext().Locker());
  TMyABEntity* book = Manager->ABContext().ABListContext.GetAddressBookById(World.BookA);
  ASSERT_NE(book->GetGroupById(parent), nullptr);
  ASSERT_NE(book->GetGroupById(child), nullptr);
  ASSERT_NE(book->GetConnectionById(entry), nullptr);
  EXPECT_EQ(book->GetConnectionById(orphan), nullptr);
  // New entries inherit the parent's entries: alice may modify what she created.
  TMyUserAccessContext& users = Manager->ABContext().UserAccessContext;
  // The request set no rights, so Modify can only have come down from the book through both new
  // groups.
  EXPECT_TRUE(users.AccessCheck(World.Alice, &book->GetConnectionById(entry)->ACL, kAccessModify));
  // The change is announced to the consoles as well as to the viewers.
  EXPECT_FALSE(ConsoleNotices.empty());
}

TEST_F(AddressBookProtocol, DeleteRespectsModifyBelow) {
  BuildWorld();
  {
    std::lock_guard lock(Manager->ABContext().Locker());
    TMyABEntity* book = Manager->ABContext().ABListContext.GetAddressBookById(World.BookA);
    // One connection in "Open" that alice may read but not modify.
    TMyABConnectionEntity* locked = abtest::AddConnection(*book, "Locked", World.Open);
    // Added after Build has copied the rights down, so this Read is all that the entry grants her.
    abtest::Grant(locked->ACL, World.Alice, kAccessRead);
  }
  auto alice = LoggedIn("alice", "alice-pw");
  // Ids go one per line in Data, the book they belong to in StringParam. The notice comes even
  // though the group itself stays, so it can be waited for.
  ASSERT_TRUE(alice->Send(ABDeleteGroups, abtest::Lines({World.Open}), World.BookA));
  ASSERT_TRUE(alice->WaitFor(ABChanged).has_value());
  ASSERT_TRUE(
      alice->Send(ABDeleteConnections, abtest::Lines({World.Fixed, World.InOpen}), World.BookA));
  // Each id is judged by itself: the refused "Fixed" doesn't keep "In open" from being deleted.
  ASSERT_TRUE(alice->WaitFor(ABChanged).has_value());
  std::lock_guard lock(Manager->ABContext().Locker());
  TMyABEntity* book = Manager->ABContext().ABListContext.GetAddressBookById(World.BookA);
  EXPECT_NE(book->GetGroupById(World.Open), nullptr);        // a child without Modify keeps it
  EXPECT_NE(book->GetConnectionById(World.Fixed), nullptr);  // read-only entry stays
  EXPECT_EQ(book->GetConnectionById(World.InOpen), nullptr);
}

TEST_F(AddressBookProtocol, DeleteGroupTakesTheWholeSubtree) {
  BuildWorld();
  std::string inner;
  {
    std::lock_guard lock(Manager->ABContext().Locker());
    TMyABEntity* book = Manager->ABContext().ABListContext.GetAddressBookById(World.BookA);
    TMyABGroupEntity* group = abtest::AddGroup(*book, "Inner", World.Open);
    // The new group starts with an empty list. Without Modify here it would hold back the deletion
    // of "Open", as the locked entry does in the test before.
    abtest::Grant(group->ACL, World.Alice, kAccessRead | kAccessModify);
    // Kept as a copy, since the group is gone by the time the id is needed.
    inner = group->ID;
  }
  auto alice = LoggedIn("alice", "alice-pw");
  ASSERT_TRUE(alice->Send(ABDeleteGroups, abtest::Lines({World.Open}), World.BookA));
  ASSERT_TRUE(alice->WaitFor(ABChanged).has_value());
  std::lock_guard lock(Manager->ABContext().Locker());
  TMyABEntity* book = Manager->ABContext().ABListContext.GetAddressBookById(World.BookA);
  EXPECT_EQ(book->GetGroupById(World.Open), nullptr);
  EXPECT_EQ(book->GetGroupById(inner), nullptr);
  EXPECT_EQ(book->GetConnectionById(World.InOpen), nullptr);
}

TEST_F(AddressBookProtocol, MoveWithinAndAcrossBooks) {
  BuildWorld();
  std::string duplicate;
  {
    std::lock_guard lock(Manager->ABContext().Locker());
    TMyABList& list = Manager->ABContext().ABListContext;
    // Alice may also modify book B; B already holds an entry with the id of "In open".
    abtest::Grant(list.GetAddressBookById(World.BookB)->ACL, World.Alice,
                  kAccessRead | kAccessModify);
    TMyABEntity* b = list.GetAddressBookById(World.BookB);
    auto clash = std::make_unique<TMyABConnectionEntity>();
    // The same id in both books makes the later move of "In open" collide.
    clash->ID = World.InOpen;
    clash->Caption = "Clash";
    b->AddConnection(clash);
  }
  auto alice = LoggedIn("alice", "alice-pw");
  // Sends one move request and takes in its notices, so the next step doesn't mistake an old
  // notice for its own. An empty AGroup means the root of the target book.
  auto move = [&](const std::string& AFrom, const std::string& ATo, const std::string& AGroup,
                  std::initializer_list<std::string> AConnections,
                  std::initializer_list<std::string> AGroups) {
    TMyABOperationInfo info;
    info.SourceAddressBookId = AFrom;
    info.DestAddressBookId = ATo;
    info.DestGroupId = AGroup;
    info.Data1 = abtest::Lines(AConnections);
    info.Data2 = abtest::Lines(AGroups);
    // A failed ASSERT leaves just this lambda; the test goes on behind the call.
    ASSERT_TRUE(alice->Send(ABMoveEntities, info.Serialize()));
    ASSERT_TRUE(alice->WaitFor(ABChanged).has_value());
    if (AFrom != ATo) {
      ASSERT_TRUE(alice->WaitFor(ABChanged).has_value());  // one notice per book
    }
  };
  // Across: the clashing connection stays; the group moves with its entry.
  move(World.BookA, World.BookB, "", {World.InOpen}, {});
  // Moving asks for Modify, which Alice still has on "Secret" although Read is denied to her
  // there.
  move(World.BookA, World.BookB, "", {}, {World.Secret});
  {
    std::lock_guard lock(Manager->ABContext().Locker());
    TMyABList& list = Manager->ABContext().ABListContext;
    TMyABEntity* a = list.GetAddressBookById(World.BookA);
    TMyABEntity* b = list.GetAddressBookById(World.BookB);
    EXPECT_NE(a->GetConnectionById(World.InOpen), nullptr);
    // The entry already in book B wins the clash: it is not overwritten, and the one from book A
    // stays where it was.
    EXPECT_EQ(b->GetConnectionById(World.InOpen)->Caption, "Clash");
    EXPECT_EQ(a->GetGroupById(World.Secret), nullptr);
    ASSERT_NE(b->GetGroupById(World.Secret), nullptr);
    ASSERT_NE(b->GetConnectionById(World.InSecret), nullptr);
    EXPECT_EQ(b->GetConnectionById(World.InSecret)->ParentID, World.Secret);
    // The parent stays the same, but the entry must now name book B as its owner.
    EXPECT_EQ(b->GetConnectionById(World.InSecret)->ABID, World.BookB);
  }
  // Within: the same connection moves into a group.
  move(World.BookA, World.BookA, World.Open, {World.Fixed, World.InOpen}, {});
  std::lock_guard lock(Manager->ABContext().Locker());
  TMyABEntity* a = Manager->ABContext().ABListContext.GetAddressBookById(World.BookA);
  EXPECT_EQ(a->GetConnectionById(World.InOpen)->ParentID, World.Open);
  EXPECT_EQ(a->GetConnectionById(World.Fixed)->ParentID, "");  // no Modify: stays
}

TEST_F(AddressBookProtocol, OverlappingMoveAcrossBooksMovesEachEntryOnce) {
  BuildWorld();
  std::string inner, innerEntry;
  {
    std::lock_guard lock(Manager->ABContext().Locker());
    TMyABList& list = Manager->ABContext().ABListContext;
    abtest::Grant(list.GetAddressBookById(World.BookB)->ACL, World.Alice,
                  kAccessRead | kAccessModify);
    TMyABEntity* a = list.GetAddressBookById(World.BookA);
    TMyABGroupEntity* group = abtest::AddGroup(*a, "Inner", World.Open);
    // Entries made after Build inherit nothing, so both new ones need their own Modify to be
    // movable.
    abtest::Grant(group->ACL, World.Alice, kAccessRead | kAccessModify);
    inner = group->ID;
    TMyABConnectionEntity* entry = abtest::AddConnection(*a, "Inner entry", inner);
    abtest::Grant(entry->ACL, World.Alice, kAccessRead | kAccessModify);
    innerEntry = entry->ID;
  }
  auto alice = LoggedIn("alice", "alice-pw");
  TMyABOperationInfo info;
  info.SourceAddressBookId = World.BookA;
  info.DestAddressBookId = World.BookB;
  // The entry is named directly, and reached twice more through its group "Inner" and through
  // "Open" around it. The request must still move it once.
  info.Data1 = abtest::Lines({innerEntry});
  info.Data2 = abtest::Lines({World.Open, inner});
  ASSERT_TRUE(alice->Send(ABMoveEntities, info.Serialize()));
  // Two notices are due, one for the source book and one for the target.
  ASSERT_TRUE(alice->WaitFor(ABChanged).has_value());
  ASSERT_TRUE(alice->WaitFor(ABChanged).has_value());
  std::lock_guard lock(Manager->ABContext().Locker());
  TMyABEntity* b = Manager->ABContext().ABListContext.GetAddressBookById(World.BookB);
  // Counts over the whole list, because a lookup by id gives back one entry and would hide a
  // second with the same id.
  auto count = [](auto& AList, const std::string& AId) {
    return std::count_if(AList.begin(), AList.end(),
                         [&](const auto& AEntry) { return AEntry->ID == AId; });
  };
  EXPECT_EQ(count(b->Groups(), World.Open), 1);
  EXPECT_EQ(count(b->Groups(), inner), 1);
  EXPECT_EQ(count(b->Connections(), innerEntry), 1);
  EXPECT_EQ(b->GetGroupById(inner)->ParentID, World.Open);  // the structure inside is kept
  // Naming the inner items separately must not lift them to the root of book B, although the
  // request gives no target group.
  EXPECT_EQ(b->GetConnectionById(innerEntry)->ParentID, inner);
}

TEST_F(AddressBookProtocol, ChangeNoticeReachesExactlyTheReaders) {
  BuildWorld();
  auto alice = LoggedIn("alice", "alice-pw");
  auto bob = LoggedIn("bob", "bob-pw");
  TAddressBookClient anonymous;
  ASSERT_TRUE(anonymous.Connect(Port));
  ASSERT_TRUE(anonymous.KeyExchange());
  // Raises the notice directly, without a change to the book, so that only the choice of receivers
  // is tested.
  Manager->ABChangedNotify(World.BookA);
  auto notice = alice->WaitFor(ABChanged, 3000);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->StringParam, World.BookA);
  // Bob's wait has already given a stray notice 800 ms to arrive, so the anonymous client needs
  // just a short one after it.
  EXPECT_FALSE(bob->WaitFor(ABChanged, 800).has_value());
  EXPECT_FALSE(anonymous.WaitFor(ABChanged, 200).has_value());
  // An empty identifier reaches every logged-in client.
  Manager->ABChangedNotify("");
  EXPECT_TRUE(alice->WaitFor(ABChanged, 3000).has_value());
  EXPECT_TRUE(bob->WaitFor(ABChanged, 3000).has_value());
  // Even a notice for everybody stops at a client that has a key but no login.
  EXPECT_FALSE(anonymous.WaitFor(ABChanged, 500).has_value());
}

// A notice needs only the session key: a host that never logs in passes one to a user's sessions.
TEST_F(AddressBookProtocol, UserNoticeReachesEveryClientOfTheUser) {
  BuildWorld();
  auto alice1 = LoggedIn("alice", "alice-pw");
  auto alice2 = LoggedIn("alice", "alice-pw");
  auto bob = LoggedIn("bob", "bob-pw");
  TAddressBookClient host;
  ASSERT_TRUE(host.Connect(Port));
  ASSERT_TRUE(host.KeyExchange());
  // Goes up with each sender, from 7 to 8, so a late copy of the first notice can't pass for the
  // second.
  int intParam = 7;
  for (TAddressBookClient* sender : {bob.get(), &host}) {
    TPeerMessage notice;
    notice.Code = ABUserNotice;
    // Names the user to reach. The text goes out in StringParam2 and arrives in StringParam, since
    // the receiver doesn't need the address any more.
    notice.StringParam = World.Alice;
    notice.StringParam2 = "hello";
    notice.IntParam = intParam;
    ASSERT_TRUE(sender->Send(notice));
    for (auto* client : {alice1.get(), alice2.get()}) {
      auto got = client->WaitFor(ABUserNotice, 3000);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->StringParam, "hello");
      EXPECT_EQ(got->IntParam, intParam);
    }
    ++intParam;
  }
  // The senders get no copy of what they sent.
  EXPECT_FALSE(bob->WaitFor(ABUserNotice, 500).has_value());
  EXPECT_FALSE(host.WaitFor(ABUserNotice, 100).has_value());
}

// Request 150 answers the rights of the user it names, for a logged-in viewer and for a host that
// only holds the session key.
TEST_F(AddressBookProtocol, RemoteRightsAreThoseOfTheNamedUser) {
  BuildWorld();
  auto alice = LoggedIn("alice", "alice-pw");
  TAddressBookClient host;
  ASSERT_TRUE(host.Connect(Port));
  ASSERT_TRUE(host.KeyExchange());
  // The list travels with the request and is not stored in any book; the server works out what it
  // gives the named user.
  TMyACL acl;
  abtest::Grant(acl, World.Alice, kRAccessRemoteControl | kRAccessFileTransfer);
  abtest::Grant(acl, World.Bob, kRAccessViewOnly);
  struct TCase {
    std::string User;
    std::int64_t Expected;
  };
  for (TAddressBookClient* asker : {alice.get(), &host}) {
    // 5 is the combined mask of Alice's two rights and 2 is Bob's single one. An empty or unknown
    // user has no rights, which gives 0.
    for (const TCase& c :
         {TCase{World.Alice, 5}, TCase{World.Bob, 2}, TCase{"", 0}, TCase{"no-such-user", 0}}) {
      TPeerMessage request;
      request.Code = ABRemoteRights;
      request.StringParam = c.User;
      request.Data = acl.Serialize();
      ASSERT_TRUE(asker->Send(request));
      auto answer = asker->WaitFor(ABRemoteRights);
      // No rights is still an answer, so a client can tell a 0 from a request that was not served.
      ASSERT_TRUE(answer.has_value()) << c.User;
      EXPECT_EQ(answer->IntParam, c.Expected) << c.User;
      // Just the mask comes back, neither the list nor the user's id.
      EXPECT_TRUE(answer->Data.empty());
      EXPECT_TRUE(answer->StringParam.empty());
    }
  }
}

TEST_F(AddressBookProtocol, KeepAliveAboutEveryFourSeconds) {
  BuildWorld();
  // Set up before the connection, so its keep-alive timing runs on this clock from the start.
  TManualTickSource clock;
  TAddressBookClient client;
  ASSERT_TRUE(client.Connect(Port));
  // Lets the first traffic of the connection pass before the base count is taken.
  client.Collect(300);
  std::size_t before = client.KeepAliveTimes().size();
  // 3500 ms are too short for a keep-alive; 600 more make 4100 and bring exactly one, and the next
  // 4100 bring one more. The Collect calls give the frames real time to arrive.
  clock.Advance(3500);
  client.Collect(400);
  EXPECT_EQ(client.KeepAliveTimes().size(), before);
  clock.Advance(600);
  client.Collect(400);
  EXPECT_EQ(client.KeepAliveTimes().size(), before + 1);
  clock.Advance(4100);
  client.Collect(400);
  EXPECT_EQ(client.KeepAliveTimes().size(), before + 2);
}

TEST_F(AddressBookProtocol, ProtocolChangesSurviveARestartByteForByte) {
  BuildWorld();
  {
    auto alice = LoggedIn("alice", "alice-pw");
    TMyABEntity request;
    request.ID = World.BookA;
    auto group = std::make_unique<TMyABGroupEntity>();
    group->ID = TMyCommonUtils::GenerateUID();
    // Holds characters outside ASCII and XML's own marks, so the encoding and the escaping are
    // both tested on the way in, on disk and on the way back.
    group->Caption = "Ünïcode & <marks>";
    request.AddGroup(group);
    request.SerializeOptions.Content = true;
    request.SerializeOptions.ForPublic = true;
    ASSERT_TRUE(alice->Send(ABUpdateEntities, request.Serialize()));
    ASSERT_TRUE(alice->WaitFor(ABChanged).has_value());
  }
  Manager->SaveContextToDisk();
  // Must come before the manager is destroyed, as the restarted one knows only what is on disk.
  ASSERT_TRUE(Manager->FlushPendingSave());
  std::string before;
  {
    std::lock_guard lock(Manager->ABContext().Locker());
    Manager->ABContext().SerializeOptions.Content = true;
    before = Manager->ABContext().Serialize();
  }
  // The server goes first, because its handlers are wired to the manager that is destroyed next.
  Server->Stop();
  Manager.reset();
  TMyAddressBookManager restarted(false);
  restarted.SetDataFolder(Folder / "data");
  restarted.LoadContextFromDisk();
  restarted.ABContext().SerializeOptions.Content = true;
  EXPECT_EQ(restarted.ABContext().Serialize(), before);
  StartManager();  // for TearDown
}

}  // namespace
}  // namespace tarvox

namespace tarvox {
namespace {

// Request 530 on entries that exist: fields change, access lists stay unless the entry moves.
class AddressBookUpdate : public AddressBookProtocol {
 protected:
  // Sends one entry of book A as an update and returns after the sender has seen the notice, so
  // the caller can look at the result at once. The caller must not hold the context lock. The
  // checks are EXPECTs because an ASSERT can't be used in a function that returns a value.
  std::string UpdateConnection(peers::TAddressBookClient& AClient, const std::string& AId,
                               const std::string& AParent, const std::string& ACaption,
                               const std::string& AComment) {
    TMyABEntity request;
    request.ID = World.BookA;
    auto connection = std::make_unique<TMyABConnectionEntity>();
    connection->ID = AId;
    connection->ParentID = AParent;
    connection->Caption = ACaption;
    connection->Comment = AComment;
    abtest::Grant(connection->ACL, World.Bob, kAccessRead | kAccessModify);  // must be ignored
    request.AddConnection(connection);
    request.SerializeOptions.Content = true;
    request.SerializeOptions.ForPublic = false;  // even a request that carries lists
    EXPECT_TRUE(AClient.Send(ABUpdateEntities, request.Serialize()));
    EXPECT_TRUE(AClient.WaitFor(ABChanged).has_value());
    return AId;
  }
  // Takes no lock, so the caller has to hold it while using the pointer. Gives null for an unknown
  // entry, but book A itself must exist.
  TMyABConnectionEntity* Live(const std::string& AId) {
    return Manager->ABContext()
        .ABListContext.GetAddressBookById(World.BookA)
        ->GetConnectionById(AId);
  }
};

TEST_F(AddressBookUpdate, LaterRequestOverwritesEveryFieldAndKeepsTheAccessList) {
  BuildWorld();
  std::string aclBefore;
  {
    std::lock_guard lock(Manager->ABContext().Locker());
    // Kept as text, since the list may change in place and a pointer to it would compare it with
    // itself.
    aclBefore = Live(World.InOpen)->ACL.Serialize();
  }
  auto first = LoggedIn("alice", "alice-pw");
  auto second = LoggedIn("alice", "alice-pw");
  UpdateConnection(*first, World.InOpen, World.Open, "First caption", "first comment");
  // Takes the old notice out of the second client's way. Otherwise the next call would accept it
  // as the answer to its own update, and the checks could run too early.
  ASSERT_TRUE(second->WaitFor(ABChanged).has_value());  // the notice of the first change
  UpdateConnection(*second, World.InOpen, World.Open, "Second caption", "");
  std::lock_guard lock(Manager->ABContext().Locker());
  TMyABConnectionEntity* live = Live(World.InOpen);
  EXPECT_EQ(live->Caption, "Second caption");
  EXPECT_EQ(live->Comment, "");  // the later request wins field by field, also where empty
  EXPECT_EQ(live->ACL.Serialize(), aclBefore);
  // The request granted Bob Read and Modify; neither may have reached the live entry.
  EXPECT_FALSE(
      Manager->ABContext().UserAccessContext.AccessCheck(World.Bob, &live->ACL, kAccessRead));
}

TEST_F(AddressBookUpdate, MovedEntryTakesTheInheritedEntriesOfItsNewParent) {
  BuildWorld();
  std::string helper = TMyCommonUtils::GenerateUID();
  {
    std::lock_guard lock(Manager->ABContext().Locker());
    // Bob may read what lies in "Open" (inherited to its children), not what lies at the root.
    TMyABGroupEntity* open = Manager->ABContext()
                                 .ABListContext.GetAddressBookById(World.BookA)
                                 ->GetGroupById(World.Open);
    auto entry = std::make_unique<TMyACE>();
    // A known id lets the test find this access entry again later, which is why it is built by
    // hand and not with Grant.
    entry->ID = helper;
    entry->Sid = World.Bob;
    entry->AccessMask = kAccessRead;
    // Added to the group alone. "In open" got its list earlier and doesn't receive this entry
    // until it moves.
    open->ACL.AddAce(entry);
  }
  auto alice = LoggedIn("alice", "alice-pw");
  // An empty parent moves the entry to the root, where it takes over the book's list.
  UpdateConnection(*alice, World.InOpen, "", "At the root now", "");
  {
    std::lock_guard lock(Manager->ABContext().Locker());
    EXPECT_EQ(Live(World.InOpen)->ParentID, "");
    EXPECT_EQ(Live(World.InOpen)->ACL.GetAceById(helper), nullptr);
  }
  // Sent with the lock released, as the server works on the same context to apply it.
  UpdateConnection(*alice, World.InOpen, World.Open, "Back in open", "");
  std::lock_guard lock(Manager->ABContext().Locker());
  // The inherited copy keeps the id of the entry on the group, so it can be looked up by that id.
  EXPECT_NE(Live(World.InOpen)->ACL.GetAceById(helper), nullptr);
}

}  // namespace
}  // namespace tarvox

namespace tarvox {
namespace {

// Reads the thread count of the process from /proc. "Threads:" is eight characters long, so
// "Threads:\t7" leaves "\t7", and stoi skips the tab and gives 7. Returns -1 if the line isn't
// found.
int ProcessThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST_F(AddressBookProtocol, FloodOfRequestsStartsNoThreads) {
  BuildWorld();
  TAddressBookClient stranger;
  ASSERT_TRUE(stranger.Connect(Port));
  auto alice = LoggedIn("alice", "alice-pw");
  // Taken once both clients are connected, so that what the connections themselves need is not
  // counted as growth.
  const int threadsBefore = ProcessThreadCount();
  // Unkeyed requests, then keyed but not logged in: dropped before they cost anything.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(stranger.Send(ABListUsers));
  ASSERT_TRUE(stranger.KeyExchange());
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(stranger.Send(ABListUsers));
  // A logged-in client may queue only so many at once.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(alice->Send(ABListUsers));
  // The highest number of queued requests seen on one client, sampled 20 times at 10 ms intervals
  // while the flood is worked off.
  int maxPending = 0;
  for (int i = 0; i < 20; ++i) {
    for (auto& client : Manager->AddressBookConnections()) {
      maxPending = std::max(maxPending, static_cast<int>(client->ThreadCount()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto strangerSaw = stranger.Collect(500);
  // None of the stranger's 600 requests may be answered, neither those before the key nor those
  // after it.
  for (const auto& message : strangerSaw) EXPECT_NE(message.Code, ABListUsers);
  auto answered = alice->Collect(1500);
  // Some answers are enough: requests above the limit may be dropped, so not all 200 need one.
  EXPECT_FALSE(answered.empty());
  EXPECT_LE(maxPending, TMyAddressBookThread::kMaxRequestsPerClient);
  // Server and clients share this process, so an equal count means that neither side started a
  // thread for the load.
  EXPECT_EQ(ProcessThreadCount(), threadsBefore);
}

}  // namespace
}  // namespace tarvox
