// The address-book clients of the relay port: their connection events, the list of open clients
// and the change notices they receive.
#include "uAccessMaps.h"
#include "uAddressBookCommon.h"
#include "uAddressBookContexts.h"
#include "uAddressBookManager.h"
#include "uCommonUtils.h"
#include "uIocpSocketManager.h"
#include "uUniversalLog.h"
#include "uUserAccess.h"

namespace tarvox {

// ---- Change notices ----

void TMyAddressBookManager::ABChangedNotify(const std::string& ABookId) {
  // Consoles are told of a change without the book's id. Clients are served separately, with
  // access checks.
  if (OnBroadcastToConsoles) {
    TQvexMessage notice(AdminAddressBooksChanged);
    OnBroadcastToConsoles(AdminAddressBooksChanged, notice.Serialize());
  }
  NotifyClients(ABookId);
}

void TMyAddressBookManager::NotifyClients(const std::string& ABookId) {
  std::lock_guard managerLock(FLocker);
  std::lock_guard contextLock(FABContext->Locker());
  TQvexMessage message(ABChanged);
  TMyABEntity* book = nullptr;
  // An empty id means a general change: the message names no book and goes to each logged-in
  // client without an access check. An id that is not found sends nothing.
  if (!ABookId.empty()) {
    book = FABContext->ABListContext.GetAddressBookById(ABookId);
    if (book == nullptr) return;
    message.StringParam = book->ID;
  }
  TMyUserAccessContext& users = FABContext->UserAccessContext;
  for (auto& client : FAddressBookConnections) {
    std::string sid = client->UserSid();
    // A client without a user has not logged in yet and gets no notices.
    if (sid.empty()) continue;
    if (book != nullptr && !users.AccessCheck(sid, &book->ACL, kAccessRead)) continue;
    client->WriteMessage(message);
  }
}

// ---- Clients ----

std::string TMyAddressBookManager::GetConnectionBySecret(const std::string& AInternetIdSecret) {
  // An empty secret is turned away before the search, so it can never match a client. An empty
  // result can mean no match, or a matching client that has not logged in.
  if (AInternetIdSecret.empty()) return {};
  std::lock_guard lock(FLocker);
  for (auto& client : FAddressBookConnections) {
    if (client->InternetIdSecret() == AInternetIdSecret) return client->UserSid();
  }
  return {};
}

// The relay may outlive the manager (its events can fire after the manager is gone), so the
// handlers reach the manager through a gate that the destructor closes first.
void TMyAddressBookManager::WireToSocketManager(TMySocketManager& ASocketManager) {
  // The handlers hold a shared copy of the gate rather than the manager, so the gate itself stays
  // valid for as long as the relay keeps them.
  std::shared_ptr<TGate> gate = FGate;
  auto call = [gate](auto&& AWork) {
    // Shared, so handlers can run side by side. It is held until the work ends, so whoever locks
    // the gate exclusively waits for running handlers.
    std::shared_lock lock(gate->Lock);
    if (gate->Manager != nullptr) AWork(*gate->Manager);
  };
  ASocketManager.OnConnectAddressBook = [call](TMySocketManager& ASockets,
                                               const TMyIOCPClientPtr& AClient) {
    call([&](TMyAddressBookManager& AManager) {
      AManager.ConnectAddressBookHandler(ASockets, AClient);
    });
  };
  ASocketManager.OnProcessAddressBook = [call](TMySocketManager& ASockets,
                                               const TMyIOCPClientPtr& AClient) {
    call([&](TMyAddressBookManager& AManager) {
      AManager.ProcessAddressBookHandler(ASockets, AClient);
    });
  };
  ASocketManager.OnDisconnectAddressBook = [call](TMySocketManager& ASockets,
                                                  const TMyIOCPClientPtr& AClient) {
    call([&](TMyAddressBookManager& AManager) {
      AManager.DisconnectAddressBookHandler(ASockets, AClient);
    });
  };
  ASocketManager.OnNewIdleClient = [call](const TMyIOCPClientPtr& AClient) {
    call([&](TMyAddressBookManager& AManager) { AManager.NewIdleClientHandler(AClient); });
  };
}

void TMyAddressBookManager::ConnectAddressBookHandler(TMySocketManager& ASocketManager,
                                                      const TMyIOCPClientPtr& AClient) {
  (void)ASocketManager;
  if (Closing() || !AClient || AClient->IsClosed()) return;
  DebugOutput("ConnectAddressBookHandler 10: " + AClient->PeerIP());
  if (ClientsWithoutLogin(AClient->PeerIP()) >= kMaxClientsWithoutLoginPerAddress) {
    DebugOutput("ConnectAddressBookHandler: too many clients without a login from one address");
    AClient->MarkClosing();  // the relay closes it once the hello is handled
    return;
  }
  auto thread = std::make_shared<TMyAddressBookThread>(this, &FPool, AClient);
  thread->OnCloseThread = [this](TMyAddressBookThread* ASender) { CloseThreadHandler(ASender); };
  thread->SetInternetIdSecret(TMyCommonUtils::GenerateUID());
  thread->SetIP(AClient->PeerIP());
  // On the connection's own thread (its hello's step).
  thread->Version.UnSerialize(AClient->Version.Serialize());
  if (auto* role = AClient->As<TAddressBookRole>()) role->Worker = thread;
  DebugOutput("ConnectAddressBookHandler 20: " + AClient->PeerIP());
  std::lock_guard lock(FLocker);
  FAddressBookConnections.push_back(std::move(thread));
}

void TMyAddressBookManager::ProcessAddressBookHandler(TMySocketManager& ASocketManager,
                                                      const TMyIOCPClientPtr& AClient) {
  (void)ASocketManager;
  // On the connection's own thread, which owns its input.
  if (Closing() || !AClient || AClient->InputBuffer.empty()) return;
  auto* role = AClient->As<TAddressBookRole>();
  auto thread = role ? std::dynamic_pointer_cast<TMyAddressBookThread>(role->Worker) : nullptr;
  if (!thread || thread->Finished()) return;
  // Always taken (an ended client drops them), so bytes never pile up in the connection.
  thread->ReceiveData(AClient->InputBuffer);
  AClient->InputBuffer.clear();
  // A client ended for sending too much is closed by the relay at once, not at the next cycle.
  if (thread->Terminated()) AClient->MarkClosing();
}

std::size_t TMyAddressBookManager::ClientsWithoutLogin(const std::string& AIP) {
  std::lock_guard lock(FLocker);
  return static_cast<std::size_t>(std::count_if(
      FAddressBookConnections.begin(), FAddressBookConnections.end(),
      [&AIP](const TMyAddressBookThreadPtr& AThread) {
        // Ended clients no longer count, and a client stops counting once its user is known. With
        // three clients from one address, one logged in and one ended, the result is 1.
        return !AThread->Terminated() && AThread->UserSid().empty() && AThread->IP() == AIP;
      }));
}

// A dropped connection changes nothing in the list here; the entry goes when the thread reports
// its end to CloseThreadHandler.
void TMyAddressBookManager::DisconnectAddressBookHandler(TMySocketManager& ASocketManager,
                                                         const TMyIOCPClientPtr& AClient) {
  (void)ASocketManager;
  (void)AClient;
}

void TMyAddressBookManager::CloseThreadHandler(TMyAddressBookThread* ASender) {
  std::lock_guard lock(FLocker);
  std::erase_if(FAddressBookConnections, [ASender](const TMyAddressBookThreadPtr& AThread) {
    // Compares by address and drops just the list's reference. The object lives on while a
    // snapshot or the connection still shares it.
    return AThread.get() == ASender;
  });
}

std::vector<TMyAddressBookThreadPtr> TMyAddressBookManager::AddressBookConnections() {
  std::lock_guard lock(FLocker);
  return FAddressBookConnections;
}

void TMyAddressBookManager::RunClientCycles(std::uint64_t ANow) {
  // Walks a copy, so FLocker is free during each cycle. Clients can then be added or removed
  // without upsetting the loop, and the copy keeps them alive until it ends.
  for (auto& client : AddressBookConnections()) client->RunCycle(ANow);
}

}  // namespace tarvox
