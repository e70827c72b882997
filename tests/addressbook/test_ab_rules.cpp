// The rules of a book's tree shared by the console's editor and the server: which moves are
// allowed, and where inherited access comes from after adding, moving and editing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "uAddressBookCommon.h"
#include "uAddressBookRules.h"

namespace tarvox {
namespace {

// A book "B" (alice may read it) with  A > A1 > A2  and  C,  and a connection in A.
struct TTree {
  TMyABEntity Book;
  TTree() {
    Grant(Book.ACL, "alice");
    for (const auto& [id, parent] : std::vector<std::pair<std::string, std::string>>{
             {"A", ""}, {"A1", "A"}, {"A2", "A1"}, {"C", ""}}) {
      auto group = std::make_unique<TMyABGroupEntity>();
      group->ID = id;
      group->ParentID = parent;
      EXPECT_TRUE(Book.AddGroup(group));
    }
    auto entry = std::make_unique<TMyABConnectionEntity>();
    entry->ID = "host";
    entry->ParentID = "A";
    EXPECT_TRUE(Book.AddConnection(entry));
  }
  static void Grant(TMyACL& AACL, const std::string& ASid) {
    auto ace = std::make_unique<TMyACE>();
    ace->Sid = ASid;
    ace->AccessMask = 1;
    ASSERT_TRUE(AACL.AddAce(ace));
  }
  TMyABGroupEntity& Group(const std::string& AID) { return *Book.GetGroupById(AID); }
  // The SIDs of an entry's inherited entries, sorted.
  static std::vector<std::string> Inherited(const TMyACL& AACL) {
    std::vector<std::string> sids;
    for (const auto& ace : AACL.ACL)
      if (ace->InheritedAce) sids.push_back(ace->Sid);
    std::sort(sids.begin(), sids.end());
    return sids;
  }
};

TEST(AddressBookRules, MovesAreRefusedWhereTheTreeWouldBreak) {
  struct TCase {
    const char* Entry;
    bool Folder;
    const char* NewParent;
    TMoveResult Result;
  };
  const std::vector<TCase> cases = {
      {"A", true, "A2", TMoveResult::IntoItself},    // below itself
      {"A", true, "a", TMoveResult::IntoItself},     // itself, identifiers ignore case
      {"A1", true, "", TMoveResult::Moved},          // to the book's top
      {"A1", true, "A", TMoveResult::AlreadyThere},  // nothing to do
      {"A1", true, "missing", TMoveResult::NoSuchTarget},
      {"missing", true, "C", TMoveResult::NoSuchEntry},
      {"host", false, "A2", TMoveResult::Moved},
      {"host", true, "C", TMoveResult::NoSuchEntry},  // a connection is no folder
  };
  for (const TCase& c : cases) {
    TTree tree;
    EXPECT_EQ(MoveEntry(tree.Book, c.Entry, c.Folder, c.NewParent), c.Result)
        << c.Entry << " -> " << c.NewParent;
  }
}

TEST(AddressBookRules, AMovedFolderInheritsFromItsNewPlaceAndPassesItDown) {
  TTree tree;
  TTree::Grant(tree.Group("C").ACL, "bob");
  // Everything below the book inherits alice; C adds bob.
  tree.Book.PropogatePermissions(tree.Book.ACL, {}, false);
  tree.Book.PropogatePermissions(tree.Group("C").ACL, "C", false);
  EXPECT_EQ(TTree::Inherited(tree.Group("A2").ACL), std::vector<std::string>{"alice"});

  ASSERT_EQ(MoveEntry(tree.Book, "A1", true, "C"), TMoveResult::Moved);
  EXPECT_EQ(tree.Group("A1").ParentID, "C");
  const std::vector<std::string> fromC{"alice", "bob"};
  EXPECT_EQ(TTree::Inherited(tree.Group("A1").ACL), fromC);
  EXPECT_EQ(TTree::Inherited(tree.Group("A2").ACL), fromC);  // passed on below

  // An entry that does not inherit keeps its own list wherever it goes.
  tree.Group("A2").ACL.EnableInherit = false;
  tree.Group("A2").ACL.ACL.clear();
  ASSERT_EQ(MoveEntry(tree.Book, "A2", true, ""), TMoveResult::Moved);
  EXPECT_TRUE(tree.Group("A2").ACL.ACL.empty());
}

TEST(AddressBookRules, NewEntriesAndEditsTakeTheirParentsEntries) {
  TTree tree;
  TTree::Grant(tree.Group("A").ACL, "bob");
  TMyABConnectionEntity fresh;
  fresh.ParentID = "A";
  InheritForNewEntry(tree.Book, fresh);
  EXPECT_EQ(TTree::Inherited(fresh.ACL), std::vector<std::string>{"bob"});

  // Nothing asked: nothing changes.
  EXPECT_FALSE(ApplyInheritanceEdit(tree.Book, tree.Group("A"), {}));
  EXPECT_TRUE(TTree::Inherited(tree.Group("A1").ACL).empty());
  // A folder's own entries changed: its children get them.
  EXPECT_TRUE(ApplyInheritanceEdit(tree.Book, tree.Group("A"), {false, false, true}));
  EXPECT_EQ(TTree::Inherited(tree.Group("A1").ACL), std::vector<std::string>{"bob"});
  // Inheritance switched on again: the book's entries come back to the folder.
  EXPECT_TRUE(ApplyInheritanceEdit(tree.Book, tree.Group("C"), {true, false, false}));
  EXPECT_EQ(TTree::Inherited(tree.Group("C").ACL), std::vector<std::string>{"alice"});
  // The book's entries, replaced all the way down.
  EXPECT_TRUE(ApplyInheritanceEdit(tree.Book, {false, true, false}));
  EXPECT_EQ(TTree::Inherited(tree.Group("A2").ACL), std::vector<std::string>{"alice"});
}

}  // namespace
}  // namespace tarvox
