#pragma once
// The system's own accounts and permissions: users, groups, the context that holds both, and
// access lists whose entries grant or deny bits of a 64-bit mask to a user or group. A user's or
// group's ID is its SID; SIDs are compared without regard to case.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "uMyXmlObject.h"

namespace tarvox {

// Case-insensitive comparison of identifiers and names (Unicode lower case, not just ASCII).
class TMyTextCompare {
 public:
  TMyTextCompare() = delete;
  static std::string Lower(std::string_view AText);
  static bool SameText(std::string_view A, std::string_view B);
};

// Delphi-style comma text, the list form of the documents: entries holding a blank, a comma, a
// double quote or a control character are quoted with double quotes (inner quotes doubled).
std::string ToCommaText(const std::vector<std::string>& AList);
// Reads comma text; blanks outside quotes separate entries too.
std::vector<std::string> FromCommaText(std::string_view AText);

// Constructor tag for objects about to be read from a document: they skip drawing a fresh ID,
// which the document replaces anyway (drawing one costs a call into the random source).
struct TMyNoFreshId {};

// Root "qxs_ace". One grant or denial of mask bits to a SID.
class TMyACE : public TMyXmlBase {
 public:
  // 0 this object and subobjects, 1 this object only, 2 subobjects only.
  enum : std::int32_t { kAppliesAll = 0, kAppliesThisOnly = 1, kAppliesSubOnly = 2 };

  TMyACE();
  explicit TMyACE(TMyNoFreshId);
  std::string ID;
  std::string Sid;
  std::uint64_t AccessMask;
  bool Allowed;
  bool InheritedAce;
  std::string InheritedObjectId;
  std::int32_t AppliesTo;

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
  void ResetDefault() override;
  // Copies all seven fields under the source's Locker.
  void Assign(TMyXmlBase& ASource) override;
};

// Root "qxs_acl". An ordered list of entries that the list owns.
class TMyACL : public TMyXmlBase {
 public:
  TMyACL();
  // The entries in order. Callers that walk them while other threads may change the list hold
  // Locker().
  std::vector<std::unique_ptr<TMyACE>> ACL;
  bool EnableInherit = true;

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
  void ResetDefault() override;
  void Assign(TMyXmlBase& ASource) override;

  // False (the caller keeps AAce) when an entry with the same ID exists; otherwise takes it.
  bool AddAce(std::unique_ptr<TMyACE>& AAce);
  TMyACE* GetAceById(std::string_view AID);
  bool DeleteAce(std::string_view AID);
  // Appends the entries of ASID (not inherited ones unless AAll), each at most once.
  void FillAceListBySid(std::string_view ASID, std::vector<TMyACE*>& AAceList, bool AAll);
  TMyACE* GetFirstAceBySid(std::string_view ASID, bool AAll);
};

// Every object that carries an access list.
class IMySecurityInfo {
 public:
  static constexpr const char* kIID = "{72DCE479-116B-42A2-986B-FDDBFAF597EE}";
  virtual ~IMySecurityInfo() = default;
  virtual TMyACL* GetACL() = 0;
  virtual std::string GetCaption() = 0;
  virtual std::string GetFullPath() = 0;
  virtual std::string GetTypeTag() = 0;
  virtual std::string GetID() = 0;
  virtual IMySecurityInfo* GetParentInfo() = 0;
  virtual bool CanInherit() = 0;
  virtual bool IsContainer() = 0;
};

// What users and groups share: the ID (the principal's SID), whether it is active, its name and
// texts, and the elements that open both documents.
class TMyUserAccessPrincipal : public TMyXmlBase {
 public:
  using TMyXmlBase::TMyXmlBase;

  TMySerializeOptions SerializeOptions;
  std::string ID;
  bool Active;
  std::string Name;  // a user's login name
  std::string Description;
  std::string Notes;

