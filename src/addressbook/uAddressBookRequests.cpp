// The address-book client protocol as the manager serves it: request dispatch, and the requests
// that read the books and users or delete entries, with their rights checks (set-up is in
// uAddressBookSetup.cpp, adding and moving in uAddressBookEditRequests.cpp).
#include <algorithm>
#include <mutex>

#include "uAccessMaps.h"
#include "uAddressBookCommon.h"
#include "uAddressBookContexts.h"
#include "uAddressBookKeyExchange.h"
#include "uAddressBookManager.h"
#include "uAddressBookRights.h"
#include "uServerCounters.h"
#include "uTextCodec.h"
#include "uTickSource.h"
#include "uUniversalLog.h"
#include "uUserAccess.h"

namespace tarvox {
namespace {

// A request that edits one book: StringParam names the book, Data lists entry IDs one a line.
// AEdit(book, rights, ids) runs under the context's lock, and only when the client's user may
// read the book; the change is then saved and announced to the book's readers.
template <class TEdit>
void EditReadableBook(TMyAddressBookManager& AManager, TMyAddressBookThread& AClientThread,
                      const TQvexMessage& AMsg, TEdit AEdit) {
  if (AMsg.StringParam.empty()) return;
  std::vector<std::string> ids = RequestIdentifiers(ReadTextLines(AMsg.Data));
  {
    TMyABContext& context = AManager.ABContext();
    std::lock_guard contextLock(context.Locker());
    TMyABRights rights(context.UserAccessContext, AClientThread.UserSid());
    TMyABEntity* book = context.ABListContext.GetAddressBookById(AMsg.StringParam);
    if (book != nullptr && rights.Read(book->ACL)) AEdit(*book, rights, ids);
  }
  AManager.SaveContextToDisk();
  AManager.ABChangedNotify(AMsg.StringParam);
}

// The requests of a logged-in client and their handlers; other codes are ignored.
struct TRequestRoute {
  std::uint32_t Code;
  void (TMyAddressBookManager::*Handler)(TMyAddressBookThread*, TQvexMessage&);
};

constexpr TRequestRoute kRequestRoutes[] = {
    {ABUserNotice, &TMyAddressBookManager::ProcessABUserNotice},
    {ABRemoteRights, &TMyAddressBookManager::ProcessABRemoteRights},
    {ABListBooks, &TMyAddressBookManager::ProcessABListBooks},
    {ABListUsers, &TMyAddressBookManager::ProcessABListUsers},
    {ABGetBooks, &TMyAddressBookManager::ProcessABGetBooks},
    {ABUpdateEntities, &TMyAddressBookManager::ProcessABUpdateEntities},
    {ABDeleteConnections, &TMyAddressBookManager::ProcessABDeleteConnections},
    {ABDeleteGroups, &TMyAddressBookManager::ProcessABDeleteGroups},
    {ABMoveEntities, &TMyAddressBookManager::ProcessABMoveEntities},
};

}  // namespace

// ---- Dispatch ----

void TMyAddressBookManager::Processor(TMyAddressBookThread* AClientThread, TQvexMessage& AMsg) {
  if (Closing()) return;
  ServerCounters().AddressBookRequests.Add(AddressBookCodeIndex(AMsg.Code));
  switch (AMsg.Code) {
    case ABPublicKey:
    case ABSessionKey:
    case ABLogin:
    case ABLogout:
      if (ProcessAuth(AClientThread, AMsg) == TMyABSetupResult::EndClient) {
        AClientThread->Terminate();
      }
      return;
    default:
      break;
  }
  if (!AClientThread->AccessGranted()) return;
  // Notices and rights need only the session key: hosts, which never log in, ask for the rights
  // of the user of a viewer that connects to them.
  const bool keyedRequest = AMsg.Code == ABUserNotice || AMsg.Code == ABRemoteRights;
  if (!keyedRequest && AClientThread->UserSid().empty()) return;
  for (const TRequestRoute& route : kRequestRoutes) {
    if (route.Code == AMsg.Code) {
      (this->*route.Handler)(AClientThread, AMsg);
      return;
    }
  }
}

// ---- Reading ----

void TMyAddressBookManager::ProcessABListBooks(TMyAddressBookThread* AClientThread,
                                               TQvexMessage& AMsg) {
  (void)AMsg;
  const std::string sid = AClientThread->UserSid();
  TMyABList copy;
  {
    std::lock_guard contextLock(FABContext->Locker());
    TMyABList& list = FABContext->ABListContext;
    std::lock_guard listLock(list.Locker());
    list.SerializeOptions.Content = false;
    list.SerializeOptions.ForPublic = false;
    copy.SerializeOptions.Content = false;
    copy.SerializeOptions.ForPublic = false;
    copy.UnSerialize(list.Serialize());
    list.SerializeOptions.Content = true;
    TMyABRights rights(FABContext->UserAccessContext, sid);
    auto& books = copy.AddressBookList();
    for (std::size_t i = books.size(); i-- > 0;) {
      if (!rights.Read(books[i]->ACL)) copy.DeleteAddressBook(books[i]->ID);
    }
  }
  copy.SerializeOptions.Content = false;
  copy.SerializeOptions.ForPublic = true;
  TQvexMessage answer(ABListBooks);
  answer.Data = copy.Serialize();
  AClientThread->WriteMessage(answer);
}

void TMyAddressBookManager::ProcessABListUsers(TMyAddressBookThread* AClientThread,
                                               TQvexMessage& AMsg) {
  (void)AMsg;
  TQvexMessage answer(ABListUsers);
  {
    std::lock_guard contextLock(FABContext->Locker());
    TMyUserAccessContext& users = FABContext->UserAccessContext;
    std::lock_guard usersLock(users.Locker());
    TMySerializeOptions saved = users.SerializeOptions;
    users.SerializeOptions.ForPublic = true;
    answer.Data = users.Serialize();
    users.SerializeOptions = saved;
  }
  AClientThread->WriteMessage(answer);
}

void TMyAddressBookManager::ProcessABUserNotice(TMyAddressBookThread* AClientThread,
                                                TQvexMessage& AMsg) {
  (void)AClientThread;
  if (AMsg.StringParam.empty()) return;
  TQvexMessage notice(ABUserNotice);
  notice.StringParam = AMsg.StringParam2;
  notice.IntParam = AMsg.IntParam;
  std::lock_guard lock(FLocker);
  for (auto& client : FAddressBookConnections) {
    if (client->UserSid() == AMsg.StringParam) client->WriteMessage(notice);
  }
}

// The rights of the user that the request names, which need not be the client's own: a host asks
// for those of the user behind a viewer that connects to it. Only masks leave, never a password.
void TMyAddressBookManager::ProcessABRemoteRights(TMyAddressBookThread* AClientThread,
                                                  TQvexMessage& AMsg) {
  TMyACL acl;
  acl.UnSerialize(AMsg.Data);
  std::uint64_t result = 0;
  {
    // The same order as every other handler takes these two (the context's, then the users').
    std::lock_guard contextLock(FABContext->Locker());
    TMyUserAccessContext& users = FABContext->UserAccessContext;
    std::lock_guard usersLock(users.Locker());
    for (const auto& item : TMyAccessMaps::RemoteAccessMap()) {
      if (users.AccessCheck(AMsg.StringParam, &acl, item.AccessMask)) result |= item.AccessMask;
    }
  }
  TQvexMessage answer(ABRemoteRights);
  answer.IntParam = static_cast<std::int64_t>(result);
  AClientThread->WriteMessage(answer);
}

void TMyAddressBookManager::ProcessABGetBooks(TMyAddressBookThread* AClientThread,
                                              TQvexMessage& AMsg) {
  const std::string sid = AClientThread->UserSid();
  std::vector<std::string> ids = RequestIdentifiers(ReadUtf16LELines(AMsg.Data));
  const std::uint64_t start = TTickSource::Now();
  TMyABContext copy;
  {
    std::lock_guard contextLock(FABContext->Locker());
    TMyABList& list = FABContext->ABListContext;
    std::lock_guard listLock(list.Locker());
    TMyABRights rights(FABContext->UserAccessContext, sid);
    for (std::size_t i = ids.size(); i-- > 0;) {
      TMyABEntity* book = list.GetAddressBookById(ids[i]);
      if (book == nullptr || !rights.Read(book->ACL)) ids.erase(ids.begin() + static_cast<long>(i));
    }
    if (ids.empty()) return;
    FABContext->SerializeOptions.Content = true;
    FABContext->SerializeOptions.ForPublic = false;
    copy.Assign(*FABContext);
  }
  const std::uint64_t copied = TTickSource::Now();
  DebugOutput("t1: " + std::to_string(copied - start));
  copy.ABListContext.PrepareForUser(sid, copy.UserAccessContext);
  auto& books = copy.ABListContext.AddressBookList();
  for (std::size_t i = books.size(); i-- > 0;) {
    bool wanted = std::any_of(ids.begin(), ids.end(), [&](const std::string& AId) {
      return TMyTextCompare::SameText(AId, books[i]->ID);
    });
    if (!wanted) copy.ABListContext.DeleteAddressBook(books[i]->ID);
  }
  TMyABList& result = copy.ABListContext;
  result.SerializeOptions.Content = true;
  result.SerializeOptions.ForPublic = true;
  TQvexMessage answer(ABBooks);
  answer.Data = result.Serialize();
  AClientThread->WriteMessage(answer);
  DebugOutput("t2: " + std::to_string(TTickSource::Now() - copied));
}

// ---- Deleting ----

void TMyAddressBookManager::ProcessABDeleteConnections(TMyAddressBookThread* AClientThread,
                                                       TQvexMessage& AMsg) {
  EditReadableBook(
      *this, *AClientThread, AMsg,
      [](TMyABEntity& ABook, TMyABRights& ARights, const std::vector<std::string>& AIds) {
        for (const auto& id : AIds) {
          TMyABConnectionEntity* connection = ABook.GetConnectionById(id);
          if (connection != nullptr && ARights.Modify(connection->ACL)) {
            ABook.DeleteConnection(id);
          }
        }
      });
}

// A group goes only with its whole subtree, and only when the user may modify all of it.
void TMyAddressBookManager::ProcessABDeleteGroups(TMyAddressBookThread* AClientThread,
                                                  TQvexMessage& AMsg) {
  EditReadableBook(
      *this, *AClientThread, AMsg,
      [](TMyABEntity& ABook, TMyABRights& ARights, const std::vector<std::string>& AIds) {
        std::lock_guard bookLock(ABook.Locker());
        for (const auto& id : AIds) {
          TMyABGroupEntity* group = ABook.GetGroupById(id);
          if (group == nullptr || !ARights.Modify(group->ACL)) continue;
          const std::string groupId = group->ID;
          bool all = true;
          for (auto* sub : ABook.GetGroupList(groupId, true)) all = all && ARights.Modify(sub->ACL);
          for (auto* sub : ABook.GetConnectionList(groupId, true)) {
            all = all && ARights.Modify(sub->ACL);
          }
          if (all) ABook.DeleteGroup(groupId, true);
        }
      });
}

}  // namespace tarvox
