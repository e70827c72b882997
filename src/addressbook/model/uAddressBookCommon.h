#pragma once
// The address-book model shared by the server and the console: books of groups and host
// connection entries, each guarded by its own access list. The tree is flat in memory: every
// group and connection names its parent group in ParentID (empty: directly in the book). The
// element names are a file and wire format.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "uMyXmlObject.h"
#include "uUserAccess.h"

namespace tarvox {

class TMyABEntity;

// What groups and connections share: their place in a book's tree and the access list that
// guards them (on a connection it also carries the users' remote-access rights on that host).
class TMyABTreeEntity : public TMyXmlBase, public IMySecurityInfo {
 public:
  using TMyXmlBase::TMyXmlBase;

  TMyACL ACL;
  TMyABEntity* AddressBook = nullptr;  // not owned
  std::string ID;
  std::string ParentID;
  std::string ABID;
  std::string Caption;
  bool ReadOnly = false;
  TMySerializeOptions SerializeOptions{false, true};

  TMyACL* GetACL() override { return &ACL; }
  std::string GetCaption() override { return Caption; }
  std::string GetFullPath() override;
  std::string GetID() override { return ID; }
  // The group named by ParentID, or the book itself when ParentID is empty.
  IMySecurityInfo* GetParentInfo() override;
  bool CanInherit() override { return true; }

 protected:
  // The shared fields back to their defaults (ID empty); the access list only when ForPublic is
  // false. The book reference is kept.
  void ResetTreeFields();
  // The "id" and "parent_id" attributes and the children of kTreeFields (replaced where they
  // stand when the element holds them already).
  void WriteTreeFields(pugi::xml_node ANode) const;
  void ReadTreeFields(pugi::xml_node ANode);
  void AssignTreeFields(const TMyABTreeEntity& ASource);
};

// The children that groups and connections open with.
inline constexpr auto kTreeFields = std::make_tuple(
    Field("ab_id", &TMyABTreeEntity::ABID), Field("caption", &TMyABTreeEntity::Caption),
    Field("read_only", &TMyABTreeEntity::ReadOnly, false));

// Root "qxs_ab_connection": one host entry. The server interprets only ID, ParentID, ABID,
// Caption, PeerId and the access list; the rest is carried for the viewer and the console.
class TMyABConnectionEntity : public TMyABTreeEntity {
 public:
  TMyABConnectionEntity();
  explicit TMyABConnectionEntity(TMyNoFreshId);

  // Fields and defaults: the table in uAddressBookConnection.cpp.
  bool Modified = false;  // cleared each time the entry is serialised
  std::string Comment;
  std::int32_t SortOrder;
  std::string PeerHost;
  std::int32_t Port;
  bool UseIPv6;
  bool UseCascadeConnect;
  std::string CascadeHost;
  bool AllowCallback;
  bool UseInternetId;
  std::string PeerId;
  bool UseCustomServer;
  std::string CustomServerAddress;
  std::int32_t CustomServerPort;
  bool UseInetIdIPv6;
  bool InetIdUsePin;
  std::string InetIdPin;  // Base64 of the text in the document
  std::string ProxySettings;
  bool AutoLogon;
  bool SavePassword;
  std::string Pwd;  // "enc_pwd": Base64 of the text in the document
  bool NeedMyUserName;
  std::string MyUserName;
  std::string MyUserPassword;  // Base64 of the text in the document
  bool MyUserSavePassword;
  bool NeedAuthorityHost;
  std::string AuthorityHostCode;

  void SetModified();

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
  // Every field back to its default (ID empty); the access list only when ForPublic is false.
  // The book reference is kept.
  void ResetDefault() override;
  // Copies every field but the book reference, the options and Modified; the access list only
  // when this entry's ForPublic is false.
  void Assign(TMyXmlBase& ASource) override;

  std::string GetTypeTag() override { return "qxs_ab_connection"; }
  bool IsContainer() override { return false; }
};

// Root "qxs_ab_group": one folder of a book. Flags bit 0: the auto-import target group.
class TMyABGroupEntity : public TMyABTreeEntity {
 public:
  static constexpr std::uint32_t kFlagAutoImportTarget = 1;

  TMyABGroupEntity();
  explicit TMyABGroupEntity(TMyNoFreshId);

  std::uint32_t Flags = 0;

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
  void ResetDefault() override;

  std::string GetTypeTag() override { return "qxs_ab_group"; }
  bool IsContainer() override { return true; }
};

// Root "ab_entity": one address book, owning all its groups and connections at any depth.
// Operations that change or search the lists take the book's Locker; the list builders and
// enumerators take none, so their callers hold the book's (or an enclosing) lock.
class TMyABEntity : public TMyXmlBase, public IMySecurityInfo {
 public:
  using TMyEnumConnections = std::function<void(TMyABConnectionEntity&)>;
  // The depth is 0 for the direct children of the starting point.
  using TMyEnumGroups = std::function<void(TMyABGroupEntity&, int)>;

  TMyABEntity();
  explicit TMyABEntity(TMyNoFreshId);

