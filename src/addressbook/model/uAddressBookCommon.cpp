/*
 * Keeps address books in memory and moves them to and from XML. A list owns books, and a book owns
 * two flat lists, connections and groups; the tree exists only through each entry's ParentID,
 * where an empty value means the top level. Tree operations therefore first index entries by
 * ParentID, then walk the levels with an explicit stack and a set of visited IDs, so circular
 * links end. Reading resets an object before filling it, and the book links its entries
 * afterwards. Locks are taken from the outside in (list, book, entry, access list) and must be
 * recursive, since locked methods call one another.
 */
#include "uAddressBookCommon.h"

#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "uAccessMaps.h"
#include "uCommonUtils.h"
#include "uHashAndBase64.h"
#include "uIdLists.h"
#include "uLogText.h"

namespace tarvox {
namespace {

// Reusing an existing child keeps its place among its siblings; a missing one is appended at the
// end.
pugi::xml_node FindOrAdd(pugi::xml_node AParent, const char* AName) {
  pugi::xml_node child = AParent.child(AName);
  return child ? child : AParent.append_child(AName);
}

void RemoveChildren(pugi::xml_node ANode) {
  while (ANode.first_child()) ANode.remove_child(ANode.first_child());
}

// Updates a child element in place (or adds it) with a text value.
void SetChildText(pugi::xml_node AParent, const char* AName, std::string_view AValue) {
  pugi::xml_node child = FindOrAdd(AParent, AName);
  // The old content goes first, so setting a value twice does not leave two text nodes. An empty
  // value leaves the element present but without text.
  RemoveChildren(child);
  if (!AValue.empty())
    child.append_child(pugi::node_pcdata).set_value(AValue.data(), AValue.size());
}

// The value goes through a C string, so it ends at the first NUL byte.
void SetAttribute(pugi::xml_node ANode, const char* AName, const std::string& AValue) {
  pugi::xml_attribute attribute = ANode.attribute(AName);
  if (!attribute) attribute = ANode.append_attribute(AName);
  attribute.set_value(AValue.c_str());
}

// An absent attribute reads as an empty string, because pugixml's null attribute handle returns ""
// as its value.
std::string Attribute(pugi::xml_node ANode, const char* AName) {
  return ANode.attribute(AName).value();
}

// Builds the form in which connection IDs are compared on deletion: bytes up to and including the
// space, thus control characters too, are cut from both ends before lowering.
std::string TrimLower(std::string_view AText) {
  while (!AText.empty() && static_cast<unsigned char>(AText.front()) <= ' ') AText.remove_prefix(1);
  while (!AText.empty() && static_cast<unsigned char>(AText.back()) <= ' ') AText.remove_suffix(1);
  return TMyTextCompare::Lower(AText);
}

// The access list is written into, and read from, a child named "acl".
void WriteAcl(pugi::xml_node ANode, TMyACL& AACL) {
  pugi::xml_node acl = FindOrAdd(ANode, "acl");
  std::lock_guard lock(AACL.Locker());
  AACL.SerializeToNode(acl);
}

// A node without an acl child leaves the list as it is, so the caller's reset decides what a
// missing one means.
void ReadAcl(pugi::xml_node ANode, TMyACL& AACL) {
  pugi::xml_node acl = ANode.child("acl");
  if (!acl) return;
  std::lock_guard lock(AACL.Locker());
  AACL.UnSerializeFromNode(acl);
}

// A parent that already ends in a backslash gets no second one: "Root\" and "Office" give
// "Root\Office", the same as "Root" and "Office".
std::string JoinPath(const std::string& AParentPath, const std::string& ACaption) {
  if (!AParentPath.empty() && AParentPath.back() == '\\') return AParentPath + ACaption;
  return AParentPath + "\\" + ACaption;
}

// The caption path from the top object. A damaged book can link its groups in a circle; the
// walk stops at the first object met twice.
std::string FullPathOf(IMySecurityInfo& AObject) {
  // Captions are gathered from the object upwards and joined in reverse. For a connection "PC" in
  // group "Office" of book "Main" the list is PC, Office, Main and the path becomes
  // Main\Office\PC. The object itself starts in the seen set, so a circle leading back to it ends
  // there.
  std::vector<std::string> captions{AObject.GetCaption()};
  std::unordered_set<IMySecurityInfo*> seen{&AObject};
  for (IMySecurityInfo* parent = AObject.GetParentInfo(); parent && seen.insert(parent).second;
       parent = parent->GetParentInfo()) {
    captions.push_back(parent->GetCaption());
  }
  std::string path = captions.back();
  for (auto it = captions.rbegin() + 1; it != captions.rend(); ++it) path = JoinPath(path, *it);
  return path;
}

// An empty ParentID makes the book itself the parent. A null result means that the entry has no
// book or that its parent group is not in the book; a path then starts at the last object reached.
IMySecurityInfo* ParentInfoOf(TMyABEntity* ABook, const std::string& AParentID) {
  if (!ABook) return nullptr;
  if (AParentID.empty()) return ABook;
  return ABook->GetGroupById(AParentID);
}

// Positions of entries by their ParentID (compared exactly), in book order.
template <typename TEntry>
std::unordered_map<std::string, std::vector<std::size_t>> IndexByParent(
    const std::vector<std::unique_ptr<TEntry>>& AEntries) {
  // The index stores positions, not pointers, so it holds only while the list is neither changed
  // nor reordered. Entries whose parent does not exist are indexed too, but a walk from the top
  // never asks for their level.
  std::unordered_map<std::string, std::vector<std::size_t>> index;
  for (std::size_t i = 0; i < AEntries.size(); ++i) index[AEntries[i]->ParentID].push_back(i);
  return index;
}

const std::vector<std::size_t>& At(
    const std::unordered_map<std::string, std::vector<std::size_t>>& AIndex,
    const std::string& ALevel) {
  // A shared empty list lets the function return a reference for a level without children. The
  // other result refers into AIndex, which must outlive it.
  static const std::vector<std::size_t> kNone;
  auto it = AIndex.find(ALevel);
  return it == AIndex.end() ? kNone : it->second;
}

// A missing or empty element counts as 0. Anything else must be plain decimal digits, so a sign or
// a space raises EConvertError.
std::uint32_t ReadFlags(pugi::xml_node ANode) {
  pugi::xml_node flags = ANode.child("flags");
  const char* text = flags.text().get();
  if (!flags || !*text) return 0;
  std::string_view value(text);
  std::uint64_t number = 0;
  bool ok = !value.empty();
  for (char c : value) {
    // Testing the range before the multiplication keeps the 64-bit number from overflowing on long
    // input. The last digit can still pass the limit, so the test is repeated after the loop:
    // 4294967295 is accepted, while 4294967296 leaves the loop normally and is refused there.
    if (c < '0' || c > '9' || number > std::numeric_limits<std::uint32_t>::max()) {
      ok = false;
      break;
    }
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (!ok || number > std::numeric_limits<std::uint32_t>::max()) {
    throw EConvertError("'" + CutPeerText(value) + "' is not a valid value of <flags>");
  }
  return static_cast<std::uint32_t>(number);
}

}  // namespace

// ---- TMyABTreeEntity ----

std::string TMyABTreeEntity::GetFullPath() { return FullPathOf(*this); }

IMySecurityInfo* TMyABTreeEntity::GetParentInfo() { return ParentInfoOf(AddressBook, ParentID); }

// With ForPublic set the access list is neither reset here nor read later, so it keeps its former
// content. The AddressBook pointer is not touched either; the book's Link sets it.
void TMyABTreeEntity::ResetTreeFields() {
  if (!SerializeOptions.ForPublic) ACL.ResetDefault();
  ID.clear();
  ParentID.clear();
  ABID.clear();
  Caption.clear();
  ReadOnly = false;
}

void TMyABTreeEntity::ReadTreeFields(pugi::xml_node ANode) {
  ID = Attribute(ANode, "id");
  ParentID = Attribute(ANode, "parent_id");
  ABID = ReadStringNodeValue(ANode, "ab_id", "");
  Caption = ReadStringNodeValue(ANode, "caption", "");
  ReadOnly = ReadBooleanNodeValue(ANode, "read_only", false);
}

// ---- TMyABConnectionEntity ----

TMyABConnectionEntity::TMyABConnectionEntity() : TMyABConnectionEntity(TMyNoFreshId{}) {
  // The ID has to be made after the delegated constructor has run, because its ResetDefault clears
  // the ID.
  ID = TMyCommonUtils::GenerateUID();
}

// Leaves the ID empty for callers that fill it themselves, from a document or from another object.
TMyABConnectionEntity::TMyABConnectionEntity(TMyNoFreshId) {
  SetXmlRootName("qxs_ab_connection");
  ResetDefault();
}

// Takes no lock of its own; the reading method calls it with the lock held. The two port defaults
// are repeated as fallbacks in UnSerializeFromNode and must be changed in both places, or a
// missing element would read differently from a fresh object.
void TMyABConnectionEntity::ResetDefault() {
  ResetTreeFields();
  Modified = false;
  Comment.clear();
  SortOrder = 0;
  PeerHost.clear();
  Port = 5650;
  UseIPv6 = UseCascadeConnect = AllowCallback = UseInternetId = UseCustomServer = false;
  CascadeHost.clear();
  PeerId.clear();
  CustomServerAddress.clear();
  CustomServerPort = 5655;
  UseInetIdIPv6 = InetIdUsePin = AutoLogon = SavePassword = false;
  InetIdPin.clear();
  ProxySettings.clear();
  Pwd.clear();
  NeedMyUserName = MyUserSavePassword = NeedAuthorityHost = false;
  MyUserName.clear();
  MyUserPassword.clear();
  AuthorityHostCode.clear();
}

void TMyABConnectionEntity::SetModified() {
  std::lock_guard lock(Locker());
  Modified = true;
}

void TMyABConnectionEntity::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  // The node is rebuilt from nothing: all earlier children go, including ones this class does not
  // know, while attributes stay. An access list from an earlier write therefore does not survive a
  // write with ForPublic set.
  RemoveChildren(ANode);
  SetAttribute(ANode, "id", ID);
  SetAttribute(ANode, "parent_id", ParentID);
  WriteStringNode(ANode, "ab_id", ABID);
  WriteStringNode(ANode, "caption", Caption);
  WriteBooleanNode(ANode, "read_only", ReadOnly);
  WriteStringNode(ANode, "comment", Comment);
  WriteIntegerNode(ANode, "sort_order", SortOrder);
  WriteStringNode(ANode, "peer_host", PeerHost);
  WriteIntegerNode(ANode, "port", Port);
  WriteBooleanNode(ANode, "use_ip_v6", UseIPv6);
  WriteBooleanNode(ANode, "use_cascade_connect", UseCascadeConnect);
  WriteStringNode(ANode, "cascade_host", CascadeHost);
  WriteBooleanNode(ANode, "allow_callback", AllowCallback);
  WriteBooleanNode(ANode, "use_internet_id", UseInternetId);
  WriteStringNode(ANode, "peer_id", PeerId);
  WriteBooleanNode(ANode, "use_custom_server", UseCustomServer);
  WriteStringNode(ANode, "custom_server_address", CustomServerAddress);
  WriteIntegerNode(ANode, "custom_server_port", CustomServerPort);
  WriteBooleanNode(ANode, "use_inet_id_ip_v6", UseInetIdIPv6);
  WriteBooleanNode(ANode, "inet_id_use_pin", InetIdUsePin);
  // Base64 lets the field hold bytes that XML text cannot carry. The reader decodes the same three
  // elements (inet_id_pin, enc_pwd, my_user_password), so a change of form must be made on both
  // sides.
  WriteStringNode(ANode, "inet_id_pin", TMyHashUtils::StringToBase64(InetIdPin));
  WriteStringNode(ANode, "proxy_settings", ProxySettings);
  WriteBooleanNode(ANode, "auto_logon", AutoLogon);
  WriteBooleanNode(ANode, "save_password", SavePassword);
  WriteStringNode(ANode, "enc_pwd", TMyHashUtils::StringToBase64(Pwd));
  WriteBooleanNode(ANode, "need_my_user_name", NeedMyUserName);
  WriteStringNode(ANode, "my_user_name", MyUserName);
  WriteStringNode(ANode, "my_user_password", TMyHashUtils::StringToBase64(MyUserPassword));
  WriteBooleanNode(ANode, "my_user_save_password", MyUserSavePassword);
  WriteBooleanNode(ANode, "need_authority_host", NeedAuthorityHost);
  WriteStringNode(ANode, "authority_host_code", AuthorityHostCode);
  if (!SerializeOptions.ForPublic) WriteAcl(ANode, ACL);
  // Writing counts as saving: any serialisation clears the mark, whatever the caller does with the
  // node.
  Modified = false;
}

// The reset comes first because several fields have no meaningful old value to keep and the access
// list is only read when the node has one. If a later read raises, the object stays partly filled.
void TMyABConnectionEntity::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  ResetDefault();
  ReadTreeFields(ANode);
  Comment = ReadStringNodeValue(ANode, "comment", "");
  SortOrder = ReadIntegerNodeValue(ANode, "sort_order", 0);
  PeerHost = ReadStringNodeValue(ANode, "peer_host", "");
  Port = ReadIntegerNodeValue(ANode, "port", 5650);
  UseIPv6 = ReadBooleanNodeValue(ANode, "use_ip_v6", false);
  UseCascadeConnect = ReadBooleanNodeValue(ANode, "use_cascade_connect", false);
  CascadeHost = ReadStringNodeValue(ANode, "cascade_host", "");
  AllowCallback = ReadBooleanNodeValue(ANode, "allow_callback", false);
  UseInternetId = ReadBooleanNodeValue(ANode, "use_internet_id", false);
  PeerId = ReadStringNodeValue(ANode, "peer_id", "");
  UseCustomServer = ReadBooleanNodeValue(ANode, "use_custom_server", false);
  CustomServerAddress = ReadStringNodeValue(ANode, "custom_server_address", "");
  CustomServerPort = ReadIntegerNodeValue(ANode, "custom_server_port", 5655);
  UseInetIdIPv6 = ReadBooleanNodeValue(ANode, "use_inet_id_ip_v6", false);
  InetIdUsePin = ReadBooleanNodeValue(ANode, "inet_id_use_pin", false);
  InetIdPin = TMyHashUtils::Base64ToString(ReadStringNodeValue(ANode, "inet_id_pin", ""));
  ProxySettings = ReadStringNodeValue(ANode, "proxy_settings", "");
  AutoLogon = ReadBooleanNodeValue(ANode, "auto_logon", false);
  SavePassword = ReadBooleanNodeValue(ANode, "save_password", false);
  Pwd = TMyHashUtils::Base64ToString(ReadStringNodeValue(ANode, "enc_pwd", ""));
  NeedMyUserName = ReadBooleanNodeValue(ANode, "need_my_user_name", false);
  MyUserName = ReadStringNodeValue(ANode, "my_user_name", "");
  MyUserPassword = TMyHashUtils::Base64ToString(ReadStringNodeValue(ANode, "my_user_password", ""));
  MyUserSavePassword = ReadBooleanNodeValue(ANode, "my_user_save_password", false);
  NeedAuthorityHost = ReadBooleanNodeValue(ANode, "need_authority_host", false);
  AuthorityHostCode = ReadStringNodeValue(ANode, "authority_host_code", "");
  if (!SerializeOptions.ForPublic) ReadAcl(ANode, ACL);
}

