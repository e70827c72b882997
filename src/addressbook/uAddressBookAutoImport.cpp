// Auto-import: hosts that register with the relay are added to the chosen book and group.
#include "uAddressBookCommon.h"
#include "uAddressBookContexts.h"
#include "uAddressBookManager.h"
#include "uCommonUtils.h"
#include "uIocpSocketManager.h"
#include "uTextTrim.h"
#include "uUserAccess.h"

namespace tarvox {
namespace {

// Host registrations waiting for the next import; a flood beyond this is dropped.
constexpr std::size_t kMaxAutoImportEntries = 100000;

// Queued names and the PeerIds of existing connections both pass through here, so two spellings of
// one id compare equal.
std::string LowerNormalizedId(std::string_view AId) {
  return TMyTextCompare::Lower(TMyCommonUtils::NormalizeInternetId(AId));
}

}  // namespace

void TMyAddressBookManager::ApplyAutoImport(const std::string& ABId, const std::string& AGroupId,
                                            const std::string& ADefaultConnection) {
  std::lock_guard managerLock(FLocker);
  // The manager's lock comes before the context's, the same order as in NotifyClients; reversing
  // it in one place could deadlock.
  std::lock_guard contextLock(FABContext->Locker());
  {
    std::lock_guard lock(FAutoImportLocker);
    FAutoImportABId = ABId;
    FAutoImportABGroupId = AGroupId;
    FAutoImportDefaultConnection = ADefaultConnection;
    // An empty book id switches the import off.
    FAutoImportUse = !ABId.empty();
  }
  for (auto& book : FABContext->ABListContext.AddressBookList()) {
    for (auto& group : book->Groups()) {
      // Bit 0 marks the chosen group. It is cleared everywhere first, so an earlier choice loses
      // its mark while the other bits stay: 5 becomes 4, and a chosen group with 2 becomes 3.
      group->Flags &= ~1u;
      if (group->ID == AGroupId) group->Flags |= 1u;
    }
  }
}

void TMyAddressBookManager::NewIdleClientHandler(const TMyIOCPClientPtr& AClient) {
  if (!FAutoImportUse || Closing() || !AClient) return;
  // What the hello published (any thread may read it once the channel has its role).
  const std::string internetId = AClient->InternetId();
  const std::string deviceName(AClient->Version.DeviceName());
  std::string name = LowerNormalizedId(internetId);
  if (name.empty()) return;
  std::lock_guard lock(FAutoImportLocker);
  for (const auto& entry : FAutoImportList) {
    if (entry.first == name) return;
  }
  if (FAutoImportList.size() < kMaxAutoImportEntries)
    FAutoImportList.emplace_back(name, deviceName);
}

std::vector<std::pair<std::string, std::string>> TMyAddressBookManager::AutoImportListSnapshot() {
  std::lock_guard lock(FAutoImportLocker);
  return FAutoImportList;
}

bool TMyAddressBookManager::RunAutoImportCycle() {
  std::vector<std::pair<std::string, std::string>> entries;
  std::string bookId, groupId, templateBase64;
  {
    std::lock_guard lock(FAutoImportLocker);
    entries.swap(FAutoImportList);
    bookId = FAutoImportABId;
    groupId = FAutoImportABGroupId;
    templateBase64 = FAutoImportDefaultConnection;
  }
  if (entries.empty() || bookId.empty()) return false;
  std::string targetId;
  {
    std::lock_guard contextLock(FABContext->Locker());
    TMyABList& list = FABContext->ABListContext;
    TMyABEntity* book = list.GetAddressBookById(bookId);
    if (book == nullptr) return false;
    TMyABGroupEntity* group = groupId.empty() ? nullptr : book->GetGroupById(groupId);
    for (auto& anyBook : list.AddressBookList()) {
      for (auto& connection : anyBook->Connections()) {
        if (connection->PeerId.empty()) continue;
        std::string known = LowerNormalizedId(connection->PeerId);
        std::erase_if(entries, [&known](const auto& AEntry) { return AEntry.first == known; });
      }
    }
    if (entries.empty()) return false;
    TMyABConnectionEntity templateConnection;
    if (!templateBase64.empty()) templateConnection.UnSerializeFromBase64(templateBase64);
    for (const auto& [name, device] : entries) {
      std::string display = TMyCommonUtils::DecorateInternetId(name);
      auto connection = std::make_unique<TMyABConnectionEntity>();
      connection->Assign(templateConnection);
      connection->ID = TMyCommonUtils::GenerateUID();
      connection->ABID = book->ID;
      connection->UseInternetId = true;
      connection->PeerId = display;
      connection->Caption =
          std::string(TrimLeft(templateConnection.Caption)) + (device.empty() ? display : device);
      connection->ParentID = group != nullptr ? group->ID : std::string();
      TMyABConnectionEntity* added = connection.get();
      if (!book->AddConnection(connection)) continue;
      TMyUserAccessContext::SetNewInheritedACL(group != nullptr ? group->ACL : book->ACL,
                                               added->ACL, true);
    }
    targetId = book->ID;
  }
  SaveContextToDisk();
  ABChangedNotify(targetId);
  return true;
}

}  // namespace tarvox
