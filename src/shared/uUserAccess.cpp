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

namespace tarvox {
namespace {

// The process's C locale lowers ASCII only; names and IDs need the Unicode mapping.
locale_t UnicodeLocale() {
  static locale_t locale = [] {
    locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return made ? made : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }();
  return locale;
}

bool IsAscii(std::string_view AText) {
  for (char c : AText) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Number of characters of UTF-8 text.
std::size_t CharCount(std::string_view AText) {
  std::size_t count = 0;
  for (char c : AText) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::uint64_t ParseMask(const char* AText) {
  std::string_view text(AText);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    throw EConvertError("'" + CutPeerText(AText) + "' is not a valid value of <access_mask>");
  }
  return value;
}

std::string Trim(std::string_view AText) {
  while (!AText.empty() && static_cast<unsigned char>(AText.front()) <= ' ') AText.remove_prefix(1);
  while (!AText.empty() && static_cast<unsigned char>(AText.back()) <= ' ') AText.remove_suffix(1);
  return std::string(AText);
}

// Finds the child of that name or adds it, then removes everything inside it.
pugi::xml_node EmptiedChild(pugi::xml_node AParent, const char* AName) {
  pugi::xml_node child = AParent.child(AName);
  if (!child) child = AParent.append_child(AName);
  while (child.first_child()) child.remove_child(child.first_child());
  return child;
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

// ---- text helpers ----

std::string TMyTextCompare::Lower(std::string_view AText) {
  if (IsAscii(AText)) {
    return LowerAscii(AText);
  }
  std::u16string wide = Utf8ToUtf16(AText);
  for (char16_t& c : wide) {
    if (c < 0xD800 || c > 0xDFFF) {
      c = static_cast<char16_t>(towlower_l(static_cast<wint_t>(c), UnicodeLocale()));
    }
  }
  return Utf16ToUtf8(wide);
}

bool TMyTextCompare::SameText(std::string_view A, std::string_view B) {
  if (IsAscii(A) && IsAscii(B)) {
    return SameIgnoreCase(A, B);
  }
  return Lower(A) == Lower(B);
}

std::string ToCommaText(const std::vector<std::string>& AList) {
  if (AList.size() == 1 && AList[0].empty()) return "\"\"";
  std::string out;
  for (std::size_t i = 0; i < AList.size(); ++i) {
    const std::string& item = AList[i];
    bool quote = false;
    for (char c : item) {
      if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',') quote = true;
    }
    if (i > 0) out += ',';
    if (!quote) {
      out += item;
      continue;
    }
    out += '"';
    for (char c : item) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::vector<std::string> FromCommaText(std::string_view AText) {
  std::vector<std::string> list;
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  std::size_t i = 0;
  while (i < AText.size() && blank(AText[i])) ++i;
  while (i < AText.size()) {
    std::string item;
    if (AText[i] == '"') {
      ++i;
      while (i < AText.size()) {
        if (AText[i] == '"') {
          if (i + 1 < AText.size() && AText[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += AText[i++];
      }
    } else {
      while (i < AText.size() && AText[i] != ',' && !blank(AText[i])) item += AText[i++];
    }
    list.push_back(std::move(item));
    while (i < AText.size() && blank(AText[i])) ++i;
    if (i < AText.size() && AText[i] == ',') {
      ++i;
      // A comma at the very end stands for one more, empty entry.
      if (i == AText.size()) list.emplace_back();
      while (i < AText.size() && blank(AText[i])) ++i;
    }
  }
  return list;
}

// ---- TMyACE ----

TMyACE::TMyACE() : TMyACE(TMyNoFreshId{}) { ID = TMyCommonUtils::GenerateUID(); }

TMyACE::TMyACE(TMyNoFreshId) {
  SetXmlRootName("qxs_ace");
  ResetDefault();
}

void TMyACE::ResetDefault() {
  ID.clear();
  Sid.clear();
  AccessMask = 0;
  Allowed = true;
  InheritedAce = false;
  InheritedObjectId.clear();
  AppliesTo = kAppliesAll;
}

void TMyACE::SerializeToNode(pugi::xml_node ANode) {
  while (ANode.first_child()) ANode.remove_child(ANode.first_child());
  pugi::xml_attribute id = ANode.attribute("id");
  if (!id) id = ANode.append_attribute("id");
  id.set_value(ID.c_str());
  WriteStringNode(ANode, "sid", Sid);
  ANode.append_child("access_mask")
      .append_child(pugi::node_pcdata)
      .set_value(std::to_string(AccessMask).c_str());
  WriteBooleanNode(ANode, "allowed", Allowed);
  WriteBooleanNode(ANode, "inherited_ace", InheritedAce);
  WriteStringNode(ANode, "inherited_object_id", InheritedObjectId);
  WriteIntegerNode(ANode, "applies_to", AppliesTo);
}

void TMyACE::UnSerializeFromNode(pugi::xml_node ANode) {
  ResetDefault();
  if (pugi::xml_attribute id = ANode.attribute("id")) ID = id.value();
  Sid = ReadStringNodeValue(ANode, "sid", "");
  pugi::xml_node mask = ANode.child("access_mask");
  if (mask && !mask.text().empty() && *mask.text().get()) AccessMask = ParseMask(mask.text().get());
  Allowed = ReadBooleanNodeValue(ANode, "allowed", true);
  InheritedAce = ReadBooleanNodeValue(ANode, "inherited_ace", false);
  InheritedObjectId = ReadStringNodeValue(ANode, "inherited_object_id", "");
  AppliesTo = ReadIntegerNodeValue(ANode, "applies_to", kAppliesAll);
}

void TMyACE::Assign(TMyXmlBase& Source) {
  auto* source = dynamic_cast<TMyACE*>(&Source);
  if (!source || typeid(Source) != typeid(*this)) return TMyXmlBase::Assign(Source);
  if (source == this) return;
  std::scoped_lock lock(Locker(), source->Locker());
  ID = source->ID;
  Sid = source->Sid;
  AccessMask = source->AccessMask;
  Allowed = source->Allowed;
  InheritedAce = source->InheritedAce;
  InheritedObjectId = source->InheritedObjectId;
  AppliesTo = source->AppliesTo;
}

// ---- TMyACL ----

TMyACL::TMyACL() {
  SetXmlRootName("qxs_acl");
  ResetDefault();
}

void TMyACL::ResetDefault() {
  ACL.clear();
  EnableInherit = true;
}

void TMyACL::SerializeToNode(pugi::xml_node ANode) {
  pugi::xml_node aces = EmptiedChild(ANode, "qxs_aces");
  for (auto& ace : ACL) {
    std::lock_guard lock(ace->Locker());
    ace->SerializeToNode(aces.append_child("qxs_ace"));
  }
  pugi::xml_node inherit = ANode.child("enable_inherit");
  if (inherit) ANode.remove_child(inherit);
  WriteBooleanNode(ANode, "enable_inherit", EnableInherit);
}

void TMyACL::UnSerializeFromNode(pugi::xml_node ANode) {
  ResetDefault();
  UnSerializeEach(ACL, ANode, "qxs_aces", "qxs_ace",
                  [] { return std::make_unique<TMyACE>(TMyNoFreshId{}); });
  EnableInherit = ReadBooleanNodeValue(ANode, "enable_inherit", true);
}

void TMyACL::Assign(TMyXmlBase& Source) {
  auto* source = dynamic_cast<TMyACL*>(&Source);
  if (!source || typeid(Source) != typeid(*this)) return TMyXmlBase::Assign(Source);
  if (source == this) return;
  std::scoped_lock lock(Locker(), source->Locker());
  ACL.clear();
  EnableInherit = source->EnableInherit;
  ACL.reserve(source->ACL.size());
  for (auto& ace : source->ACL) {
    auto copy = std::make_unique<TMyACE>(TMyNoFreshId{});
    copy->Assign(*ace);
    ACL.push_back(std::move(copy));
  }
}

bool TMyACL::AddAce(std::unique_ptr<TMyACE>& AAce) {
  if (!AAce) return false;
  std::lock_guard lock(Locker());
  return AddIfUnique(ACL, AAce);
}

TMyACE* TMyACL::GetAceById(std::string_view AID) {
  std::lock_guard lock(Locker());
  return FindById(ACL, AID);
}

bool TMyACL::DeleteAce(std::string_view AID) {
  std::lock_guard lock(Locker());
  return EraseById(ACL, AID);
}

void TMyACL::FillAceListBySid(std::string_view ASID, std::vector<TMyACE*>& AAceList, bool AAll) {
  std::lock_guard lock(Locker());
  std::unordered_set<const TMyACE*> present(AAceList.begin(), AAceList.end());
  std::string sid = TMyTextCompare::Lower(ASID);
  for (auto& ace : ACL) {
    if (ace->InheritedAce && !AAll) continue;
    if (present.count(ace.get())) continue;
    if (!TMyTextCompare::SameText(ace->Sid, sid)) continue;
    AAceList.push_back(ace.get());
    present.insert(ace.get());
  }
}

TMyACE* TMyACL::GetFirstAceBySid(std::string_view ASID, bool AAll) {
  std::vector<TMyACE*> list;
  FillAceListBySid(ASID, list, AAll);
  return list.empty() ? nullptr : list.front();
}

// ---- TMyUserAccessPrincipal ----

void TMyUserAccessPrincipal::ResetPrincipal() {
  ID.clear();
  Active = true;
  Name.clear();
  Description.clear();
  Notes.clear();
}

void TMyUserAccessPrincipal::WritePrincipal(pugi::xml_node ANode) {
  WriteStringNode(ANode, "id", ID);
  WriteBooleanNode(ANode, "active", Active);
  WriteStringNode(ANode, "name", Name);
  WriteStringNode(ANode, "description", Description);
}

void TMyUserAccessPrincipal::ReadPrincipal(pugi::xml_node ANode) {
  ID = ReadStringNodeValue(ANode, "id", ID);
  Active = ReadBooleanNodeValue(ANode, "active", Active);
  Name = ReadStringNodeValue(ANode, "name", Name);
  Description = ReadStringNodeValue(ANode, "description", Description);
}

// ---- TMyUserAccessUser ----

TMyUserAccessUser::TMyUserAccessUser() {
  SetXmlRootName("qxs_user_access_user");
  ResetDefault();
  ID = TMyCommonUtils::GenerateUID();
}

void TMyUserAccessUser::ResetDefault() {
  ResetPrincipal();
  for (std::string* text : {&FirstName, &SecondName, &Initials, &Company, &Position, &Phone, &Email,
                            &Website, &Office, &Address, &Country}) {
    text->clear();
  }
}

void TMyUserAccessUser::SetPassword(std::string_view APassword) {
  PasswordHash = TMyHashUtils::SHA512(APassword);
}

void TMyUserAccessUser::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  WritePrincipal(ANode);
  WriteStringNode(ANode, "first_name", FirstName);
  WriteStringNode(ANode, "second_name", SecondName);
  WriteStringNode(ANode, "initials", Initials);
  WriteStringNode(ANode, "company", Company);
  WriteStringNode(ANode, "position", Position);
  WriteStringNode(ANode, "phone", Phone);
  WriteStringNode(ANode, "email", Email);
  WriteStringNode(ANode, "website", Website);
  WriteStringNode(ANode, "office", Office);
  WriteStringNode(ANode, "address", Address);
  WriteStringNode(ANode, "country", Country);
  WriteBooleanNode(ANode, "force_custom_server_sec", ForceCustomServerSec);
  if (!SerializeOptions.ForPublic) {
    WriteStringNode(ANode, "notes", Notes);
    WriteStringNode(ANode, "password_hash", PasswordHash);
  }
}

void TMyUserAccessUser::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  ResetDefault();
  ReadPrincipal(ANode);
  FirstName = ReadStringNodeValue(ANode, "first_name", FirstName);
  SecondName = ReadStringNodeValue(ANode, "second_name", SecondName);
  Initials = ReadStringNodeValue(ANode, "initials", Initials);
  Company = ReadStringNodeValue(ANode, "company", Company);
  Position = ReadStringNodeValue(ANode, "position", Position);
  Phone = ReadStringNodeValue(ANode, "phone", Phone);
  Email = ReadStringNodeValue(ANode, "email", Email);
  Website = ReadStringNodeValue(ANode, "website", Website);
  Office = ReadStringNodeValue(ANode, "office", Office);
  Address = ReadStringNodeValue(ANode, "address", Address);
  Country = ReadStringNodeValue(ANode, "country", Country);
  ForceCustomServerSec = ReadBooleanNodeValue(ANode, "force_custom_server_sec", false);
  Notes = ReadStringNodeValue(ANode, "notes", Notes);
  if (ANode.child("password_hash")) {
    PasswordHash = ReadStringNodeValue(ANode, "password_hash", "");
  }
}

// ---- TMyUserAccessGroup ----

TMyUserAccessGroup::TMyUserAccessGroup() {
  SetXmlRootName("qxs_user_access_group");
  ResetDefault();
  ID = TMyCommonUtils::GenerateUID();
}

void TMyUserAccessGroup::ResetDefault() {
  ResetPrincipal();
  Members.clear();
}

bool TMyUserAccessGroup::HasMember(std::string_view AUserId) const {
  for (const std::string& member : Members) {
    if (TMyTextCompare::SameText(member, AUserId)) return true;
  }
  return false;
}

void TMyUserAccessGroup::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  WritePrincipal(ANode);
  if (!SerializeOptions.ForPublic) {
    WriteStringNode(ANode, "members", Trim(ToCommaText(Members)));
    WriteStringNode(ANode, "notes", Notes);
  }
}

void TMyUserAccessGroup::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  ResetDefault();
  ReadPrincipal(ANode);
  Members = FromCommaText(Trim(ReadStringNodeValue(ANode, "members", "")));
  Notes = ReadStringNodeValue(ANode, "notes", Notes);
}

// ---- TMyUserAccessContext ----

TMyUserAccessContext::TMyUserAccessContext() {
  SetXmlRootName("qxs_user_access_context");
  ResetDefault();
}

void TMyUserAccessContext::ResetDefault() {
  std::lock_guard lock(Locker());
  FUsers.clear();
  FGroups.clear();
}

bool TMyUserAccessContext::AddUser(std::unique_ptr<TMyUserAccessUser>& AUser) {
  if (!AUser) return false;
  std::lock_guard lock(Locker());
  return AddIfUnique(FUsers, AUser);
}

bool TMyUserAccessContext::AddGroup(std::unique_ptr<TMyUserAccessGroup>& AGroup) {
  if (!AGroup) return false;
  std::lock_guard lock(Locker());
  return AddIfUnique(FGroups, AGroup);
}

bool TMyUserAccessContext::DeleteUser(std::string_view AID) {
  std::lock_guard lock(Locker());
  return EraseById(FUsers, AID);
}

bool TMyUserAccessContext::DeleteGroup(std::string_view AID) {
  std::lock_guard lock(Locker());
  return EraseById(FGroups, AID);
}

TMyUserAccessUser* TMyUserAccessContext::GetUserById(std::string_view AID) {
  std::lock_guard lock(Locker());
  return FindById(FUsers, AID);
}

TMyUserAccessGroup* TMyUserAccessContext::GetGroupById(std::string_view AID) {
  std::lock_guard lock(Locker());
  return FindById(FGroups, AID);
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
  if (TMyUserAccessUser* user = GetUserById(ASID)) return user;
  return GetGroupById(ASID);
}

std::string TMyUserAccessContext::AuthUser(std::string_view ALogin,
                                           std::string_view APasswordHash) {
  if (Trim(ALogin).empty()) return {};
  std::lock_guard lock(Locker());
  for (auto& user : FUsers) {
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
  std::erase_if(entries, [](const TMyACE* ace) {
    return ace->AppliesTo != TMyACE::kAppliesAll && ace->AppliesTo != TMyACE::kAppliesThisOnly;
  });
  auto covers = [ADesiredAccess](const TMyACE* ace) {
    return (ace->AccessMask & ADesiredAccess) == ADesiredAccess;
  };
  for (const TMyACE* ace : entries) {
    if (!ace->Allowed && covers(ace)) return false;
  }
  for (const TMyACE* ace : entries) {
    if (ace->Allowed && covers(ace)) return true;
  }
  return false;
}

int TMyUserAccessContext::CompareObjects(const TMyXmlBase* AObj1, const TMyXmlBase* AObj2) {
  if (!AObj1 || !AObj2) return 0;
  auto* user1 = dynamic_cast<const TMyUserAccessUser*>(AObj1);
  auto* user2 = dynamic_cast<const TMyUserAccessUser*>(AObj2);
  auto* group1 = dynamic_cast<const TMyUserAccessGroup*>(AObj1);
  auto* group2 = dynamic_cast<const TMyUserAccessGroup*>(AObj2);
  auto compareNames = [](const std::string& A, const std::string& B) {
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
                  [](const std::unique_ptr<TMyACE>& ace) { return ace->InheritedAce; });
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
  SerializeEach(FUsers, ANode, "qxs_user_access_users", "qxs_user_access_user", SerializeOptions);
  SerializeEach(FGroups, ANode, "qxs_user_access_groups", "qxs_user_access_group",
                SerializeOptions);
}

void TMyUserAccessContext::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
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
  if (TextProvider()) caption = TextProvider()("svc_fm_settings_id_access");
  return caption.empty() ? "Internet-ID access" : caption;
}

}  // namespace tarvox
