/*
 * Builds a known address-book context in memory and supplies the small tools with which tests
 * write requests and read answers. The Add helpers create an object with a fresh id, hand it to
 * its owner and return its id or a raw pointer, which stays owned by the context or book.
 * TWorld::Build strings them together and keeps the ids, so a test can name an entry without
 * searching for it. The order inside Build matters, because rights are copied down to the entries
 * that exist at that moment.
 */
#pragma once
// A small world for the address-book tests: two users, books with access lists, and helpers to
// read what the server sends back.
#include <filesystem>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "uAccessMaps.h"
#include "uAddressBookCommon.h"
#include "uAddressBookContexts.h"
#include "uCommonUtils.h"
#include "uTextCodec.h"
#include "uUserAccess.h"

namespace tarvox::abtest {

// Adds an access entry next to those already in the list. With AAllow false it denies the rights
// in the mask, so one list can both grant and deny the same user.
inline void Grant(TMyACL& AACL, const std::string& ASid, std::uint64_t AMask, bool AAllow = true) {
  auto ace = std::make_unique<TMyACE>();
  ace->ID = TMyCommonUtils::GenerateUID();
  ace->Sid = ASid;
  ace->AccessMask = AMask;
  ace->Allowed = AAllow;
  AACL.AddAce(ace);
}

inline std::string AddUser(TMyABContext& AContext, const std::string& AName,
                           const std::string& APassword) {
  auto user = std::make_unique<TMyUserAccessUser>();
  user->ID = TMyCommonUtils::GenerateUID();
  user->Name = AName;
  user->SetPassword(APassword);
  // Copied before the hand-over, after which the local pointer may no longer hold the user.
  std::string id = user->ID;
  AContext.UserAccessContext.AddUser(user);
  return id;
}

inline TMyABEntity* AddBook(TMyABContext& AContext, const std::string& ACaption) {
  auto book = std::make_unique<TMyABEntity>();
  book->ID = TMyCommonUtils::GenerateUID();
  book->Caption = ACaption;
  // Taken before the hand-over; the list owns the book from then on, and the pointer lives as long
  // as the book does.
  TMyABEntity* raw = book.get();
  AContext.ABListContext.AddAddressBook(book);
  return raw;
}

inline TMyABGroupEntity* AddGroup(TMyABEntity& ABook, const std::string& ACaption,
                                  const std::string& AParentId = {}) {
  auto group = std::make_unique<TMyABGroupEntity>();
  group->ID = TMyCommonUtils::GenerateUID();
  group->Caption = ACaption;
  group->ParentID = AParentId;
  TMyABGroupEntity* raw = group.get();
  ABook.AddGroup(group);
  return raw;
}

inline TMyABConnectionEntity* AddConnection(TMyABEntity& ABook, const std::string& ACaption,
                                            const std::string& AParentId = {},
                                            const std::string& APeerId = {}) {
  auto connection = std::make_unique<TMyABConnectionEntity>();
  connection->ID = TMyCommonUtils::GenerateUID();
  connection->Caption = ACaption;
  connection->ParentID = AParentId;
  connection->PeerId = APeerId;
  // An entry made without a peer id doesn't use an internet id, while "111-222-333" switches it
  // on.
  connection->UseInternetId = !APeerId.empty();
  TMyABConnectionEntity* raw = connection.get();
  ABook.AddConnection(connection);
  return raw;
}

// Alice reads and modifies book A (inherited into its entries), except that group "Secret" denies
// her Read and connection "Fixed" grants her Read only. Bob reads and modifies book B only.
struct TWorld {
  std::string Alice, Bob;
  std::string BookA, BookB;
  std::string Open, Secret, InOpen, InSecret, Fixed, InB, GroupB;

  void Build(TMyABContext& AContext) {
    Alice = AddUser(AContext, "alice", "alice-pw");
    Bob = AddUser(AContext, "bob", "bob-pw");
    TMyABEntity* a = AddBook(AContext, "Book A");
    BookA = a->ID;
    Grant(a->ACL, Alice, kAccessRead | kAccessModify);
    TMyABGroupEntity* open = AddGroup(*a, "Open");
    Open = open->ID;
    TMyABGroupEntity* secret = AddGroup(*a, "Secret");
    Secret = secret->ID;
    InOpen = AddConnection(*a, "In open", Open, "111-222-333")->ID;
    InSecret = AddConnection(*a, "In secret", Secret, "111-222-444")->ID;
    TMyABConnectionEntity* fixed = AddConnection(*a, "Fixed", "", "111-222-555");
    Fixed = fixed->ID;
    // Copies the book's list down from the root, so it must come after the entries are added and
    // before the two exceptions below are made.
    a->PropogatePermissions(a->ACL, "", true);
    // Denies Read but leaves the inherited Modify, and sits on the group alone: "In secret" keeps
    // its own inherited Read and is hidden through its parent.
    Grant(secret->ACL, Alice, kAccessRead, false);
    // Drops the inherited entry first; otherwise its Modify would remain beside the new Read.
    fixed->ACL.ResetDefault();
    Grant(fixed->ACL, Alice, kAccessRead);
    TMyABEntity* b = AddBook(AContext, "Book B");
    BookB = b->ID;
    Grant(b->ACL, Bob, kAccessRead | kAccessModify);
    GroupB = AddGroup(*b, "B group")->ID;
    InB = AddConnection(*b, "In B", GroupB, "999-888-777")->ID;
    b->PropogatePermissions(b->ACL, "", true);
  }
};

// UTF-16LE lines, as request 510 carries its identifiers.
inline std::string Utf16Lines(std::initializer_list<std::string> ALines) {
  std::string text;
  for (const auto& line : ALines) text += line + "\r\n";
  return Utf8ToUtf16LE(text);
}

// The last line gets its line break too: {"a", "b"} gives "a\r\nb\r\n", and an empty list gives an
// empty text.
inline std::string Lines(std::initializer_list<std::string> ALines) {
  std::string text;
  for (const auto& line : ALines) text += line + "\r\n";
  return text;
}

// Looks through the descendants of the node, not at the node itself.
inline bool HasElement(const pugi::xml_node& ANode, const char* AName) {
  return !ANode.find_node([AName](pugi::xml_node n) { return std::string(n.name()) == AName; })
              .empty();
}

// The ids of every element with the given name (attribute "id").
inline std::vector<std::string> Ids(const pugi::xml_node& ANode, const char* AName) {
  std::vector<std::string> ids;
  // A path starting with "//" searches the whole document, whichever node is passed in.
  for (auto n : ANode.select_nodes((std::string("//") + AName).c_str())) {
    // An element without an id attribute adds an empty string, so the count still matches the
    // elements found.
    ids.push_back(n.node().attribute("id").value());
  }
  return ids;
}

}  // namespace tarvox::abtest