void TMyABConnectionEntity::Assign(TMyXmlBase& Source) {
  auto* source = dynamic_cast<TMyABConnectionEntity*>(&Source);
  // Only an object of exactly the same class is copied field by field; a derived or unrelated one
  // goes to the base class.
  if (!source || typeid(Source) != typeid(*this)) return TMyXmlBase::Assign(Source);
  if (source == this) return;
  // Both locks are taken in one step, so two threads assigning the same pair in opposite
  // directions cannot block each other.
  std::scoped_lock lock(Locker(), source->Locker());
  // Modified, SerializeOptions and the AddressBook pointer are not copied. The copied ABID is the
  // source's, which is why a book calls Link after assigning an entry.
  ID = source->ID;
  ParentID = source->ParentID;
  ABID = source->ABID;
  Caption = source->Caption;
  ReadOnly = source->ReadOnly;
  Comment = source->Comment;
  SortOrder = source->SortOrder;
  PeerHost = source->PeerHost;
  Port = source->Port;
  UseIPv6 = source->UseIPv6;
  UseCascadeConnect = source->UseCascadeConnect;
  CascadeHost = source->CascadeHost;
  AllowCallback = source->AllowCallback;
  UseInternetId = source->UseInternetId;
  PeerId = source->PeerId;
  UseCustomServer = source->UseCustomServer;
  CustomServerAddress = source->CustomServerAddress;
  CustomServerPort = source->CustomServerPort;
  UseInetIdIPv6 = source->UseInetIdIPv6;
  InetIdUsePin = source->InetIdUsePin;
  InetIdPin = source->InetIdPin;
  ProxySettings = source->ProxySettings;
  AutoLogon = source->AutoLogon;
  SavePassword = source->SavePassword;
  Pwd = source->Pwd;
  NeedMyUserName = source->NeedMyUserName;
  MyUserName = source->MyUserName;
  MyUserPassword = source->MyUserPassword;
  MyUserSavePassword = source->MyUserSavePassword;
  NeedAuthorityHost = source->NeedAuthorityHost;
  AuthorityHostCode = source->AuthorityHostCode;
  // The option looked at is this object's own. With ForPublic set the target keeps the access list
  // it had.
  if (!SerializeOptions.ForPublic) ACL.Assign(source->ACL);
}