  TMyACL ACL;
  std::string ID;
  std::string Caption;
  std::string Description;
  bool ReadOnly = false;
  std::uint32_t Flags = 0;
  TMySerializeOptions SerializeOptions{false, true};

  const std::vector<std::unique_ptr<TMyABConnectionEntity>>& Connections() const {
    return FConnections;
  }
  const std::vector<std::unique_ptr<TMyABGroupEntity>>& Groups() const { return FGroups; }

  // False (the caller keeps the entry) for nil or when an entry with the same ID exists;
  // otherwise links the entry to this book and takes it.
  bool AddConnection(std::unique_ptr<TMyABConnectionEntity>& AConnection);
  bool AddGroup(std::unique_ptr<TMyABGroupEntity>& AGroup);
  TMyABConnectionEntity* GetConnectionById(std::string_view AID);
  TMyABGroupEntity* GetGroupById(std::string_view AID);  // nullptr for an empty ID
  // Removes every connection carrying that ID (blanks around it and letter case ignored).
  bool DeleteConnection(std::string_view AID);
  // With ADeleteSubItems the whole subtree goes; without it a group that still holds entries
  // is kept and the answer is false. True also when no such group exists.
  bool DeleteGroup(std::string_view AID, bool ADeleteSubItems);
  bool HasGroupSubItems(std::string_view AGroupId);

  // Connections directly in AParentGroupId in book order, then (with ASubGroups) those of each
  // subgroup, depth first. The caller must not free the entries.
  std::vector<TMyABConnectionEntity*> GetConnectionList(std::string_view AParentGroupId,
                                                        bool ASubGroups);
  // Groups directly in AParentGroupId, each followed (with ASubGroups) by its descendants.
  std::vector<TMyABGroupEntity*> GetGroupList(std::string_view AParentGroupId, bool ASubGroups);
  void EnumConnectionList(const TMyEnumConnections& AEnumProc, std::string_view AParentGroupId,
                          bool ASubGroups);
  void EnumGroupList(const TMyEnumGroups& AEnumProc, std::string_view AParentGroupId,
                     bool ASubGroups);

  // The first connection whose normalised PeerId equals the normalised argument.
  TMyABConnectionEntity* GetConnectionByInternetId(std::string_view AInternetId);
  // Removes what the user may not read (an unreadable group with everything beneath it, and
  // entries that hang from no reachable group) and marks what the user may not modify.
  bool PrepareForUser(std::string_view AUserSid, TMyUserAccessContext& AUserAccessContext);
  // Carries ASourceACL's inheritable entries down to the children of AParentGroupId and, through
  // each group that inherits, further down.
  void PropogatePermissions(TMyACL& ASourceACL, std::string_view AParentGroupId, bool AFullReplace);

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
  void ResetDefault() override;
  void Assign(TMyXmlBase& ASource) override;

  TMyACL* GetACL() override { return &ACL; }
  std::string GetCaption() override { return Caption; }
  std::string GetFullPath() override { return Caption; }
  std::string GetTypeTag() override { return "ab_entity"; }
  std::string GetID() override { return ID; }
  IMySecurityInfo* GetParentInfo() override { return nullptr; }
  bool CanInherit() override { return false; }
  bool IsContainer() override { return true; }

 private:
  void Link(TMyABConnectionEntity& AConnection);
  void Link(TMyABGroupEntity& AGroup);
  // Keeps the entries whose flag is set, in order.
  void Compact(const std::vector<char>& AKeepConnections, const std::vector<char>& AKeepGroups);

  std::vector<std::unique_ptr<TMyABConnectionEntity>> FConnections;
  std::vector<std::unique_ptr<TMyABGroupEntity>> FGroups;
};

// Root "ab_list": all books.
class TMyABList : public TMyXmlBase {
 public:
  TMyABList();
  TMySerializeOptions SerializeOptions{false, true};

  const std::vector<std::unique_ptr<TMyABEntity>>& AddressBookList() const { return FBooks; }

  bool AddAddressBook(std::unique_ptr<TMyABEntity>& ABook);
  TMyABEntity* GetAddressBookById(std::string_view AID);
  bool DeleteAddressBook(std::string_view AID);
  TMyABConnectionEntity* GetConnectionByInternetId(std::string_view AInternetId);
  // An empty SID leaves the list unchanged; otherwise unreadable books go and the rest are
  // filtered book by book.
  bool PrepareForUser(std::string_view AUserSid, TMyUserAccessContext& AUserAccessContext);

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
  void ResetDefault() override;
  void Assign(TMyXmlBase& ASource) override;

 private:
  std::vector<std::unique_ptr<TMyABEntity>> FBooks;
};

// Root "qxs_ab_operation_info": parameters of a move request.
class TMyABOperationInfo : public TMyXmlBase {
 public:
  TMyABOperationInfo();
  std::string SourceAddressBookId;
  std::string DestAddressBookId;
  std::string SourceGroupId;
  std::string DestGroupId;
  std::string Data1;  // bytes
  std::string Data2;  // bytes

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
  void ResetDefault() override;
};

}  // namespace tarvox
