// The address-book model: documents, lookups, deletion, filtering per user and inheritance.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "uAccessMaps.h"
#include "uAddressBookCommon.h"
#include "uAddressBookContexts.h"
#include "uHashAndBase64.h"

namespace tarvox {
namespace {

// Adds one access entry. With an empty AID the entry keeps the ID its constructor gave it. The
// ASSERT leaves only this helper, so a calling test runs on after a failure.
void Grant(TMyACL& AACL, const std::string& ASid, std::uint64_t AMask, bool AAllowed = true,
           const std::string& AID = "") {
  auto ace = std::make_unique<TMyACE>();
  if (!AID.empty()) ace->ID = AID;
  ace->Sid = ASid;
  ace->AccessMask = AMask;
  ace->Allowed = AAllowed;
  ASSERT_TRUE(AACL.AddAce(ace));
}

// The raw pointer is taken first because a successful AddGroup takes the entity over. If the book
// refuses it, the entity dies with the local pointer, so the result is usable only when the
// expectation held.
TMyABGroupEntity* AddGroup(TMyABEntity& ABook, const std::string& AID, const std::string& AParent,
                           const std::string& ACaption = "") {
  auto group = std::make_unique<TMyABGroupEntity>();
  group->ID = AID;
  group->ParentID = AParent;
  group->Caption = ACaption.empty() ? AID : ACaption;
  TMyABGroupEntity* raw = group.get();
  EXPECT_TRUE(ABook.AddGroup(group)) << AID;
  return raw;
}

TMyABConnectionEntity* AddConnection(TMyABEntity& ABook, const std::string& AID,
                                     const std::string& AParent) {
  auto connection = std::make_unique<TMyABConnectionEntity>();
  connection->ID = AID;
  connection->ParentID = AParent;
  connection->Caption = AID;
  TMyABConnectionEntity* raw = connection.get();
  EXPECT_TRUE(ABook.AddConnection(connection)) << AID;
  return raw;
}

// Keeps the order of the entries, so comparisons with it check sequence as well as content. It
// works for owning lists and for the lists of pointers that the lookups return.
std::vector<std::string> Ids(const auto& AEntries) {
  std::vector<std::string> ids;
  for (const auto& entry : AEntries) ids.push_back(entry->ID);
  return ids;
}

// Drops whatever precedes the root element, such as an XML declaration. Without that root the
// whole document comes back, and a failed comparison then shows it in full.
std::string Body(const std::string& ADocument, const std::string& ARoot) {
  std::size_t start = ADocument.find("<" + ARoot);
  return start == std::string::npos ? ADocument : ADocument.substr(start);
}

// A book with one group, one connection in it and one access entry on the book.
class BookDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    Book.ID = "{B}";
    Book.Caption = "Book";
    Book.Description = "desc";
    // Mask 3 is Read and Modify together, and it appears as the number 3 in the expected
    // access_mask element.
    Grant(Book.ACL, "{U}", 3, true, "{E1}");
    AddGroup(Book, "{G}", "", "Folder")->Flags = TMyABGroupEntity::kFlagAutoImportTarget;
    TMyABConnectionEntity* host = AddConnection(Book, "{C}", "{G}");
    host->Caption = "Host";
    host->UseInternetId = true;
    host->PeerId = "123456789";
    host->SavePassword = true;
    host->Pwd = "pw";
  }
  TMyABEntity Book;