// ---- TMyABGroupEntity ----

TMyABGroupEntity::TMyABGroupEntity() : TMyABGroupEntity(TMyNoFreshId{}) {
  ID = TMyCommonUtils::GenerateUID();
}

TMyABGroupEntity::TMyABGroupEntity(TMyNoFreshId) {
  SetXmlRootName("qxs_ab_group");
  ResetDefault();
}

void TMyABGroupEntity::ResetDefault() {
  ResetTreeFields();
  Flags = 0;
}

// Unlike a connection, a group is updated in place: its known children are rewritten where they
// stand and unknown ones are left alone.
void TMyABGroupEntity::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  SetAttribute(ANode, "id", ID);
  SetAttribute(ANode, "parent_id", ParentID);
  SetChildText(ANode, "ab_id", ABID);
  SetChildText(ANode, "caption", Caption);
  SetChildText(ANode, "read_only", ReadOnly ? "True" : "False");
  SetChildText(ANode, "flags", std::to_string(Flags));
  if (!SerializeOptions.ForPublic) WriteAcl(ANode, ACL);
}

void TMyABGroupEntity::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  ResetDefault();
  ReadTreeFields(ANode);
  // A malformed flags value raises here, after the tree fields have already been replaced.
  Flags = ReadFlags(ANode);
  if (!SerializeOptions.ForPublic) ReadAcl(ANode, ACL);
}

