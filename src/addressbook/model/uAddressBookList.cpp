// All books ("ab_list").
#include <mutex>

#include "uAccessMaps.h"
#include "uAddressBookCommon.h"
#include "uIdLists.h"

namespace tarvox {

TMyABList::TMyABList() : TMyXmlBase("ab_list") { ResetDefault(); }

void TMyABList::ResetDefault() {
  // UnSerializeFromNode calls this while it already holds the same lock, so Locker() has to allow
  // one thread to lock it again.
  std::lock_guard lock(Locker());
  FBooks.clear();
}

bool TMyABList::AddAddressBook(std::unique_ptr<TMyABEntity>& ABook) {
  return AddIfUnique(Locker(), FBooks, ABook);
}

TMyABEntity* TMyABList::GetAddressBookById(std::string_view AID) {
  return FindById(Locker(), FBooks, AID);
}

bool TMyABList::DeleteAddressBook(std::string_view AID) { return EraseById(Locker(), FBooks, AID); }

TMyABConnectionEntity* TMyABList::GetConnectionByInternetId(std::string_view AInternetId) {
  std::lock_guard lock(Locker());
  for (auto& book : FBooks) {
    if (TMyABConnectionEntity* found = book->GetConnectionByInternetId(AInternetId)) return found;
  }
  return nullptr;
}

bool TMyABList::PrepareForUser(std::string_view AUserSid,
                               TMyUserAccessContext& AUserAccessContext) {
  if (AUserSid.empty()) return true;
  std::lock_guard lock(Locker());
  std::erase_if(FBooks, [&](const std::unique_ptr<TMyABEntity>& ABook) {
    return !AUserAccessContext.AccessCheck(AUserSid, &ABook->ACL, kAccessRead);
  });
  for (auto& book : FBooks) {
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
    // Set before the book is read, because reading consults ForPublic to decide about access
    // lists.
    book->SerializeOptions = SerializeOptions;
    return book;
  });
}

void TMyABList::Assign(TMyXmlBase& ASource) {
  TMyABList* source = AssignSource<TMyABList>(ASource);
  if (source == nullptr) return;
  std::scoped_lock lock(Locker(), source->Locker());
  FBooks.clear();
  for (auto& from : source->FBooks) {
    auto book = std::make_unique<TMyABEntity>(TMyNoFreshId{});
    book->Assign(*from);
    FBooks.push_back(std::move(book));
  }
}

}  // namespace tarvox