 protected:
  // ID empty, active, no name, description or notes.
  void ResetPrincipal();
  // The document of a user or group, under its lock: the "id", "active", "name" and
  // "description" children, then AFields (in a public document without those written in private
  // ones only); reading starts from the defaults.
  template <typename TSelf, typename TFields>
  void WriteDocument(pugi::xml_node ANode, const TSelf& ASelf, const TFields& AFields);
  template <typename TSelf, typename TFields>
  void ReadDocument(pugi::xml_node ANode, TSelf& ASelf, const TFields& AFields);
};

// Root "qxs_user_access_user".
class TMyUserAccessUser : public TMyUserAccessPrincipal {
 public:
  TMyUserAccessUser();
  std::string PasswordHash;
  bool ForceCustomServerSec;
  std::string FirstName, SecondName, Initials, Company, Position, Phone, Email, Website, Office,
      Address, Country;

  // Keeps the SHA-512 hex digest only; the clear password is never stored.
  void SetPassword(std::string_view APassword);

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
  // Leaves PasswordHash and ForceCustomServerSec alone, so that reading a public document keeps
  // a hash already held.
  void ResetDefault() override;
};

// Root "qxs_user_access_group".
class TMyUserAccessGroup : public TMyUserAccessPrincipal {
 public:
  TMyUserAccessGroup();
  std::vector<std::string> Members;  // member user IDs

  bool HasMember(std::string_view AUserId) const;

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
  void ResetDefault() override;
};

// Root "qxs_user_access_context". Every operation holds the context's Locker.
class TMyUserAccessContext : public TMyXmlBase {
 public:
  // SIDs longer than this are refused without a lookup.
  static constexpr std::size_t kMaxSidLength = 1024;

  TMyUserAccessContext();
  TMySerializeOptions SerializeOptions;

  // The members; callers walking them while other threads may change them hold Locker().
  const std::vector<std::unique_ptr<TMyUserAccessUser>>& Users() const { return FUsers; }
  const std::vector<std::unique_ptr<TMyUserAccessGroup>>& Groups() const { return FGroups; }

  // False (the caller keeps the object) for nil, or when one with the same ID exists.
  bool AddUser(std::unique_ptr<TMyUserAccessUser>& AUser);
  bool AddGroup(std::unique_ptr<TMyUserAccessGroup>& AGroup);
  bool DeleteUser(std::string_view AID);
  bool DeleteGroup(std::string_view AID);
  TMyUserAccessUser* GetUserById(std::string_view AID);
  TMyUserAccessGroup* GetGroupById(std::string_view AID);
  TMyUserAccessUser* GetUserByName(std::string_view AUserName);
  TMyUserAccessGroup* GetGroupByName(std::string_view AGroupName);
  // The user with that ID, else the group, else nullptr.
  TMyXmlBase* GetObjectBySid(std::string_view ASID);

  // The ID of the first active user whose name and hash both match exactly; empty otherwise.
  std::string AuthUser(std::string_view ALogin, std::string_view APasswordHash);
  // Whether the principal ASID may have ADesiredAccess on an object guarded by AObjectACL: only a
  // single entry that covers every desired bit grants or denies, and a covering deny wins.
  bool AccessCheck(std::string_view ASID, TMyACL* AObjectACL, std::uint64_t ADesiredAccess);

  // Sort order of principals: groups before users, then by name (code-unit order).
  static int CompareObjects(const TMyXmlBase* AObj1, const TMyXmlBase* AObj2);
  // Copies the entries of a parent that apply to subobjects to a child, as inherited entries.
  static void SetNewInheritedACL(TMyACL& ASourceACL, TMyACL& ADestACL, bool AInheritedOnly);

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
  void ResetDefault() override;

 private:
  std::vector<std::unique_ptr<TMyUserAccessUser>> FUsers;
  std::vector<std::unique_ptr<TMyUserAccessGroup>> FGroups;
};

// The server's Internet-ID transport as a secured object: who may reach hosts through the relay.
class TMyIdTransportAccess : public IMySecurityInfo {
 public:
  // Looks up a message text by its language key; set by the program that has language files.
  // Without it the English caption is shown.
  static void SetTextProvider(std::function<std::string(std::string_view)> AProvider);

  TMyACL ACL;

  TMyACL* GetACL() override { return &ACL; }
  std::string GetCaption() override;
  std::string GetFullPath() override { return {}; }
  std::string GetTypeTag() override { return "internet_id_access"; }
  std::string GetID() override { return {}; }
  IMySecurityInfo* GetParentInfo() override { return nullptr; }
  bool CanInherit() override { return false; }
  bool IsContainer() override { return false; }
};

}  // namespace tarvox