// ---- TMyABEntity ----

TMyABEntity::TMyABEntity() : TMyABEntity(TMyNoFreshId{}) { ID = TMyCommonUtils::GenerateUID(); }

TMyABEntity::TMyABEntity(TMyNoFreshId) {
  SetXmlRootName("ab_entity");
  ResetDefault();
}

// Destroys all entries, so pointers handed out earlier by the lookup and list methods become
// invalid. The book's access list is reset whatever SerializeOptions says, unlike that of its
// entries.
void TMyABEntity::ResetDefault() {
  std::lock_guard lock(Locker());
  FConnections.clear();
  FGroups.clear();
  ACL.ResetDefault();
  ID.clear();
  Caption.clear();
  Description.clear();
  ReadOnly = false;
  Flags = 0;
}

// The entry gets a plain pointer to the book and a copy of its ID. The book must already have its
// final ID, as a later change does not reach linked entries.
void TMyABEntity::Link(TMyABConnectionEntity& AConnection) {
  AConnection.AddressBook = this;
  AConnection.ABID = ID;
}

void TMyABEntity::Link(TMyABGroupEntity& AGroup) {
  AGroup.AddressBook = this;
  AGroup.ABID = ID;
}

bool TMyABEntity::AddConnection(std::unique_ptr<TMyABConnectionEntity>& AConnection) {
  if (!AConnection) return false;
  std::lock_guard lock(Locker());
  // The added entry is linked and marked as modified while the book's lock is held, so other
  // threads that respect the lock do not see it without its book.
  return AddIfUnique(FConnections, AConnection, [this](TMyABConnectionEntity& AAdded) {
    Link(AAdded);
    AAdded.SetModified();
  });
}

bool TMyABEntity::AddGroup(std::unique_ptr<TMyABGroupEntity>& AGroup) {
  if (!AGroup) return false;
  std::lock_guard lock(Locker());
  return AddIfUnique(FGroups, AGroup, [this](TMyABGroupEntity& AAdded) { Link(AAdded); });
}

// The lock ends with the call. The book still owns the returned entry, so the pointer is good only
// until that entry or the book is removed.
TMyABConnectionEntity* TMyABEntity::GetConnectionById(std::string_view AID) {
  std::lock_guard lock(Locker());
  return FindById(FConnections, AID);
}