  static constexpr const char* kEmptyAcl =
      "<acl><qxs_aces/><enable_inherit>True</enable_inherit></acl>";
  // The comparison is on plain text, so element order, the spelling of booleans and the default
  // ports 5650 and 5655 are all fixed here. Without access lists, the acl elements of the book,
  // the connection and the group disappear and the rest stays identical.
  static std::string Expected(bool AWithAcl) {
    std::string empty = AWithAcl ? kEmptyAcl : "";
    return std::string(
               "<ab_entity version=\"69110\" id=\"{B}\"><caption>Book</caption>"
               "<description>desc</description><read_only>False</read_only>"
               "<flags>0</flags>") +
           (AWithAcl ? "<acl><qxs_aces><qxs_ace id=\"{E1}\"><sid>{U}</sid>"
                       "<access_mask>3</access_mask><allowed>True</allowed>"
                       "<inherited_ace>False</inherited_ace><inherited_object_id/>"
                       "<applies_to>0</applies_to></qxs_ace></qxs_aces>"
                       "<enable_inherit>True</enable_inherit></acl>"
                     : "") +
           "<qxs_ab_connections><qxs_ab_connection id=\"{C}\" parent_id=\"{G}\">"
           "<ab_id>{B}</ab_id><caption>Host</caption><read_only>False</read_only><comment/>"
           "<sort_order>0</sort_order><peer_host/><port>5650</port><use_ip_v6>False</use_ip_v6>"
           "<use_cascade_connect>False</use_cascade_connect><cascade_host/>"
           "<allow_callback>False</allow_callback><use_internet_id>True</use_internet_id>"
           "<peer_id>123456789</peer_id><use_custom_server>False</use_custom_server>"
           "<custom_server_address/><custom_server_port>5655</custom_server_port>"
           "<use_inet_id_ip_v6>False</use_inet_id_ip_v6><inet_id_use_pin>False</inet_id_use_pin>"
           "<inet_id_pin/><proxy_settings/><auto_logon>False</auto_logon>"
           "<save_password>True</save_password><enc_pwd>cAB3AA==</enc_pwd>"
           "<need_my_user_name>False</need_my_user_name><my_user_name/><my_user_password/>"
           "<my_user_save_password>False</my_user_save_password>"
           "<need_authority_host>False</need_authority_host><authority_host_code/>" +
           empty +
           "</qxs_ab_connection></qxs_ab_connections><qxs_ab_groups>"
           "<qxs_ab_group id=\"{G}\" parent_id=\"\"><ab_id>{B}</ab_id><caption>Folder</caption>"
           "<read_only>False</read_only><flags>1</flags>" +
           empty + "</qxs_ab_group></qxs_ab_groups></ab_entity>";
  }
};

TEST_F(BookDocument, FullAndPublicFormsMatchHandWrittenXml) {
  EXPECT_EQ(Body(Book.Serialize(), "ab_entity"), Expected(true));
  // The option is set on the book alone; the missing acl elements below show that it reaches the
  // connection and the group while the book is written.
  Book.SerializeOptions.ForPublic = true;
  std::string pub = Body(Book.Serialize(), "ab_entity");
  EXPECT_EQ(pub, Expected(false));
  // Each entry's own options are restored after the book wrote it.
  EXPECT_FALSE(Book.Connections()[0]->SerializeOptions.ForPublic);
  // Read back with the full options: the tree is there, every access list is empty.
  TMyABEntity back;
  back.UnSerialize(pub);
  EXPECT_EQ(back.ID, "{B}");
  EXPECT_TRUE(back.ACL.ACL.empty());
  ASSERT_EQ(back.Connections().size(), 1u);
  // ForPublic leaves out access lists, not connection settings, so the password survives the trip.
  EXPECT_EQ(back.Connections()[0]->Pwd, "pw");
  // Reading must link each entry to the book that now owns it, not merely copy its ABID.
  EXPECT_EQ(back.Connections()[0]->AddressBook, &back);
  EXPECT_EQ(back.Groups()[0]->Flags, 1u);
}

