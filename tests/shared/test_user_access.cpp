// Users, groups, access lists, the access check and inheritance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uAccessMaps.h"
#include "uHashAndBase64.h"
#include "uUserAccess.h"

namespace tarvox {
namespace {

// The member order is what the brace lists in the tables rely on. The two defaults let most rows
// stop after Allowed; a row that sets Inherited must also spell out AppliesTo, as in {sid, 2,
// true, 0, true}.
struct TAceSpec {
  std::string Sid;
  std::uint64_t Mask;
  bool Allowed;
  std::int32_t AppliesTo = TMyACE::kAppliesAll;
  bool Inherited = false;
};

// Builds an entry and hands it to the list, leaving the ID as TMyACE sets it. A failing
// ASSERT_TRUE in a helper only leaves the helper: the test is marked as failed, but the caller
// runs on.
void AddAce(TMyACL& AACL, const TAceSpec& ASpec) {
  auto ace = std::make_unique<TMyACE>();
  ace->Sid = ASpec.Sid;
  ace->AccessMask = ASpec.Mask;
  ace->Allowed = ASpec.Allowed;
  ace->AppliesTo = ASpec.AppliesTo;
  ace->InheritedAce = ASpec.Inherited;
  ASSERT_TRUE(AACL.AddAce(ace));
}

// A context with user "u" in group "g" (both active) and an inactive user "x" in "g".
class AccessFixture : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture object, so tests may deactivate or delete principals
  // without affecting one another.
  void SetUp() override {
    auto user = std::make_unique<TMyUserAccessUser>();
    user->ID = "{USER-U}";
    user->Name = "alice";
    user->SetPassword("secret");
    Context.AddUser(user);
    auto inactive = std::make_unique<TMyUserAccessUser>();
    inactive->ID = "{USER-X}";
    inactive->Name = "xavier";
    inactive->Active = false;
    Context.AddUser(inactive);
    auto group = std::make_unique<TMyUserAccessGroup>();
    group->ID = "{GROUP-G}";
    group->Name = "staff";
    // The first member is written in lower case although the user's ID is upper case, so every
    // check through the group also relies on membership ignoring case.
    group->Members = {"{user-u}", "{USER-X}"};
    Context.AddGroup(group);
  }
  TMyUserAccessContext Context;
};

// One row asks whether Sid gets the Desired bits from a list made of Aces.
struct TCheckCase {
  const char* Name;
  std::vector<TAceSpec> Aces;
  std::string Sid;
  std::uint64_t Desired;
  bool Expected;
};

TEST_F(AccessFixture, AccessCheckTable) {
  // A grant needs one single entry that covers all desired bits. Masks 1 and 2 do not add up to 3,
  // because 1 & 3 is 1 and 2 & 3 is 2. A deny counts only if it covers the request as well: deny 2
  // stops a request for 2 but not one for 1, since 2 & 1 is 0. A covering deny beats an allow
  // wherever it stands in the list, and entries of the user's groups count like the user's own.
  const std::vector<TCheckCase> cases = {
      {"allow 3 covers 2", {{"{USER-U}", 3, true}}, "{USER-U}", 2, true},
      {"allow 3 misses 4", {{"{USER-U}", 3, true}}, "{USER-U}", 4, false},
      {"bits never combined", {{"{USER-U}", 1, true}, {"{USER-U}", 2, true}}, "{USER-U}", 3, false},
      {"covering deny wins", {{"{USER-U}", 3, true}, {"{USER-U}", 2, false}}, "{USER-U}", 2, false},
      {"deny not covering bit 1",
       {{"{USER-U}", 3, true}, {"{USER-U}", 2, false}},
       "{USER-U}",
       1,
       true},
      {"deny after allow still wins",
       {{"{USER-U}", 1, true}, {"{USER-U}", 1, false}},
       "{USER-U}",
       1,
       false},
      {"sid compared without case", {{"{user-u}", 2, true}}, "{User-U}", 2, true},
      {"group entry grants member", {{"{GROUP-G}", 2, true}}, "{USER-U}", 2, true},
      {"group deny refuses member",
       {{"{USER-U}", 2, true}, {"{group-g}", 2, false}},
       "{USER-U}",
       2,
       false},
      {"group asks for itself", {{"{GROUP-G}", 1, true}}, "{GROUP-G}", 1, true},
      {"inactive user refused", {{"{USER-X}", 2, true}}, "{USER-X}", 2, false},
      {"unknown principal", {{"{NOBODY}", 2, true}}, "{NOBODY}", 2, false},
      {"empty sid", {{"", 2, true}}, "", 2, false},
      {"subobjects only never applies",
       {{"{USER-U}", 2, true, TMyACE::kAppliesSubOnly}},
       "{USER-U}",
       2,
       false},
      {"this object only applies",
       {{"{USER-U}", 2, true, TMyACE::kAppliesThisOnly}},
       "{USER-U}",
       2,
       true},
      {"subobject-only deny ignored",
       {{"{USER-U}", 2, true}, {"{USER-U}", 2, false, TMyACE::kAppliesSubOnly}},
       "{USER-U}",
       2,
       true},
      {"inherited entries count", {{"{USER-U}", 2, true, 0, true}}, "{USER-U}", 2, true},
      {"other user's entry", {{"{USER-X}", 2, true}}, "{USER-U}", 2, false},
      {"high mask bit",
       {{"{USER-U}", 0x8000000000000001ull, true}},
       "{USER-U}",
       0x8000000000000000ull,
       true},
  };
  for (const TCheckCase& c : cases) {
    // A new list for each row, so no entries carry over from the row before.
    TMyACL acl;
    for (const TAceSpec& spec : c.Aces) AddAce(acl, spec);
    EXPECT_EQ(Context.AccessCheck(c.Sid, &acl, c.Desired), c.Expected) << c.Name;
  }
}

TEST_F(AccessFixture, InactiveGroupOrUserLosesGroupGrant) {
  TMyACL acl;
  AddAce(acl, {"{GROUP-G}", 2, true});
  // Shows first that the grant works, so the refusals below can only come from the changed Active
  // flags.
  ASSERT_TRUE(Context.AccessCheck("{USER-U}", &acl, 2));
  Context.GetGroupById("{GROUP-G}")->Active = false;
  EXPECT_FALSE(Context.AccessCheck("{USER-U}", &acl, 2));
  EXPECT_FALSE(Context.AccessCheck("{GROUP-G}", &acl, 2));
  // The group is switched back on before the user is switched off; otherwise the last refusal
  // would not show which of the two caused it.
  Context.GetGroupById("{GROUP-G}")->Active = true;
  Context.GetUserById("{USER-U}")->Active = false;
  EXPECT_FALSE(Context.AccessCheck("{USER-U}", &acl, 2));
}

TEST_F(AccessFixture, OverlongSidRefusedEvenIfAUserCarriesIt) {
  // The user exists and the entry grants exactly this SID, so the length of 1025 characters is the
  // one thing left that can cause the refusal.
  std::string longSid(1025, 'a');
  auto user = std::make_unique<TMyUserAccessUser>();
  user->ID = longSid;
  ASSERT_TRUE(Context.AddUser(user));
  TMyACL acl;
  AddAce(acl, {longSid, 2, true});
  EXPECT_FALSE(Context.AccessCheck(longSid, &acl, 2));
  // A null list grants nothing; it is not treated as "no restrictions".
  EXPECT_FALSE(Context.AccessCheck("{USER-U}", nullptr, 2));
}

TEST_F(AccessFixture, ThousandsOfEntriesStayCorrect) {
  TMyACL acl;
  // These entries come before the only matching one, so the check has to get past all of them.
  // Their mask 3 includes bit 1, so counting a foreign entry by mistake would show in the request
  // for 1 below.
  for (int i = 0; i < 5000; ++i) AddAce(acl, {"{OTHER-" + std::to_string(i) + "}", 3, true});
  AddAce(acl, {"{GROUP-G}", 2, true});
  EXPECT_TRUE(Context.AccessCheck("{USER-U}", &acl, 2));
  EXPECT_FALSE(Context.AccessCheck("{USER-U}", &acl, 1));
  // The same list survives a round trip through its document.
  TMyACL copy;
  copy.UnSerialize(acl.Serialize());
  // 5000 foreign entries plus the group's one.
  EXPECT_EQ(copy.ACL.size(), 5001u);
  EXPECT_TRUE(Context.AccessCheck("{USER-U}", &copy, 2));
}

TEST_F(AccessFixture, AuthUserMatchesNameAndHashExactly) {
  // AuthUser takes the hash, not the password, and returns the user's ID, or an empty string when
  // the login is refused.
  std::string hash = TMyHashUtils::SHA512("secret");
  EXPECT_EQ(Context.AuthUser("alice", hash), "{USER-U}");
  EXPECT_EQ(Context.AuthUser("Alice", hash), "");
  // The lookup by name ignores case, while AuthUser above refuses "Alice". Replacing one kind of
  // comparison with the other would change who can log in.
  EXPECT_NE(Context.GetUserByName("ALICE"), nullptr);
  EXPECT_EQ(Context.AuthUser("alice", TMyHashUtils::SHA512("wrong")), "");
  EXPECT_EQ(Context.AuthUser("  ", ""), "");
  EXPECT_EQ(Context.AuthUser("xavier", ""), "");  // inactive, no hash
}

TEST_F(AccessFixture, AddAndDeleteRefuseDuplicatesAndUnknowns) {
  auto group = std::make_unique<TMyUserAccessGroup>();
  // Differs from the fixture's group only in case, which is enough to count as a duplicate.
  group->ID = "{group-g}";
  EXPECT_FALSE(Context.AddGroup(group));
  EXPECT_NE(group, nullptr);  // the caller keeps what was refused
  // A null pointer is refused with false like a duplicate; it does not raise.
  std::unique_ptr<TMyUserAccessGroup> none;
  EXPECT_FALSE(Context.AddGroup(none));
  auto user = std::make_unique<TMyUserAccessUser>();
  user->ID = "{User-U}";
  EXPECT_FALSE(Context.AddUser(user));
  EXPECT_TRUE(Context.DeleteUser("{user-x}"));
  // The first call removed the user, so the same ID is now unknown.
  EXPECT_FALSE(Context.DeleteUser("{user-x}"));
  EXPECT_FALSE(Context.DeleteGroup("{nope}"));
  // Users and groups come back through one common base type, and the cast tells which of them was
  // found.
  EXPECT_NE(dynamic_cast<TMyUserAccessGroup*>(Context.GetObjectBySid("{group-g}")), nullptr);
  EXPECT_EQ(Context.GetObjectBySid("{nope}"), nullptr);
}

TEST(UserAccessText, UnicodeNamesCompareWithoutCase) {
  // The first letters are two-byte UTF-8 sequences, C3 84 and C3 A4. Folding only ASCII letters
  // would leave them different.
  EXPECT_TRUE(TMyTextCompare::SameText("\xC3\x84rger", "\xC3\xA4RGER"));  // Ärger / äRGER
  EXPECT_FALSE(TMyTextCompare::SameText("abc", "abd"));
}

TEST(UserAccessText, CommaTextRoundTrip) {
  const std::vector<std::vector<std::string>> lists = {
      {}, {"a"}, {"a", "b"}, {"with blank", "x,y", "q\"uote"}, {"1.2.3.4;1.2.3.9", "10.0.0.1"}};
  // Items with blanks, commas or quotes only survive because they are quoted on writing. The empty
  // list must come back as no items, not as one empty item.
  for (const auto& list : lists) EXPECT_EQ(FromCommaText(ToCommaText(list)), list);
  EXPECT_EQ(ToCommaText({"a b", "c"}), "\"a b\",c");
  // Blanks around the commas are dropped when an item is not quoted.
  EXPECT_EQ(FromCommaText("a, b ,c"), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(CompareObjects, GroupsFirstThenByName) {
  TMyUserAccessUser ua, ub;
  ua.Name = "a";
  ub.Name = "b";
  TMyUserAccessGroup g;
  // Named "z" on purpose: by name alone the group would sort after user "a", so its first place
  // must come from its type.
  g.Name = "z";
  EXPECT_EQ(TMyUserAccessContext::CompareObjects(&ua, &ub), -1);
  EXPECT_EQ(TMyUserAccessContext::CompareObjects(&ub, &ua), 1);
  EXPECT_EQ(TMyUserAccessContext::CompareObjects(&ua, &g), 1);
  EXPECT_EQ(TMyUserAccessContext::CompareObjects(&g, &ua), -1);
  // A null object compares as equal instead of being dereferenced.
  EXPECT_EQ(TMyUserAccessContext::CompareObjects(nullptr, &ua), 0);
}

// Inheritance: a parent with entries for this object only (1), subobjects only (2) and both (0).
TEST(Inheritance, CopiesSubobjectEntriesAsInherited) {
  // The child starts with an entry of its own and one inherited earlier, so both runs show what
  // happens to each kind.
  TMyACL parent, child;
  AddAce(parent, {"{P-ALL}", 3, true, TMyACE::kAppliesAll});
  AddAce(parent, {"{P-THIS}", 1, true, TMyACE::kAppliesThisOnly});
  AddAce(parent, {"{P-SUB}", 2, false, TMyACE::kAppliesSubOnly});
  AddAce(child, {"{C-OWN}", 2, true});
  AddAce(child, {"{C-OLD-INHERITED}", 2, true, 0, true});

  // With InheritedOnly set, the child's own entries stay and only the inherited ones are replaced;
  // without it the whole list is replaced. Copies go behind the kept entries, and {P-THIS} is
  // passed down in neither case.
  struct TCase {
    bool InheritedOnly;
    std::vector<std::string> ExpectedSids;
  };
  for (const TCase& c :
       {TCase{true, {"{C-OWN}", "{P-ALL}", "{P-SUB}"}}, TCase{false, {"{P-ALL}", "{P-SUB}"}}}) {
    TMyACL dest;
    // SetNewInheritedACL changes its destination in place, so each round works on a new copy of
    // the child.
    dest.Assign(child);
    // Starts at false so the check below can see the difference: a full replacement switches
    // inheritance on, while a refresh of the inherited entries leaves it off.
    dest.EnableInherit = false;
    TMyUserAccessContext::SetNewInheritedACL(parent, dest, c.InheritedOnly);
    std::vector<std::string> sids;
    for (auto& ace : dest.ACL) sids.push_back(ace->Sid);
    EXPECT_EQ(sids, c.ExpectedSids) << c.InheritedOnly;
    EXPECT_EQ(dest.EnableInherit, !c.InheritedOnly);
    for (auto& ace : dest.ACL) {
      if (ace->Sid == "{C-OWN}") continue;
      EXPECT_TRUE(ace->InheritedAce);
      // The copy of {P-SUB} must lose its subobjects-only setting, or it would not apply to the
      // child that received it.
      EXPECT_EQ(ace->AppliesTo, TMyACE::kAppliesAll);
      // The copy keeps the ancestor's entry ID, so it can be traced to its owner.
      EXPECT_NE(parent.GetAceById(ace->ID), nullptr);
    }
  }
  // Subobjects-only entry: never grants on its own object, applies to the child's copy.
  TMyUserAccessContext context;
  auto group = std::make_unique<TMyUserAccessGroup>();
  group->ID = "{P-SUB}";
  // AccessCheck refuses unknown principals, so the group has to exist for the two checks to depend
  // on the entry alone.
  context.AddGroup(group);
  TMyACL grant, below;
  AddAce(grant, {"{P-SUB}", 2, true, TMyACE::kAppliesSubOnly});
  EXPECT_FALSE(context.AccessCheck("{P-SUB}", &grant, 2));
  TMyUserAccessContext::SetNewInheritedACL(grant, below, false);
  EXPECT_TRUE(context.AccessCheck("{P-SUB}", &below, 2));
}

TEST(Inheritance, ListAsItsOwnSourceAndRepeatedApplication) {
  TMyACL acl;
  AddAce(acl, {"{A}", 2, true});
  // Source and destination are the same object, so entries are added to the very list being read.
  // The own entry is kept and must not be doubled.
  TMyUserAccessContext::SetNewInheritedACL(acl, acl, true);
  ASSERT_EQ(acl.ACL.size(), 1u);  // the copy's ID exists already, so it is dropped
  TMyACL child;
  TMyUserAccessContext::SetNewInheritedACL(acl, child, true);
  // The first call's copy is marked as inherited, so this call replaces it and the count stays at
  // 1.
  TMyUserAccessContext::SetNewInheritedACL(acl, child, true);
  EXPECT_EQ(child.ACL.size(), 1u);
}

TEST(AclDocument, ElementOrderAndRoundTrip) {
  TMyACL acl;
  auto ace = std::make_unique<TMyACE>();
  ace->ID = "{E1}";
  ace->Sid = "{S1}";
  // The largest 64-bit value, 2^64 - 1; a signed conversion on writing or reading would turn it
  // into -1.
  ace->AccessMask = 18446744073709551615ull;
  ace->Allowed = false;
  ace->InheritedObjectId = "{O}";
  ace->AppliesTo = 2;
  acl.AddAce(ace);
  acl.EnableInherit = false;
  std::string doc = acl.Serialize();
  // Looks for the root element as one unbroken piece, which fixes the order of the elements but
  // leaves the text in front of it open.
  EXPECT_NE(doc.find("<qxs_acl version=\"69110\"><qxs_aces><qxs_ace id=\"{E1}\"><sid>{S1}</sid>"
                     "<access_mask>18446744073709551615</access_mask><allowed>False</allowed>"
                     "<inherited_ace>False</inherited_ace><inherited_object_id>{O}"
                     "</inherited_object_id><applies_to>2</applies_to></qxs_ace></qxs_aces>"
                     "<enable_inherit>False</enable_inherit></qxs_acl>"),
            std::string::npos)
      << doc;
  TMyACL back;
  back.UnSerialize(doc);
  EXPECT_TRUE(back.IsSameAs(acl));
  // Unknown children of qxs_aces are skipped; a bad mask is a conversion error.
  back.UnSerialize(
      "<qxs_acl><qxs_aces><junk/><qxs_ace><sid>x</sid></qxs_ace></qxs_aces></qxs_acl>");
  // One entry, not two: reading replaces the earlier contents. The absent enable_inherit likewise
  // gives true, although the list held false before.
  ASSERT_EQ(back.ACL.size(), 1u);
  EXPECT_EQ(back.ACL[0]->ID, "");
  EXPECT_TRUE(back.EnableInherit);
  // A lenient unsigned conversion would wrap -1 to the full mask and grant every bit, so the sign
  // must raise.
  EXPECT_THROW(back.UnSerialize("<qxs_acl><qxs_aces><qxs_ace><access_mask>-1</access_mask>"
                                "</qxs_ace></qxs_aces></qxs_acl>"),
               EConvertError);
}

TEST(UserContextDocument, PublicFormDropsHashesMembersAndNotes) {
  TMyUserAccessContext context;
  auto user = std::make_unique<TMyUserAccessUser>();
  user->ID = "{U}";
  user->Name = "bob";
  user->Notes = "private note";
  user->SetPassword("pw");
  context.AddUser(user);
  auto group = std::make_unique<TMyUserAccessGroup>();
  group->ID = "{G}";
  group->Name = "team";
  group->Members = {"{U}"};
  group->Notes = "group note";
  context.AddGroup(group);

  std::string full = context.Serialize();
  // Shows that the full form does contain these parts, without which their absence from the public
  // form would prove nothing.
  EXPECT_NE(full.find("<members>{U}</members>"), std::string::npos);
  EXPECT_NE(full.find("<password_hash>" + TMyHashUtils::SHA512("pw")), std::string::npos);

  // Set on the context alone, yet it reaches the users and groups while the context is written.
  context.SerializeOptions.ForPublic = true;
  std::string pub = context.Serialize();
  for (const char* hidden : {"password_hash", "members", "notes"}) {
    EXPECT_EQ(pub.find(hidden), std::string::npos) << hidden;
  }
  // The members' own options are restored afterwards.
  EXPECT_FALSE(context.Users()[0]->SerializeOptions.ForPublic);

  TMyUserAccessContext back;
  back.UnSerialize(pub);
  ASSERT_EQ(back.Users().size(), 1u);
  EXPECT_EQ(back.Users()[0]->PasswordHash, "");
  EXPECT_EQ(back.Users()[0]->Name, "bob");
  ASSERT_EQ(back.Groups().size(), 1u);
  EXPECT_TRUE(back.Groups()[0]->Members.empty());

  // Reading a public document into an existing user keeps the hash it holds.
  TMyUserAccessUser held;
  // The document read next has no password_hash element, and that must mean "unchanged" rather
  // than "empty".
  held.SetPassword("pw");
  held.UnSerialize("<qxs_user_access_user><name>bob</name></qxs_user_access_user>");
  EXPECT_EQ(held.PasswordHash, TMyHashUtils::SHA512("pw"));
}

TEST(AccessMaps, CorrectionOrsAllMasks) {
  EXPECT_EQ(TMyAccessMaps::IdTransportMap().front().AccessMask, 1u);
  // The maps are shared static data that this call alters. The first entry of a map takes the OR
  // of all its masks: 959 is 1023 without 64, so no remote access entry carries bit 64. The ID
  // transport map stays at 1.
  TMyAccessMaps::CorrectMaps();
  EXPECT_EQ(TMyAccessMaps::AddressBookMap().front().AccessMask, 3u);
  EXPECT_EQ(TMyAccessMaps::AddressBookConnectionMap().front().AccessMask, 3u);
  EXPECT_EQ(TMyAccessMaps::RemoteAccessMap().front().AccessMask, 959u);
  EXPECT_EQ(TMyAccessMaps::RemoteAccessMap().size(), 10u);
  EXPECT_EQ(TMyAccessMaps::IdTransportMap().front().AccessMask, 1u);
}

TEST(IdTransportAccess, AnswersAsAStandaloneObject) {
  TMyIdTransportAccess access;
  EXPECT_EQ(access.GetACL(), &access.ACL);
  EXPECT_EQ(access.GetTypeTag(), "internet_id_access");
  EXPECT_EQ(access.GetParentInfo(), nullptr);
  EXPECT_FALSE(access.CanInherit());
  EXPECT_FALSE(access.IsContainer());
  // The provider belongs to the class, not to this object, so it must be taken out again below or
  // later captions would still go through it.
  TMyIdTransportAccess::SetTextProvider([](std::string_view key) {
    return key == "svc_fm_settings_id_access" ? std::string("Zugriff") : std::string();
  });
  EXPECT_EQ(access.GetCaption(), "Zugriff");
  TMyIdTransportAccess::SetTextProvider(nullptr);
  // Without a provider there is still a built-in caption.
  EXPECT_FALSE(access.GetCaption().empty());
}

}  // namespace
}  // namespace tarvox