TMyABGroupEntity* TMyABEntity::GetGroupById(std::string_view AID) {
  // An empty ID stands for the top level in ParentID, so it must not match a group that happens to
  // have an empty ID.
  if (AID.empty()) return nullptr;
  std::lock_guard lock(Locker());
  return FindById(FGroups, AID);
}

// IDs are compared trimmed and in lower case, and every match goes: " AB1 " removes "ab1" as well
// as "Ab1". The result tells whether anything was removed.
bool TMyABEntity::DeleteConnection(std::string_view AID) {
  std::lock_guard lock(Locker());
  std::string id = TrimLower(AID);
  std::size_t before = FConnections.size();
  std::erase_if(FConnections, [&id](const std::unique_ptr<TMyABConnectionEntity>& connection) {
    return TrimLower(connection->ID) == id;
  });
  return FConnections.size() != before;
}

// Looks at direct children only and compares ParentID exactly, as IndexByParent does.
bool TMyABEntity::HasGroupSubItems(std::string_view AGroupId) {
  std::lock_guard lock(Locker());
  for (auto& connection : FConnections) {
    if (connection->ParentID == AGroupId) return true;
  }
  for (auto& group : FGroups) {
    if (group->ParentID == AGroupId) return true;
  }
  return false;
}

// Returns false only when the group has content and ADeleteSubItems is not set; nothing has been
// changed then. A true result does not prove that a group with this ID existed.
bool TMyABEntity::DeleteGroup(std::string_view AID, bool ADeleteSubItems) {
  std::lock_guard lock(Locker());
  bool hasSubItems = HasGroupSubItems(AID);
  if (hasSubItems && !ADeleteSubItems) return false;
  // Entries are only marked at first. Erasing during the walk would shift the positions held in
  // the two indexes.
  std::vector<char> keepConnections(FConnections.size(), 1), keepGroups(FGroups.size(), 1);
  if (hasSubItems) {
    // Every level beneath the group, each visited once (a damaged book may link in circles).
    auto connectionIndex = IndexByParent(FConnections);
    auto groupIndex = IndexByParent(FGroups);
    std::vector<std::string> levels{std::string(AID)};
    std::unordered_set<std::string> seen{std::string(AID)};
    // With G2 inside G1 and connection C inside G2, deleting G1 takes level G1, marks G2 and
    // pushes it, then takes level G2 and marks C.
    while (!levels.empty()) {
      std::string level = std::move(levels.back());
      levels.pop_back();
      for (std::size_t i : At(connectionIndex, level)) keepConnections[i] = 0;
      for (std::size_t i : At(groupIndex, level)) {
        keepGroups[i] = 0;
        if (seen.insert(FGroups[i]->ID).second) levels.push_back(FGroups[i]->ID);
      }
    }
  }
  // The walk marks what lies beneath the group, so the group itself is marked here; the loop stops
  // at the first match.
  for (std::size_t i = 0; i < FGroups.size(); ++i) {
    if (TMyTextCompare::SameText(FGroups[i]->ID, AID)) {
      keepGroups[i] = 0;
      break;
    }
  }
  Compact(keepConnections, keepGroups);
  return true;
}

// Each keep list must have one flag per entry, in the same order. The counter is captured by
// reference and advances once per entry, so the predicate must not be made to skip or repeat an
// entry.
void TMyABEntity::Compact(const std::vector<char>& AKeepConnections,
                          const std::vector<char>& AKeepGroups) {
  std::size_t i = 0;
  std::erase_if(FConnections, [&](const auto&) { return !AKeepConnections[i++]; });
  i = 0;
  std::erase_if(FGroups, [&](const auto&) { return !AKeepGroups[i++]; });
}

// Goes depth first: the connections of a level are reported before those of its subgroups. It
// takes no lock and uses positions across the callback, so the entries must stay unchanged until
// it returns, and the callback must not add or delete any.
void TMyABEntity::EnumConnectionList(const TMyEnumConnections& AEnumProc,
                                     std::string_view AParentGroupId, bool ASubGroups) {
  auto connectionIndex = IndexByParent(FConnections);
  auto groupIndex = IndexByParent(FGroups);
  struct TFrame {
    std::string Level;
    std::size_t Next = 0;
  };
  std::unordered_set<std::string> seen{std::string(AParentGroupId)};
  std::vector<TFrame> stack;
  // Without ASubGroups no frame is pushed, so the loop below does not run and just the direct
  // connections are reported.
  auto enter = [&](const std::string& ALevel) {
    for (std::size_t i : At(connectionIndex, ALevel)) AEnumProc(*FConnections[i]);
    if (ASubGroups) stack.push_back({ALevel, 0});
  };
  enter(std::string(AParentGroupId));
  while (!stack.empty()) {
    const std::vector<std::size_t>& groups = At(groupIndex, stack.back().Level);
    if (stack.back().Next >= groups.size()) {
      stack.pop_back();
      continue;
    }
    // Next is advanced before enter runs, because pushing a frame may move the stack's storage.
    // The ID reference points into the group, not into the stack, and so stays valid.
    const std::string& id = FGroups[groups[stack.back().Next++]]->ID;
    if (seen.insert(id).second) enter(id);
  }
}

