// The console's address-book commands: the whole context down and up, and the auto-import settings.
#include "uAddressBookContexts.h"
#include "uAddressBookManager.h"
#include "uHashAndBase64.h"

namespace tarvox {

std::string TMyAddressBookManager::ConsoleContextDocument() {
  if (Closing()) return {};
  std::lock_guard managerLock(FLocker);
  std::lock_guard contextLock(FABContext->Locker());
  FABContext->SerializeOptions.Content = true;
  FABContext->SerializeOptions.ForPublic = false;
  return FABContext->Serialize();
}

void TMyAddressBookManager::SetContextFromConsole(const std::string& ADocument) {
  if (Closing() || ADocument.empty()) return;
  // Read into a separate context first: a document that fails half-way must not leave the
  // server with half of its books.
  TMyABContext incoming;
  incoming.SerializeOptions.Content = true;
  incoming.SerializeOptions.ForPublic = false;
  incoming.UnSerialize(ADocument);
  {
    std::lock_guard managerLock(FLocker);
    std::lock_guard contextLock(FABContext->Locker());
    FABContext->Assign(incoming);
    FABContext->SerializeOptions.Content = true;
    FABContext->SerializeOptions.ForPublic = false;
  }
  // The save is due before anyone hears of the change: a clean stop right after the notice
  // still writes it.
  SaveContextToDisk();
  ABChangedNotify("");
}

void TMyAddressBookManager::SetAutoImportFromConsole(const std::string& ABookId,
                                                     const std::string& AGroupId,
                                                     const std::string& ADefaultConnection) {
  if (Closing()) return;
  ApplyAutoImport(
      ABookId, AGroupId,
      ADefaultConnection.empty() ? std::string() : TMyHashUtils::DataToBase64(ADefaultConnection));
  ABChangedNotify("");
}

}  // namespace tarvox