TEST_F(BookDocument, RoundTripAndInPlaceRewrite) {
  TMyABEntity back;
  back.UnSerialize(Book.Serialize());
  EXPECT_TRUE(back.IsSameAs(Book));
  // Serialising again into the element it came from updates it in place.
  pugi::xml_document document;
  ASSERT_TRUE(LoadXmlDocument(document, Book.Serialize()));
  Book.Caption = "Renamed";
  Book.SerializeToNode(document.document_element());
  // Every element stays where it stood: the document is the one written afresh.
  std::ostringstream rewritten;
  document.save(rewritten, "", pugi::format_raw | pugi::format_no_declaration);
  const std::string fresh = Book.Serialize();
  EXPECT_EQ(rewritten.str(), fresh.substr(fresh.find("<ab_entity")));
  TMyABEntity again;
  again.UnSerializeFromNode(document.document_element());
  EXPECT_EQ(again.Caption, "Renamed");
  EXPECT_EQ(again.Connections().size(), 1u);
  EXPECT_EQ(again.Groups().size(), 1u);
}

// Content governs both directions. Writing without it omits the two lists, and reading without it
// ignores lists that are present in the document, while the book's own access list is still read.
TEST_F(BookDocument, HeaderOnlyWithoutContent) {
  Book.SerializeOptions.Content = false;
  std::string header = Book.Serialize();
  EXPECT_EQ(header.find("qxs_ab_connections"), std::string::npos);
  EXPECT_EQ(header.find("qxs_ab_groups"), std::string::npos);
  Book.SerializeOptions.Content = true;
  TMyABEntity back;
  back.SerializeOptions.Content = false;
  back.UnSerialize(Expected(true));
  EXPECT_TRUE(back.Connections().empty());
  EXPECT_EQ(back.ACL.ACL.size(), 1u);
}

TEST(ABDocuments, ForeignElementsDefaultsAndDuplicates) {
  TMyABList list;
  list.UnSerialize(
      "<ab_list><ab_entities><junk/>"
      "<ab_entity id=\"{B}\"><qxs_ab_connections><other/>"
      "<qxs_ab_connection id=\"{C}\"><caption>x</caption></qxs_ab_connection>"
      "<qxs_ab_connection id=\"{C}\"/></qxs_ab_connections>"
      "<qxs_ab_groups><qxs_ab_group id=\"{G}\"/><weird/></qxs_ab_groups></ab_entity>"
      "</ab_entities></ab_list>");
  ASSERT_EQ(list.AddressBookList().size(), 1u);
  TMyABEntity& book = *list.AddressBookList()[0];
  // Duplicates as stored are kept (lookups give the first); foreign names are skipped.
  ASSERT_EQ(book.Connections().size(), 2u);
  EXPECT_EQ(book.GetConnectionById("{c}")->Caption, "x");
  EXPECT_EQ(book.Connections()[1]->Port, 5650);
  EXPECT_EQ(book.Connections()[1]->CustomServerPort, 5655);
  EXPECT_EQ(book.Connections()[1]->ABID, "{B}");
  EXPECT_EQ(book.Groups().size(), 1u);
  // Deleting by that ID removes both copies.
  EXPECT_TRUE(book.DeleteConnection("  {c} "));
  EXPECT_TRUE(book.Connections().empty());
  // Values of the wrong type are conversion errors for the caller, never a crash.
  for (const char* flags : {"-1", "4294967296", " 1", "1x", "+1"}) {
    const std::string flagsElement = std::string("<flags>") + flags + "</flags>";
    EXPECT_THROW(list.UnSerialize("<ab_list><ab_entities><ab_entity>" + flagsElement +
                                  "</ab_entity></ab_entities></ab_list>"),
                 EConvertError)
        << flags;
    TMyABGroupEntity group;
    EXPECT_THROW(group.UnSerialize("<qxs_ab_group>" + flagsElement + "</qxs_ab_group>"),
                 EConvertError)
        << flags;
  }
  TMyABEntity other;
  EXPECT_THROW(other.UnSerialize("<ab_entity><qxs_ab_connections><qxs_ab_connection><port>x"
                                 "</port></qxs_ab_connection></qxs_ab_connections></ab_entity>"),
               EConvertError);
}