// Reports each group before its subgroups. The entries must stay unchanged during the callbacks,
// as for the connections.
void TMyABEntity::EnumGroupList(const TMyEnumGroups& AEnumProc, std::string_view AParentGroupId,
                                bool ASubGroups) {
  auto groupIndex = IndexByParent(FGroups);
  struct TFrame {
    std::string Level;
    std::size_t Next = 0;
  };
  std::unordered_set<std::string> seen{std::string(AParentGroupId)};
  std::vector<TFrame> stack{{std::string(AParentGroupId), 0}};
  while (!stack.empty()) {
    const std::vector<std::size_t>& groups = At(groupIndex, stack.back().Level);
    if (stack.back().Next >= groups.size()) {
      stack.pop_back();
      continue;
    }
    TMyABGroupEntity& group = *FGroups[groups[stack.back().Next++]];
    // Direct children of the starting level have depth 0, since one frame is on the stack then;
    // their own subgroups have depth 1.
    int depth = static_cast<int>(stack.size()) - 1;
    AEnumProc(group, depth);
    // The set stops the descent, not the report. If A and B are each other's parent, a walk from A
    // reports B at depth 0 and A at depth 1, then ends.
    if (ASubGroups && seen.insert(group.ID).second) stack.push_back({group.ID, 0});
  }
}

// The pointers are not owned by the caller; they last as long as the entries stay in the book.
std::vector<TMyABConnectionEntity*> TMyABEntity::GetConnectionList(std::string_view AParentGroupId,
                                                                   bool ASubGroups) {
  std::vector<TMyABConnectionEntity*> list;
  EnumConnectionList([&list](TMyABConnectionEntity& c) { list.push_back(&c); }, AParentGroupId,
                     ASubGroups);
  return list;
}

std::vector<TMyABGroupEntity*> TMyABEntity::GetGroupList(std::string_view AParentGroupId,
                                                         bool ASubGroups) {
  std::vector<TMyABGroupEntity*> list;
  EnumGroupList([&list](TMyABGroupEntity& g, int) { list.push_back(&g); }, AParentGroupId,
                ASubGroups);
  return list;
}

TMyABConnectionEntity* TMyABEntity::GetConnectionByInternetId(std::string_view AInternetId) {
  std::string wanted = TMyCommonUtils::NormalizeInternetId(AInternetId);
  // Without this check an ID that normalises to nothing could match a connection whose PeerId does
  // the same.
  if (wanted.empty()) return nullptr;
  std::lock_guard lock(Locker());
  // PeerId is normalised on each comparison, so differently written forms of one ID can meet. The
  // first match in book order wins.
  for (auto& connection : FConnections) {
    if (TMyTextCompare::SameText(TMyCommonUtils::NormalizeInternetId(connection->PeerId), wanted)) {
      return connection.get();
    }
  }
  return nullptr;
}

// Filters this object itself: entries are destroyed and ReadOnly flags overwritten, so a caller
// who still needs the full book must work on a copy. The right to the book as a whole is not
// checked here but in TMyABList::PrepareForUser.
bool TMyABEntity::PrepareForUser(std::string_view AUserSid,
                                 TMyUserAccessContext& AUserAccessContext) {
  std::lock_guard lock(Locker());
  auto may = [&](TMyACL& AACL, std::uint64_t AMask) {
    return AUserAccessContext.AccessCheck(AUserSid, &AACL, AMask);
  };
  auto connectionIndex = IndexByParent(FConnections);
  auto groupIndex = IndexByParent(FGroups);
  // Only what hangs from the book through readable groups is kept; entries whose parent is
  // missing or that are linked in a circle never pass a check and are dropped too.
  std::vector<char> keepConnections(FConnections.size(), 0), keepGroups(FGroups.size(), 0);
  std::vector<std::string> unreadable;
  std::vector<std::string> levels{""};
  std::unordered_set<std::string> seen{""};
  while (!levels.empty()) {
    std::string level = std::move(levels.back());
    levels.pop_back();
    for (std::size_t i : At(connectionIndex, level)) {
      TMyABConnectionEntity& connection = *FConnections[i];
      if (!may(connection.ACL, kAccessRead)) continue;
      keepConnections[i] = 1;
      // The stored ReadOnly value is replaced by the user's own right: readable without the modify
      // right means read-only.
      connection.ReadOnly = !may(connection.ACL, kAccessModify);
    }
    for (std::size_t i : At(groupIndex, level)) {
      TMyABGroupEntity& group = *FGroups[i];
      if (!may(group.ACL, kAccessRead)) {
        // The group's level is not queued, so its content is not reached through it; the ID is
        // kept for the second pass.
        unreadable.push_back(group.ID);
        continue;
      }
      keepGroups[i] = 1;
      group.ReadOnly = !may(group.ACL, kAccessModify);
      if (seen.insert(group.ID).second) levels.push_back(group.ID);
    }
  }
  // An unreadable group goes with everything beneath it, whatever the rights inside.
  std::unordered_set<std::string> removed(unreadable.begin(), unreadable.end());
  // This pass matters when two groups share an ID. If one G is readable and the other is not, the
  // first pass keeps a connection under G, and this one drops it again, because its ParentID
  // cannot tell which G it belongs to.
  while (!unreadable.empty()) {
    std::string level = std::move(unreadable.back());
    unreadable.pop_back();
    for (std::size_t i : At(connectionIndex, level)) keepConnections[i] = 0;
    for (std::size_t i : At(groupIndex, level)) {
      keepGroups[i] = 0;
      if (removed.insert(FGroups[i]->ID).second) unreadable.push_back(FGroups[i]->ID);
    }
  }
  Compact(keepConnections, keepGroups);
  return true;
}

