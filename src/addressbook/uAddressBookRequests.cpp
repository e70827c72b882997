// The address-book client protocol as the manager serves it: set-up (key exchange, login,
// logout), request dispatch and every request handler with its rights checks. "Read" and
// "Modify" are the address-book rights (masks 2 and 1), checked for the client's own user.
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "uAccessMaps.h"
#include "uAddressBookCommon.h"
#include "uAddressBookContexts.h"
#include "uAddressBookKeyExchange.h"
#include "uAddressBookManager.h"
#include "uHashAndBase64.h"
#include "uServerCounters.h"
#include "uServiceSettings.h"
#include "uTextCodec.h"
#include "uTickSource.h"
#include "uUniversalLog.h"
#include "uUserAccess.h"

namespace tarvox {
namespace {

std::string Trimmed(std::string_view AText) {
  while (!AText.empty() && static_cast<unsigned char>(AText.front()) <= ' ') AText.remove_prefix(1);
  while (!AText.empty() && static_cast<unsigned char>(AText.back()) <= ' ') AText.remove_suffix(1);
  return std::string(AText);
}

std::vector<std::string> IdentifierLines(std::vector<std::string> ALines) {
  std::vector<std::string> ids;
  for (auto& line : ALines) {
    std::string id = Trimmed(line);
    if (!id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

// Rights of one user on the objects of the live context; the caller holds the context's lock.
class TRights {
 public:
  TRights(TMyUserAccessContext& AUsers, std::string ASid) : FUsers(AUsers), FSid(std::move(ASid)) {}
  bool Read(TMyACL& AACL) { return FUsers.AccessCheck(FSid, &AACL, kAccessRead); }
  bool Modify(TMyACL& AACL) { return FUsers.AccessCheck(FSid, &AACL, kAccessModify); }

 private:
  TMyUserAccessContext& FUsers;
  std::string FSid;
};

// A request that edits one book: StringParam names the book, Data lists entry IDs one a line.
// AEdit(book, rights, ids) runs under the context's lock, and only when the client's user may
// read the book; the change is then saved and announced to the book's readers.
template <class TEdit>
bool EditReadableBook(TMyAddressBookManager& AManager, TMyAddressBookThread& AClientThread,
                      const TQvexMessage& AMsg, TEdit AEdit) {
  if (AMsg.StringParam.empty()) return true;
  std::vector<std::string> ids = IdentifierLines(ReadTextLines(AMsg.Data));
  {
    TMyABContext& context = AManager.ABContext();
    std::lock_guard contextLock(context.Locker());
    TRights rights(context.UserAccessContext, AClientThread.UserSid());
    TMyABEntity* book = context.ABListContext.GetAddressBookById(AMsg.StringParam);
    if (book != nullptr && rights.Read(book->ACL)) AEdit(*book, rights, ids);
  }
  AManager.SaveContextToDisk();
  AManager.ABChangedNotify(AMsg.StringParam);
  return true;
}

// Tries a lock for at most ATimeoutMs, spinning with 1 ms pauses.
template <class TLock>
bool TryLockFor(TLock& ALock, int ATimeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (!ALock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The requests of a logged-in client and their handlers; other codes are ignored.
struct TRequestRoute {
  std::uint32_t Code;
  bool (TMyAddressBookManager::*Handler)(TMyAddressBookThread*, TQvexMessage&);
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
      if (!ProcessAuth(AClientThread, AMsg)) AClientThread->Terminate();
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

// ---- Set-up ----

bool TMyAddressBookManager::ProcessAuth(TMyAddressBookThread* AClientThread, TQvexMessage& AMsg) {
  auto clearKeyState = [AClientThread] {
    AClientThread->SetUserSid("");
    AClientThread->SetAccessGranted(false);
    // The old key goes at once: a client repeating the exchange must not fill the key table.
    TSessionKey old = AClientThread->SessionKey();
    AClientThread->SetSessionKey(0);
    TMyEnc::DestroyKey(old);
  };
  TMyABServerKeys keys;
  if (OnGetServerKeys) {
    keys = OnGetServerKeys();
  } else if (AMsg.Code == ABPublicKey || AMsg.Code == ABSessionKey) {
    TMyServiceSettings settings;
    keys.ServerPublicKey = settings.ConfigSettings.ServerPublicKey;
    keys.ServerPrivateKey = settings.ConfigSettings.ServerPrivateKey;
  }
  switch (AMsg.Code) {
    case ABPublicKey: {
      clearKeyState();
      if (keys.ServerPublicKey.empty()) return false;
      TQvexMessage answer(ABPublicKey);
      answer.StringParam = keys.ServerPublicKey;
      AClientThread->WriteMessage(answer);
      return true;
    }
    case ABSessionKey: {
      clearKeyState();
      if (AMsg.Data.empty() || keys.ServerPrivateKey.empty()) return false;
      if (!AClientThread->CountSessionKeyRequest()) return false;
      auto serverKey = TMyRsaPrivateKey::FromKeyTexts(keys.ServerPrivateKey, keys.ServerPublicKey);
      if (!serverKey) return false;
      // Every way a request can be wrong ends the client alike, after the same work: no answer
      // tells a block with bad padding from one with bad content.
      TMySessionKeyRequest request;
      if (!DecodeSessionKeyRequest(*serverKey, AMsg.Data, AMsg.StringParam, request)) return false;
      std::string sessionKey(TMyEnc::kKeySize, '\0');
      if (RAND_bytes(reinterpret_cast<unsigned char*>(sessionKey.data()),
                     static_cast<int>(sessionKey.size())) != 1) {
        return false;
      }
      TQvexMessage inner;
      inner.Data = sessionKey;
      inner.StringParam = request.Secret;
      TQvexMessage answer(ABSessionKey);
      if (!TMyRsaForm::Encrypt(request.ViewerKey, inner.Serialize(), answer.Data)) return false;
      TSessionKey handle = TMyEnc::AddAESKey(sessionKey);
      OPENSSL_cleanse(sessionKey.data(), sessionKey.size());
      OPENSSL_cleanse(inner.Data.data(), inner.Data.size());
      AClientThread->WriteMessage(answer);  // still without a key: the answer travels in clear
      AClientThread->SetSessionKey(handle);
      AClientThread->SetAccessGranted(true);
      return true;
    }
    case ABLogin: {
      AClientThread->SetUserSid("");
      if (!AClientThread->AccessGranted()) return false;
      // Guessing is slowed per address; a login that must wait is kept by the client and comes
      // back when its turn is due, so no worker sleeps meanwhile.
      const std::string address = AClientThread->IP();
      const std::uint64_t now = TTickSource::Now();
      if (std::uint64_t wait = FLoginThrottle.Attempt(address, now); wait > 0) {
        AClientThread->PostponeLogin(AMsg, now + wait);
        return true;
      }
      TMyUserAccessContext& users = FABContext->UserAccessContext;
      std::string sid = users.AuthUser(AMsg.StringParam, TMyHashUtils::SHA512(AMsg.StringParam2));
      TQvexMessage answer(ABLogin);
      if (!sid.empty()) {
        std::lock_guard lock(users.Locker());
        if (TMyUserAccessUser* user = users.GetUserById(sid)) {
          answer.IntParam = 1;
          answer.StringParam = sid;
          answer.StringParam2 = AClientThread->InternetIdSecret();
          TMySerializeOptions saved = user->SerializeOptions;
          user->SerializeOptions.ForPublic = true;
          answer.Data = user->Serialize();
          user->SerializeOptions = saved;
        } else {
          sid.clear();  // a user that vanished meanwhile is no login
        }
      }
      AClientThread->WriteMessage(answer);
      if (sid.empty()) {
        AClientThread->StopTakingRequests();
        AClientThread->DisconnectAfter(kLoginFailDisconnectMs);
      } else {
        FLoginThrottle.Succeeded(address);
        AClientThread->SetUserSid(sid);
      }
      return true;
    }
    case ABLogout:
    default:
      return false;
  }
}

// ---- Simple requests ----

bool TMyAddressBookManager::ProcessABListBooks(TMyAddressBookThread* AClientThread,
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
    TRights rights(FABContext->UserAccessContext, sid);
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
  return true;
}

bool TMyAddressBookManager::ProcessABListUsers(TMyAddressBookThread* AClientThread,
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
  return true;
}

bool TMyAddressBookManager::ProcessABUserNotice(TMyAddressBookThread* AClientThread,
                                                TQvexMessage& AMsg) {
  (void)AClientThread;
  if (AMsg.StringParam.empty()) return true;
  TQvexMessage notice(ABUserNotice);
  notice.StringParam = AMsg.StringParam2;
  notice.IntParam = AMsg.IntParam;
  std::lock_guard lock(FLocker);
  for (auto& client : FAddressBookConnections) {
    if (client->UserSid() == AMsg.StringParam) client->WriteMessage(notice);
  }
  return true;
}

// The rights of the user that the request names, which need not be the client's own: a host asks
// for those of the user behind a viewer that connects to it. Only masks leave, never a password.
bool TMyAddressBookManager::ProcessABRemoteRights(TMyAddressBookThread* AClientThread,
                                                  TQvexMessage& AMsg) {
  std::unique_lock contextLock(FABContext->Locker(), std::defer_lock);
  if (!TryLockFor(contextLock, 5000)) return true;
  TMyUserAccessContext& users = FABContext->UserAccessContext;
  std::unique_lock usersLock(users.Locker(), std::defer_lock);
  if (!TryLockFor(usersLock, 5000)) return true;
  TMyACL acl;
  acl.UnSerialize(AMsg.Data);
  std::uint64_t result = 0;
  for (const auto& item : TMyAccessMaps::RemoteAccessMap()) {
    if (users.AccessCheck(AMsg.StringParam, &acl, item.AccessMask)) result |= item.AccessMask;
  }
  usersLock.unlock();
  contextLock.unlock();
  TQvexMessage answer(ABRemoteRights);
  answer.IntParam = static_cast<std::int64_t>(result);
  AClientThread->WriteMessage(answer);
  return true;
}

bool TMyAddressBookManager::ProcessABGetBooks(TMyAddressBookThread* AClientThread,
                                              TQvexMessage& AMsg) {
  const std::string sid = AClientThread->UserSid();
  std::vector<std::string> ids = IdentifierLines(ReadUtf16LELines(AMsg.Data));
  const std::uint64_t start = TTickSource::Now();
  TMyABContext copy;
  {
    std::lock_guard contextLock(FABContext->Locker());
    TMyABList& list = FABContext->ABListContext;
    std::lock_guard listLock(list.Locker());
    TRights rights(FABContext->UserAccessContext, sid);
    for (std::size_t i = ids.size(); i-- > 0;) {
      TMyABEntity* book = list.GetAddressBookById(ids[i]);
      if (book == nullptr || !rights.Read(book->ACL)) ids.erase(ids.begin() + static_cast<long>(i));
    }
    if (ids.empty()) return true;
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
  return true;
}

bool TMyAddressBookManager::ProcessABDeleteConnections(TMyAddressBookThread* AClientThread,
                                                       TQvexMessage& AMsg) {
  return EditReadableBook(
      *this, *AClientThread, AMsg,
      [](TMyABEntity& ABook, TRights& ARights, const std::vector<std::string>& AIds) {
        for (const auto& id : AIds) {
          TMyABConnectionEntity* connection = ABook.GetConnectionById(id);
          if (connection != nullptr && ARights.Modify(connection->ACL)) {
            ABook.DeleteConnection(id);
          }
        }
      });
}

// A group goes only with its whole subtree, and only when the user may modify all of it.
bool TMyAddressBookManager::ProcessABDeleteGroups(TMyAddressBookThread* AClientThread,
                                                  TQvexMessage& AMsg) {
  return EditReadableBook(
      *this, *AClientThread, AMsg,
      [](TMyABEntity& ABook, TRights& ARights, const std::vector<std::string>& AIds) {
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
