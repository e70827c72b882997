#include "uUserAccess.h"

#include <locale.h>

#include <charconv>
#include <clocale>
#include <cwctype>
#include <mutex>
#include <unordered_set>

#include "uAsciiCase.h"
#include "uCommonUtils.h"
#include "uHashAndBase64.h"
#include "uIdLists.h"
#include "uLogText.h"
#include "uTextCodec.h"
#include "uTextTrim.h"

namespace tarvox {
namespace {

// Number of characters of UTF-8 text.
std::size_t CharCount(std::string_view AText) {
  std::size_t count = 0;
  for (char c : AText) {
    // Continuation bytes have the form 10xxxxxx and are skipped: C3 A9 counts as one character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::mutex& TextProviderLock() {
  static std::mutex lock;
  return lock;
}

std::function<std::string(std::string_view)>& TextProvider() {
  static std::function<std::string(std::string_view)> provider;
  return provider;
}

}  // namespace

// ---- TMyUserAccessPrincipal ----

namespace {

using TPrincipal = TMyUserAccessPrincipal;
constexpr auto kPrincipalFields = std::make_tuple(
    Field("id", &TPrincipal::ID), Field("active", &TPrincipal::Active, true),
    Field("name", &TPrincipal::Name), Field("description", &TPrincipal::Description));

// A missing element reads as the default, the custom-server flag too: it is kept only by a reset.
// The notes and the hash are written in private documents only. A document without the hash
// keeps the one held (a public one has none); an empty hash clears it.
using TUser = TMyUserAccessUser;
constexpr auto kUserFields =
    std::make_tuple(Field("first_name", &TUser::FirstName),
                    Field("second_name", &TUser::SecondName), Field("initials", &TUser::Initials),
                    Field("company", &TUser::Company), Field("position", &TUser::Position),
                    Field("phone", &TUser::Phone), Field("email", &TUser::Email),
                    Field("website", &TUser::Website), Field("office", &TUser::Office),
                    Field("address", &TUser::Address), Field("country", &TUser::Country),
                    Field("force_custom_server_sec", &TUser::ForceCustomServerSec, false)
                        .KeepOnReset()
                        .DefaultIfAbsent(),
                    Field("notes", &TUser::Notes).InPrivateOnly(),
                    Field("password_hash", &TUser::PasswordHash)
                        .As(TFieldCoding::Exact)
                        .KeepOnReset()
                        .InPrivateOnly());

constexpr auto kGroupFields = std::make_tuple(
    Field("members", &TMyUserAccessGroup::Members).As(TFieldCoding::Trimmed).InPrivateOnly(),
    Field("notes", &TMyUserAccessGroup::Notes).InPrivateOnly());

}  // namespace

void TMyUserAccessPrincipal::ResetPrincipal() {
  ResetFields(*this, kPrincipalFields);
  Notes.clear();
}

template <typename TSelf, typename TFields>
void TMyUserAccessPrincipal::WriteDocument(pugi::xml_node ANode, const TSelf& ASelf,
                                           const TFields& AFields) {
  std::lock_guard lock(Locker());
  WriteFields(ANode, *this, kPrincipalFields);
  WriteFields(ANode, ASelf, AFields, SerializeOptions.ForPublic);
}

template <typename TSelf, typename TFields>
void TMyUserAccessPrincipal::ReadDocument(pugi::xml_node ANode, TSelf& ASelf,
                                          const TFields& AFields) {
  std::lock_guard lock(Locker());
  ResetDefault();
  ReadFields(ANode, *this, kPrincipalFields);
  ReadFields(ANode, ASelf, AFields);
}

// ---- TMyUserAccessUser ----

TMyUserAccessUser::TMyUserAccessUser() : TMyUserAccessPrincipal("qxs_user_access_user") {
  ResetFields(*this, kUserFields, true);
  ResetDefault();
  ID = TMyCommonUtils::GenerateUID();
}

void TMyUserAccessUser::ResetDefault() {
  ResetPrincipal();
  ResetFields(*this, kUserFields);
}

void TMyUserAccessUser::SetPassword(std::string_view APassword) {
  // Stores the hash alone, the form in which AuthUser expects its argument.
  PasswordHash = TMyHashUtils::SHA512(APassword);
}

void TMyUserAccessUser::SerializeToNode(pugi::xml_node ANode) {
  WriteDocument(ANode, *this, kUserFields);
}

void TMyUserAccessUser::UnSerializeFromNode(pugi::xml_node ANode) {
  ReadDocument(ANode, *this, kUserFields);
}

// ---- TMyUserAccessGroup ----

TMyUserAccessGroup::TMyUserAccessGroup() : TMyUserAccessPrincipal("qxs_user_access_group") {
  ResetDefault();
  ID = TMyCommonUtils::GenerateUID();
}

void TMyUserAccessGroup::ResetDefault() {
  ResetPrincipal();
  Members.clear();
}

// Compares without regard to case, so a member list may spell an ID differently from the user's
// own record.
bool TMyUserAccessGroup::HasMember(std::string_view AUserId) const {
  for (const std::string& member : Members) {
    if (TMyTextCompare::SameText(member, AUserId)) return true;
  }
  return false;
}

void TMyUserAccessGroup::SerializeToNode(pugi::xml_node ANode) {
  WriteDocument(ANode, *this, kGroupFields);
}

void TMyUserAccessGroup::UnSerializeFromNode(pugi::xml_node ANode) {
  ReadDocument(ANode, *this, kGroupFields);
}

// ---- TMyUserAccessContext ----

TMyUserAccessContext::TMyUserAccessContext() : TMyXmlBase("qxs_user_access_context") {
  ResetDefault();
}

// Destroys the stored objects, so pointers obtained earlier from the Get methods must not be used
// afterwards.
void TMyUserAccessContext::ResetDefault() {
  std::lock_guard lock(Locker());
  FUsers.clear();
  FGroups.clear();
}

bool TMyUserAccessContext::AddUser(std::unique_ptr<TMyUserAccessUser>& AUser) {
  return AddIfUnique(Locker(), FUsers, AUser);
}

bool TMyUserAccessContext::AddGroup(std::unique_ptr<TMyUserAccessGroup>& AGroup) {
  return AddIfUnique(Locker(), FGroups, AGroup);
}

bool TMyUserAccessContext::DeleteUser(std::string_view AID) {
  return EraseById(Locker(), FUsers, AID);
}

bool TMyUserAccessContext::DeleteGroup(std::string_view AID) {
  return EraseById(Locker(), FGroups, AID);
}

TMyUserAccessUser* TMyUserAccessContext::GetUserById(std::string_view AID) {
  return FindById(Locker(), FUsers, AID);
}

TMyUserAccessGroup* TMyUserAccessContext::GetGroupById(std::string_view AID) {
  return FindById(Locker(), FGroups, AID);
}

TMyUserAccessUser* TMyUserAccessContext::GetUserByName(std::string_view AUserName) {
  std::lock_guard lock(Locker());
  return FindByText(FUsers, &TMyUserAccessUser::Name, AUserName);
}

TMyUserAccessGroup* TMyUserAccessContext::GetGroupByName(std::string_view AGroupName) {
  std::lock_guard lock(Locker());
  return FindByText(FGroups, &TMyUserAccessGroup::Name, AGroupName);
}

TMyXmlBase* TMyUserAccessContext::GetObjectBySid(std::string_view ASID) {
  std::lock_guard lock(Locker());
  // Users are searched first, so a user wins should a group have the same ID.
  if (TMyUserAccessUser* user = GetUserById(ASID)) return user;
  return GetGroupById(ASID);
}

// Returns the ID of the matching user, or empty text when the login is refused.
std::string TMyUserAccessContext::AuthUser(std::string_view ALogin,
                                           std::string_view APasswordHash) {
  // Trimming serves just to refuse blank logins; the comparison below uses the login as given.
  if (Trim(ALogin).empty()) return {};
  std::lock_guard lock(Locker());
  for (auto& user : FUsers) {
    // The name must match exactly, including case, unlike the comparison of IDs. A user who fails
    // any of the tests is passed over and the search goes on.
    if (user->Active && user->Name == ALogin &&
        TMyHashUtils::SameSecret(user->PasswordHash, APasswordHash)) {
      return user->ID;
    }
  }
  return {};
}

bool TMyUserAccessContext::AccessCheck(std::string_view ASID, TMyACL* AObjectACL,
                                       std::uint64_t ADesiredAccess) {
  if (ASID.empty() || CharCount(ASID) > kMaxSidLength || !AObjectACL) return false;
  std::lock_guard lock(Locker());
  // The principal's own SID, then those of the active groups it belongs to.
  std::vector<std::string> sids;
  TMyXmlBase* principal = GetObjectBySid(ASID);
  if (auto* group = dynamic_cast<TMyUserAccessGroup*>(principal)) {
    if (!group->Active) return false;
    sids.push_back(group->ID);
  } else if (auto* user = dynamic_cast<TMyUserAccessUser*>(principal)) {
    if (!user->Active) return false;
    sids.push_back(user->ID);
    std::unordered_set<std::string> seen;
    for (auto& candidate : FGroups) {
      if (!candidate->Active || !candidate->HasMember(user->ID)) continue;
      if (seen.insert(TMyTextCompare::Lower(candidate->ID)).second) sids.push_back(candidate->ID);
    }
  } else {
    return false;
  }

  std::lock_guard aclLock(AObjectACL->Locker());
  std::vector<TMyACE*> entries;
  for (const std::string& sid : sids) AObjectACL->FillAceListBySid(sid, entries, true);
  // Entries for subobjects only do not apply to the object itself.
  std::erase_if(entries, [](const TMyACE* AAce) {
    return AAce->AppliesTo != TMyACE::kAppliesAll && AAce->AppliesTo != TMyACE::kAppliesThisOnly;
  });
  auto covers = [ADesiredAccess](const TMyACE* AAce) {
    return (AAce->AccessMask & ADesiredAccess) == ADesiredAccess;
  };
  for (const TMyACE* ace : entries) {
    if (!ace->Allowed && covers(ace)) return false;
  }
  for (const TMyACE* ace : entries) {
    if (ace->Allowed && covers(ace)) return true;
  }
  return false;
}

// Gives -1, 0 or 1 for sorting: groups come before users, and objects of the same kind are ordered
// by name. A null or another type counts as equal.
int TMyUserAccessContext::CompareObjects(const TMyXmlBase* AObj1, const TMyXmlBase* AObj2) {
  if (!AObj1 || !AObj2) return 0;
  auto* user1 = dynamic_cast<const TMyUserAccessUser*>(AObj1);
  auto* user2 = dynamic_cast<const TMyUserAccessUser*>(AObj2);
  auto* group1 = dynamic_cast<const TMyUserAccessGroup*>(AObj1);
  auto* group2 = dynamic_cast<const TMyUserAccessGroup*>(AObj2);
  auto compareNames = [](const std::string& A, const std::string& B) {
    // Compares UTF-16 code units, with case. The order differs from that of UTF-8 bytes above
    // U+FFFF: U+1F600 starts with D83D and so sorts before U+FF21.
    std::u16string a = Utf8ToUtf16(A), b = Utf8ToUtf16(B);
    int result = a.compare(b);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
  };
  if (user1 && user2) return compareNames(user1->Name, user2->Name);
  if (group1 && group2) return compareNames(group1->Name, group2->Name);
  if (user1 && group2) return 1;
  if (group1 && user2) return -1;
  return 0;
}

void TMyUserAccessContext::SetNewInheritedACL(TMyACL& ASourceACL, TMyACL& ADestACL,
                                              bool AInheritedOnly) {
  std::lock_guard sourceLock(ASourceACL.Locker());
  // Copies first, so that a list that is its own source is not changed while it is read.
  std::vector<std::unique_ptr<TMyACE>> copies;
  for (auto& ace : ASourceACL.ACL) {
    if (ace->AppliesTo != TMyACE::kAppliesAll && ace->AppliesTo != TMyACE::kAppliesSubOnly) {
      continue;
    }
    auto copy = std::make_unique<TMyACE>(TMyNoFreshId{});
    copy->Assign(*ace);
    copy->InheritedAce = true;
    copy->AppliesTo = TMyACE::kAppliesAll;
    copies.push_back(std::move(copy));
  }
  std::lock_guard destLock(ADestACL.Locker());
  if (AInheritedOnly) {
    std::erase_if(ADestACL.ACL,
                  [](const std::unique_ptr<TMyACE>& AAce) { return AAce->InheritedAce; });
  } else {
    ADestACL.ACL.clear();
  }
  std::unordered_set<std::string> ids;
  for (auto& ace : ADestACL.ACL) ids.insert(TMyTextCompare::Lower(ace->ID));
  for (auto& copy : copies) {
    if (ids.insert(TMyTextCompare::Lower(copy->ID)).second) ADestACL.ACL.push_back(std::move(copy));
  }
  if (!AInheritedOnly) ADestACL.EnableInherit = true;
}

void TMyUserAccessContext::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  // Passes the context's options along, so the choice of a public document reaches the users and
  // groups.
  SerializeEach(FUsers, ANode, "qxs_user_access_users", "qxs_user_access_user", SerializeOptions);
  SerializeEach(FGroups, ANode, "qxs_user_access_groups", "qxs_user_access_group",
                SerializeOptions);
}

void TMyUserAccessContext::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  // Emptied first, so the document replaces the present users and groups instead of adding to
  // them.
  ResetDefault();
  UnSerializeEach(FUsers, ANode, "qxs_user_access_users", "qxs_user_access_user",
                  [] { return std::make_unique<TMyUserAccessUser>(); });
  UnSerializeEach(FGroups, ANode, "qxs_user_access_groups", "qxs_user_access_group",
                  [] { return std::make_unique<TMyUserAccessGroup>(); });
}

// ---- TMyIdTransportAccess ----

void TMyIdTransportAccess::SetTextProvider(std::function<std::string(std::string_view)> AProvider) {
  std::lock_guard lock(TextProviderLock());
  TextProvider() = std::move(AProvider);
}

std::string TMyIdTransportAccess::GetCaption() {
  std::lock_guard lock(TextProviderLock());
  std::string caption;
  // The provider runs while the lock is held and the mutex is not recursive, so it must not call
  // GetCaption or SetTextProvider itself.
  if (TextProvider()) caption = TextProvider()("svc_fm_settings_id_access");
  // The built-in English text serves when no provider is set or it returns nothing.
  return caption.empty() ? "Internet-ID access" : caption;
}

}  // namespace tarvox