// Passes rights down level by level: the entries directly under AParentGroupId take theirs from
// ASourceACL, deeper ones from the group above them. With AFullReplace the EnableInherit flag is
// ignored.
void TMyABEntity::PropogatePermissions(TMyACL& ASourceACL, std::string_view AParentGroupId,
                                       bool AFullReplace) {
  std::lock_guard lock(Locker());
  bool inheritedOnly = !AFullReplace;
  auto connectionIndex = IndexByParent(FConnections);
  auto groupIndex = IndexByParent(FGroups);
  // The pointers lead to access lists inside groups the book owns; they stay valid because no
  // entry is added or removed during the walk.
  std::vector<std::pair<TMyACL*, std::string>> pending{{&ASourceACL, std::string(AParentGroupId)}};
  std::unordered_set<std::string> seen{std::string(AParentGroupId)};
  while (!pending.empty()) {
    auto [source, level] = std::move(pending.back());
    pending.pop_back();
    for (std::size_t i : At(connectionIndex, level)) {
      TMyACL& acl = FConnections[i]->ACL;
      if (acl.EnableInherit || AFullReplace) {
        TMyUserAccessContext::SetNewInheritedACL(*source, acl, inheritedOnly);
      }
    }
    for (std::size_t i : At(groupIndex, level)) {
      TMyABGroupEntity& group = *FGroups[i];
      // A group that does not inherit keeps its subtree out of the change.
      if (!group.ACL.EnableInherit && !AFullReplace) continue;
      // The group's own list has to be renewed before it is queued, as it becomes the source for
      // everything beneath it.
      TMyUserAccessContext::SetNewInheritedACL(*source, group.ACL, inheritedOnly);
      if (seen.insert(group.ID).second) pending.emplace_back(&group.ACL, group.ID);
    }
  }
}

void TMyABEntity::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  SetAttribute(ANode, "id", ID);
  SetChildText(ANode, "caption", Caption);
  SetChildText(ANode, "description", Description);
  SetChildText(ANode, "read_only", ReadOnly ? "True" : "False");
  SetChildText(ANode, "flags", std::to_string(Flags));
  if (!SerializeOptions.ForPublic) WriteAcl(ANode, ACL);
  // Without Content just the book's own fields are written and the node's entry lists are not
  // touched.
  if (!SerializeOptions.Content) return;
  SerializeEach(FConnections, ANode, "qxs_ab_connections", "qxs_ab_connection", SerializeOptions);
  SerializeEach(FGroups, ANode, "qxs_ab_groups", "qxs_ab_group", SerializeOptions);
}

void TMyABEntity::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  ResetDefault();
  ID = Attribute(ANode, "id");
  Caption = ReadStringNodeValue(ANode, "caption", "");
  Description = ReadStringNodeValue(ANode, "description", "");
  ReadOnly = ReadBooleanNodeValue(ANode, "read_only", false);
  Flags = ReadFlags(ANode);
  if (!SerializeOptions.ForPublic) ReadAcl(ANode, ACL);
  FConnections.clear();
  FGroups.clear();
  // Without Content the book ends up with empty lists, whatever the document holds.
  if (!SerializeOptions.Content) return;
  // Linking after the read: the book's ID wins over the ab_id an entry carries.
  UnSerializeEach(
      FConnections, ANode, "qxs_ab_connections", "qxs_ab_connection",
      [] { return std::make_unique<TMyABConnectionEntity>(TMyNoFreshId{}); },
      [this](TMyABConnectionEntity& ARead) { Link(ARead); });
  UnSerializeEach(
      FGroups, ANode, "qxs_ab_groups", "qxs_ab_group",
      [] { return std::make_unique<TMyABGroupEntity>(TMyNoFreshId{}); },
      [this](TMyABGroupEntity& ARead) { Link(ARead); });
}

void TMyABEntity::Assign(TMyXmlBase& Source) {
  auto* source = dynamic_cast<TMyABEntity*>(&Source);
  if (!source || typeid(Source) != typeid(*this)) return TMyXmlBase::Assign(Source);
  // Needed before the lists are cleared: assigning a book to itself would otherwise destroy the
  // entries it is about to copy.
  if (source == this) return;
  std::lock_guard lock(Locker());
  FConnections.clear();
  FGroups.clear();
  std::lock_guard sourceLock(source->Locker());
  // The ID must be copied before the loops, since Link writes it into each new entry.
  ID = source->ID;
  Caption = source->Caption;
  Description = source->Description;
  ReadOnly = source->ReadOnly;
  Flags = source->Flags;
  for (auto& from : source->FConnections) {
    auto connection = std::make_unique<TMyABConnectionEntity>(TMyNoFreshId{});
    // The entry's Assign consults its own options, so they are set before the call; otherwise
    // ForPublic on the book would not keep the access lists out of the copy.
    connection->SerializeOptions = SerializeOptions;
    TOptionsScope scope(*from, SerializeOptions);
    connection->Assign(*from);
    // Linking comes after Assign, which has just brought over the source's ABID.
    Link(*connection);
    FConnections.push_back(std::move(connection));
  }
  for (auto& from : source->FGroups) {
    auto group = std::make_unique<TMyABGroupEntity>(TMyNoFreshId{});
    group->SerializeOptions = SerializeOptions;
    TOptionsScope scope(*from, SerializeOptions);
    group->Assign(*from);
    Link(*group);
    FGroups.push_back(std::move(group));
  }
  if (!SerializeOptions.ForPublic) ACL.Assign(source->ACL);
}