TEST(ABBook, AddLookupAndDeleteEdgeCases) {
  TMyABEntity book;
  book.ID = "{B}";
  AddConnection(book, "{ABC}", "");
  auto twin = std::make_unique<TMyABConnectionEntity>();
  twin->ID = "{abc}";
  // IDs that differ only in case count as the same. The refusal leaves the entity with the caller,
  // hence the check that twin still holds it.
  EXPECT_FALSE(book.AddConnection(twin));
  EXPECT_NE(twin, nullptr);
  // Adding marks an entry as modified and stamps it with the ID of the book.
  EXPECT_TRUE(book.Connections()[0]->Modified);
  EXPECT_EQ(book.Connections()[0]->ABID, "{B}");

  auto blank = std::make_unique<TMyABGroupEntity>();
  blank->ID = "";
  // A group with a blank ID can be stored but not looked up, since an empty ID stands for the top
  // level in parent links and list calls.
  EXPECT_TRUE(book.AddGroup(blank));
  EXPECT_EQ(book.GetGroupById(""), nullptr);

  AddGroup(book, "{G1}", "");
  AddGroup(book, "{G2}", "{G1}");
  AddConnection(book, "{C2}", "{G2}");
  AddConnection(book, "{C1}", "{G1}");
  // Without the recursive flag a group that still has content is refused and nothing changes: the
  // blank group, {G1} and {G2} remain.
  EXPECT_FALSE(book.DeleteGroup("{G1}", false));
  EXPECT_EQ(book.Groups().size(), 3u);
  // Deleting a group that does not exist counts as success, because the wanted state is already
  // there.
  EXPECT_TRUE(book.DeleteGroup("{nobody}", false));
  // The recursive form takes {G2} and both connections below {G1} with it. The blank group and
  // {ABC} lie outside that branch and stay.
  EXPECT_TRUE(book.DeleteGroup("{G1}", true));
  EXPECT_EQ(Ids(book.Groups()), (std::vector<std::string>{""}));
  EXPECT_EQ(Ids(book.Connections()), (std::vector<std::string>{"{ABC}"}));
}

TEST(ABBook, ListsEnumeratorsAndPaths) {
  TMyABEntity book;
  book.Caption = "Book";
  AddGroup(book, "{A}", "");
  AddGroup(book, "{B}", "");
  AddGroup(book, "{A1}", "{A}");
  // The caption ends in a backslash, the same character that separates path parts; the path
  // expected below has just one after "Sub".
  AddGroup(book, "{A1x}", "{A1}", "Sub\\");
  AddConnection(book, "{c-root}", "");
  AddConnection(book, "{c-b}", "{B}");
  AddConnection(book, "{c-a1}", "{A1}");
  AddConnection(book, "{c-a}", "{A}");
  AddConnection(book, "{c-a1x}", "{A1x}");

  // The walk is depth first, with a parent before its children and siblings in the order they were
  // added. That is why {A1} and {A1x} come before {B}, although {B} was added earlier.
  EXPECT_EQ(Ids(book.GetGroupList("", true)),
            (std::vector<std::string>{"{A}", "{A1}", "{A1x}", "{B}"}));
  EXPECT_EQ(Ids(book.GetGroupList("", false)), (std::vector<std::string>{"{A}", "{B}"}));
  // A group's own connections come before those of its subgroups, and the order follows the tree:
  // {c-b} was added second but is listed last.
  EXPECT_EQ(Ids(book.GetConnectionList("", true)),
            (std::vector<std::string>{"{c-root}", "{c-a}", "{c-a1}", "{c-a1x}", "{c-b}"}));
  EXPECT_EQ(Ids(book.GetConnectionList("{A}", false)), (std::vector<std::string>{"{c-a}"}));
  std::vector<int> depths;
  book.EnumGroupList([&](TMyABGroupEntity&, int depth) { depths.push_back(depth); }, "", true);
  // Depth counts from 0 at the starting level, so {A}, {A1}, {A1x} and {B} give 0, 1, 2, 0.
  EXPECT_EQ(depths, (std::vector<int>{0, 1, 2, 0}));

  EXPECT_EQ(book.GetConnectionById("{c-a1x}")->GetFullPath(), "Book\\{A}\\{A1}\\Sub\\{c-a1x}");
  // The parent of a top-level group is the book itself. A group that belongs to no book has no
  // parent, and its path is just its caption.
  EXPECT_EQ(book.GetGroupById("{A}")->GetParentInfo(), &book);
  TMyABGroupEntity loose;
  loose.Caption = "Loose";
  EXPECT_EQ(loose.GetFullPath(), "Loose");
  EXPECT_EQ(loose.GetParentInfo(), nullptr);
}