// ---- TMyABList ----

TMyABList::TMyABList() {
  SetXmlRootName("ab_list");
  ResetDefault();
}

void TMyABList::ResetDefault() {
  std::lock_guard lock(Locker());
  FBooks.clear();
}

bool TMyABList::AddAddressBook(std::unique_ptr<TMyABEntity>& ABook) {
  if (!ABook) return false;
  std::lock_guard lock(Locker());
  return AddIfUnique(FBooks, ABook);
}

// The list keeps ownership; the pointer ends with the book's removal or the next reset or read of
// the list.
TMyABEntity* TMyABList::GetAddressBookById(std::string_view AID) {
  std::lock_guard lock(Locker());
  return FindById(FBooks, AID);
}

// Removing a book also destroys its connections and groups, along with the validity of pointers to
// them.
bool TMyABList::DeleteAddressBook(std::string_view AID) {
  std::lock_guard lock(Locker());
  return EraseById(FBooks, AID);
}

// Books are searched in list order and the first hit wins, even if a later book holds the same ID.
TMyABConnectionEntity* TMyABList::GetConnectionByInternetId(std::string_view AInternetId) {
  std::lock_guard lock(Locker());
  for (auto& book : FBooks) {
    if (TMyABConnectionEntity* found = book->GetConnectionByInternetId(AInternetId)) return found;
  }
  return nullptr;
}

bool TMyABList::PrepareForUser(std::string_view AUserSid,
                               TMyUserAccessContext& AUserAccessContext) {
  // An empty SID means no filtering: all books stay with their stored ReadOnly flags and no right
  // is checked.
  if (AUserSid.empty()) return true;
  std::lock_guard lock(Locker());
  // Books without the read right go first, so the loop below works only on books the user may see.
  std::erase_if(FBooks, [&](const std::unique_ptr<TMyABEntity>& book) {
    return !AUserAccessContext.AccessCheck(AUserSid, &book->ACL, kAccessRead);
  });
  for (auto& book : FBooks) {
    // The book's own flag is set here because its PrepareForUser handles just the entries inside.
    book->ReadOnly = !AUserAccessContext.AccessCheck(AUserSid, &book->ACL, kAccessModify);
    book->PrepareForUser(AUserSid, AUserAccessContext);
  }
  return true;
}

void TMyABList::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  SerializeEach(FBooks, ANode, "ab_entities", "ab_entity", SerializeOptions);
}

void TMyABList::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  ResetDefault();
  UnSerializeEach(FBooks, ANode, "ab_entities", "ab_entity", [this] {
    auto book = std::make_unique<TMyABEntity>(TMyNoFreshId{});
    // The options must be in place before the book is read, as its reader decides by them whether
    // to take the access list and the entries.
    book->SerializeOptions = SerializeOptions;
    return book;
  });
}

void TMyABList::Assign(TMyXmlBase& Source) {
  auto* source = dynamic_cast<TMyABList*>(&Source);
  if (!source || typeid(Source) != typeid(*this)) return TMyXmlBase::Assign(Source);
  if (source == this) return;
  // Holds both lists for the whole copy, so neither can change between the clearing and the last
  // book.
  std::scoped_lock lock(Locker(), source->Locker());
  FBooks.clear();
  for (auto& from : source->FBooks) {
    auto book = std::make_unique<TMyABEntity>(TMyNoFreshId{});
    // Each book is copied in depth with entries of its own, so later changes to the source do not
    // show in this list.
    book->Assign(*from);
    FBooks.push_back(std::move(book));
  }
}

// ---- TMyABOperationInfo ----

TMyABOperationInfo::TMyABOperationInfo() {
  SetXmlRootName("qxs_ab_operation_info");
  ResetDefault();
}

void TMyABOperationInfo::ResetDefault() {
  SourceAddressBookId.clear();
  DestAddressBookId.clear();
  SourceGroupId.clear();
  DestGroupId.clear();
  Data1.clear();
  Data2.clear();
}

void TMyABOperationInfo::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  WriteStringNode(ANode, "source_address_book_id", SourceAddressBookId);
  WriteStringNode(ANode, "dest_address_book_id", DestAddressBookId);
  WriteStringNode(ANode, "source_group_id", SourceGroupId);
  WriteStringNode(ANode, "dest_group_id", DestGroupId);
  // The two data fields travel as Base64, since raw bytes may not be valid XML text;
  // UnSerializeFromNode turns them back.
  WriteStringNode(ANode, "data_1", TMyHashUtils::DataToBase64(Data1));
  WriteStringNode(ANode, "data_2", TMyHashUtils::DataToBase64(Data2));
}

void TMyABOperationInfo::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  // The reset empties all six fields first, so an element that cannot be decoded does not leave
  // old values beside new ones.
  ResetDefault();
  SourceAddressBookId = ReadStringNodeValue(ANode, "source_address_book_id", "");
  DestAddressBookId = ReadStringNodeValue(ANode, "dest_address_book_id", "");
  SourceGroupId = ReadStringNodeValue(ANode, "source_group_id", "");
  DestGroupId = ReadStringNodeValue(ANode, "dest_group_id", "");
  Data1 = TMyHashUtils::Base64ToData(ReadStringNodeValue(ANode, "data_1", ""));
  Data2 = TMyHashUtils::Base64ToData(ReadStringNodeValue(ANode, "data_2", ""));
}

}  // namespace tarvox