TEST(ABBook, InternetIdLookupIsNormalised) {
  TMyABList list;
  auto book = std::make_unique<TMyABEntity>();
  // Blanks, hyphens and colons are dropped before comparing, both in the stored ID and in the one
  // searched for. The remaining digits must match in full, so the eight-digit prefix below finds
  // nothing.
  AddConnection(*book, "{C}", "")->PeerId = " 123-456 789 ";
  AddConnection(*book, "{EMPTY}", "");
  list.AddAddressBook(book);
  EXPECT_NE(list.GetConnectionByInternetId("123456789"), nullptr);
  EXPECT_NE(list.GetConnectionByInternetId("123:456:789"), nullptr);
  EXPECT_EQ(list.GetConnectionByInternetId("12345678"), nullptr);
  // Nothing that normalises to empty matches an entry without an ID.
  EXPECT_EQ(list.GetConnectionByInternetId(""), nullptr);
  EXPECT_EQ(list.GetConnectionByInternetId(" - "), nullptr);
}

// Circles and absurd depth in parent links: every walk ends and nothing crashes.
TEST(ABBook, CyclesAndDeepNestingTerminate) {
  TMyABEntity book;
  book.Caption = "Book";
  AddGroup(book, "{X}", "{Y}");
  AddGroup(book, "{Y}", "{X}");
  AddGroup(book, "{SELF}", "{SELF}");
  AddConnection(book, "{in-cycle}", "{X}");
  // From {X} the walk reaches {Y} and then {X} again, so the starting group is listed once among
  // its own descendants, and the walk ends there.
  EXPECT_EQ(book.GetGroupList("{X}", true).size(), 2u);
  // The connection sits in {X}, which is a child of {Y}, so a recursive search from {Y} finds it
  // exactly once.
  EXPECT_EQ(book.GetConnectionList("{Y}", true).size(), 1u);
  EXPECT_FALSE(book.GetGroupById("{X}")->GetFullPath().empty());
  EXPECT_FALSE(book.GetGroupById("{SELF}")->GetFullPath().empty());
  TMyACL acl;
  // Only the return from this call matters here: the full replacement has to stop as well when the
  // groups form a circle.
  book.PropogatePermissions(acl, "{X}", true);
  // Deleting {X} takes {Y} along as its child, while {SELF} is its own parent and is not reached
  // from either.
  EXPECT_TRUE(book.DeleteGroup("{X}", true));
  EXPECT_EQ(Ids(book.Groups()), (std::vector<std::string>{"{SELF}"}));

  // A document nesting groups 100000 deep, as a hostile or damaged file might.
  const int kDepth = 100000;
  // The connection hangs on the last group, {D99999}, so the listing from the top finds it only
  // after going down the entire chain.
  std::string doc =
      "<ab_entity><qxs_ab_connections><qxs_ab_connection id=\"{bottom}\" "
      "parent_id=\"{D" +
      std::to_string(kDepth - 1) + "}\"/></qxs_ab_connections><qxs_ab_groups>";
  for (int i = 0; i < kDepth; ++i) {
    // {D0} has an empty parent and sits at the top; from then on each group names the one before
    // it, so {D1} lies in {D0}.
    doc += "<qxs_ab_group id=\"{D" + std::to_string(i) + "}\" parent_id=\"" +
           (i ? "{D" + std::to_string(i - 1) + "}" : std::string()) + "\"/>";
  }
  doc += "</qxs_ab_groups></ab_entity>";
  TMyABEntity deep;
  deep.UnSerialize(doc);
  ASSERT_EQ(deep.Groups().size(), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(deep.GetConnectionList("", true).size(), 1u);
  EXPECT_EQ(deep.GetGroupList("", true).size(), static_cast<std::size_t>(kDepth));
  Grant(deep.ACL, "{U}", 2);
  // The book's single entry has to pass through 100000 groups to reach {bottom}, which then holds
  // exactly that one.
  deep.PropogatePermissions(deep.ACL, "", false);
  EXPECT_EQ(deep.GetConnectionById("{bottom}")->ACL.ACL.size(), 1u);
  EXPECT_TRUE(deep.DeleteGroup("{D0}", true));
  EXPECT_TRUE(deep.Groups().empty());
  EXPECT_TRUE(deep.Connections().empty());
}

// The tree of the per-user filter:
//   book (R+M)
//   +- open (R)                  -> read_only
//   |   +- c-open (R+M)
//   |   +- c-open-ro (R)         -> read_only
//   |   +- c-hidden (nothing)    -> removed
//   +- closed (no Read)          -> removed with everything beneath
//   |   +- c-under-closed (R+M)
//   |   +- below-closed (R+M)
//   |       +- c-deep (R+M)
//   +- c-root (R+M)
//   orphan group/connection whose parent does not exist (R+M) -> removed
class PrepareForUserTree : public ::testing::Test {
 protected:
  // The user is registered first because PrepareForUser hides the books from an ID that Users does
  // not know, whatever the access lists say.
  void SetUp() override {
    auto user = std::make_unique<TMyUserAccessUser>();
    user->ID = "{U}";
    Users.AddUser(user);
    auto book = std::make_unique<TMyABEntity>();
    // Taken before the list receives the book. It stays valid as long as the list keeps that book,
    // which is not so after filtering for a stranger.
    Book = book.get();
    Book->ID = "{BOOK}";
    Grant(Book->ACL, "{U}", kAccessRead | kAccessModify);
    Grant(AddGroup(*Book, "{open}", "")->ACL, "{U}", kAccessRead);
    Grant(AddConnection(*Book, "{c-open}", "{open}")->ACL, "{U}", 3);
    Grant(AddConnection(*Book, "{c-open-ro}", "{open}")->ACL, "{U}", kAccessRead);
    AddConnection(*Book, "{c-hidden}", "{open}");
    // Modify without Read: this shows that Read alone decides whether a group is visible.
    Grant(AddGroup(*Book, "{closed}", "")->ACL, "{U}", kAccessModify);
    Grant(AddConnection(*Book, "{c-under-closed}", "{closed}")->ACL, "{U}", 3);
    Grant(AddGroup(*Book, "{below-closed}", "{closed}")->ACL, "{U}", 3);
    Grant(AddConnection(*Book, "{c-deep}", "{below-closed}")->ACL, "{U}", 3);
    Grant(AddConnection(*Book, "{c-root}", "")->ACL, "{U}", 3);
    // The orphans carry full rights, so their removal can only come from the missing parent.
    Grant(AddGroup(*Book, "{orphan}", "{missing}")->ACL, "{U}", 3);
    Grant(AddConnection(*Book, "{c-orphan}", "{missing}")->ACL, "{U}", 3);
    List.AddAddressBook(book);
    // This book grants nobody anything, so it has to vanish as a whole.
    auto hidden = std::make_unique<TMyABEntity>();
    hidden->ID = "{HIDDEN-BOOK}";
    List.AddAddressBook(hidden);
  }
  TMyUserAccessContext Users;
  TMyABList List;
  TMyABEntity* Book = nullptr;
};

TEST_F(PrepareForUserTree, UnreadableGroupGoesWithItsSubtree) {
  // The filter works in place: it removes entries from List and sets ReadOnly on those that stay
  // without Modify.
  List.PrepareForUser("{U}", Users);
  ASSERT_EQ(Ids(List.AddressBookList()), (std::vector<std::string>{"{BOOK}"}));
  EXPECT_FALSE(Book->ReadOnly);
  EXPECT_EQ(Ids(Book->Groups()), (std::vector<std::string>{"{open}"}));
  EXPECT_EQ(Ids(Book->Connections()),
            (std::vector<std::string>{"{c-open}", "{c-open-ro}", "{c-root}"}));
  EXPECT_TRUE(Book->GetGroupById("{open}")->ReadOnly);
  EXPECT_FALSE(Book->GetConnectionById("{c-open}")->ReadOnly);
  EXPECT_TRUE(Book->GetConnectionById("{c-open-ro}")->ReadOnly);
  // The marker travels in the document the viewer gets.
  Book->SerializeOptions.ForPublic = true;
  std::string doc = Book->Serialize();
  EXPECT_NE(doc.find("<qxs_ab_connection id=\"{c-open-ro}\" parent_id=\"{open}\"><ab_id>{BOOK}"
                     "</ab_id><caption>{c-open-ro}</caption><read_only>True</read_only>"),
            std::string::npos);
  EXPECT_EQ(doc.find("<acl>"), std::string::npos);
}

// The two cases are opposites: an empty user ID means no filtering at all, whereas an ID that
// belongs to no user removes all the books. A caller that wants a restricted view must therefore
// pass a real ID.
TEST_F(PrepareForUserTree, EmptyUserLeavesTheListAndUnknownUserSeesNothing) {
  std::string before = List.Serialize();
  List.PrepareForUser("", Users);
  EXPECT_EQ(List.Serialize(), before);
  List.PrepareForUser("{STRANGER}", Users);
  EXPECT_TRUE(List.AddressBookList().empty());
}

TEST_F(PrepareForUserTree, ReadOnlyBookAndCopiesForTheViewer) {
  // The reset removes the Read and Modify entry from SetUp; otherwise it would still count beside
  // the new one and the book would not be read-only.
  Book->ACL.ResetDefault();
  Grant(Book->ACL, "{U}", kAccessRead);
  // The server filters a private copy; the stored book stays whole.
  TMyABList copy;
  copy.Assign(List);
  copy.PrepareForUser("{U}", Users);
  ASSERT_EQ(copy.AddressBookList().size(), 1u);
  EXPECT_TRUE(copy.AddressBookList()[0]->ReadOnly);
  // The original keeps its seven connections, including the hidden and orphaned ones, so Assign
  // must have made separate entries.
  EXPECT_EQ(Book->Connections().size(), 7u);
  // The copied connection has to point to the copied book; a link to the original would tie it to
  // the other list.
  EXPECT_EQ(copy.AddressBookList()[0]->Connections()[0]->AddressBook,
            copy.AddressBookList()[0].get());
}

// The last argument of PropogatePermissions decides the mode. False adds inherited entries where
// inheritance is enabled and keeps an entry's own rights; true replaces the lists and enables
// inheritance again on the way.
TEST(ABInheritance, PropagationFollowsInheritingGroups) {
  TMyABEntity book;
  Grant(book.ACL, "{U}", 2, true, "{BOOK-ACE}");
  TMyABGroupEntity* open = AddGroup(book, "{open}", "");
  TMyABGroupEntity* sealed = AddGroup(book, "{sealed}", "");
  sealed->ACL.EnableInherit = false;
  TMyABConnectionEntity* inOpen = AddConnection(book, "{c1}", "{open}");
  TMyABConnectionEntity* inSealed = AddConnection(book, "{c2}", "{sealed}");
  Grant(inOpen->ACL, "{OWN}", 1);

  book.PropogatePermissions(book.ACL, "", false);
  // An inherited entry keeps the ID of its source and is told apart by InheritedAce.
  EXPECT_EQ(Ids(open->ACL.ACL), (std::vector<std::string>{"{BOOK-ACE}"}));
  EXPECT_TRUE(open->ACL.ACL[0]->InheritedAce);
  ASSERT_EQ(inOpen->ACL.ACL.size(), 2u);  // own entry kept, inherited one added
  EXPECT_EQ(inOpen->ACL.ACL[1]->ID, "{BOOK-ACE}");
  EXPECT_TRUE(sealed->ACL.ACL.empty());
  // This connection has inheritance enabled, but the sealed group above it stops the pass, so
  // nothing arrives.
  EXPECT_TRUE(inSealed->ACL.ACL.empty());

  book.PropogatePermissions(book.ACL, "", true);  // full replace reaches every entry
  EXPECT_TRUE(sealed->ACL.EnableInherit);
  EXPECT_EQ(Ids(inSealed->ACL.ACL), (std::vector<std::string>{"{BOOK-ACE}"}));
  // The full replacement has removed the connection's own {OWN} entry, which the first pass had
  // left in place.
  EXPECT_EQ(Ids(inOpen->ACL.ACL), (std::vector<std::string>{"{BOOK-ACE}"}));
}

TEST(ABContext, PublicContextHidesAclsHashesMembersAndNotes) {
  TMyABContext context;
  auto user = std::make_unique<TMyUserAccessUser>();
  user->ID = "{U}";
  user->Notes = "note";
  user->SetPassword("pw");
  context.UserAccessContext.AddUser(user);
  auto group = std::make_unique<TMyUserAccessGroup>();
  group->Members = {"{U}"};
  context.UserAccessContext.AddGroup(group);
  auto book = std::make_unique<TMyABEntity>();
  Grant(book->ACL, "{U}", 3);
  Grant(AddConnection(*book, "{C}", "")->ACL, "{U}", 3);
  context.ABListContext.AddAddressBook(book);

  std::string full = context.Serialize();
  // The full form is checked first, so that the later absence of these names is due to ForPublic
  // and not to missing test data.
  for (const char* present :
       {"<ab_list>", "<user_access_context>", "<acl>", "<password_hash>", "<members>", "<notes>"}) {
    EXPECT_NE(full.find(present), std::string::npos) << present;
  }
  context.SerializeOptions.ForPublic = true;
  std::string pub = context.Serialize();
  // Here password_hash is searched without brackets, so an empty element of that name would also
  // be noticed.
  for (const char* hidden : {"<acl>", "password_hash", "<members>", "<notes>"}) {
    EXPECT_EQ(pub.find(hidden), std::string::npos) << hidden;
  }
  TMyABContext back;
  back.UnSerialize(full);
  EXPECT_TRUE(back.IsSameAs(context) == false);  // context is public now, back is full
  // The comparison depends on the serialisation options of the context, so the two are equal again
  // once the public form is switched off.
  context.SerializeOptions.ForPublic = false;
  EXPECT_TRUE(back.IsSameAs(context));

  TMyABContext copy;
  copy.Assign(context);
  EXPECT_TRUE(copy.IsSameAs(context));
  ASSERT_EQ(copy.UserAccessContext.Users().size(), 1u);
  // SetPassword keeps the SHA-512 value of the password, and Assign carries that value over
  // unchanged.
  EXPECT_EQ(copy.UserAccessContext.Users()[0]->PasswordHash, TMyHashUtils::SHA512("pw"));
}

TEST(ABOperationInfo, RoundTripWithBinaryData) {
  TMyABOperationInfo info;
  info.SourceAddressBookId = "{S}";
  info.DestGroupId = "{D}";
  // The explicit length is needed because the text starts with a zero byte; without it the string
  // would be empty. The byte 0xff is not valid UTF-8, so the data must survive XML as bytes, not
  // as text.
  info.Data1 = std::string("\0\x01\xff", 3);
  TMyABOperationInfo back;
  back.UnSerialize(info.Serialize());
  EXPECT_EQ(back.SourceAddressBookId, "{S}");
  EXPECT_EQ(back.DestGroupId, "{D}");
  EXPECT_EQ(back.Data1, info.Data1);
  // A field that was never set comes back empty.
  EXPECT_EQ(back.Data2, "");
}

}  // namespace
}  // namespace tarvox
