// The console's address-book commands: the whole context down and up, and the auto-import settings.
#include "MessageTransport.h"
#include "uAddressBookContexts.h"
#include "uAddressBookManager.h"
#include "uHashAndBase64.h"

namespace tarvox {

void TMyAddressBookManager::AdminConsoleProcessor(std::uint32_t ACode, const std::string& AData,
                                                  TMsgTransportThread* AMsgTransport) {
  AdminConsoleProcessor(ACode, AData,
                        [AMsgTransport](std::uint32_t ACode2, const std::string& AReply) {
                          if (AMsgTransport != nullptr) AMsgTransport->Send(ACode2, AReply);
                        });
}

void TMyAddressBookManager::AdminConsoleProcessor(
    std::uint32_t ACode, const std::string& AData,
    const std::function<void(std::uint32_t, const std::string&)>& AReply) {
  if (Closing()) return;
  switch (ACode) {
    case AdminGetAddressBooks: {
      std::string document;
      {
        std::lock_guard managerLock(FLocker);
        std::lock_guard contextLock(FABContext->Locker());
        FABContext->SerializeOptions.Content = true;
        FABContext->SerializeOptions.ForPublic = false;
        document = FABContext->Serialize();
      }
      AReply(AdminGetAddressBooks, document);
      break;
    }
    case AdminSetAddressBooks: {
      if (AData.empty()) return;
      // Read into a separate context first: a document that fails half-way must not leave the
      // server with half of its books.
      TMyABContext incoming;
      incoming.SerializeOptions.Content = true;
      incoming.SerializeOptions.ForPublic = false;
      incoming.UnSerialize(AData);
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
      break;
    }
    case AdminSetAutoImport: {
      TQvexMessage message;
      message.UnSerialize(AData);
      ApplyAutoImport(
          message.StringParam, message.StringParam2,
          message.Data.empty() ? std::string() : TMyHashUtils::DataToBase64(message.Data));
      ABChangedNotify("");
      break;
    }
    default:
      break;
  }
}

}  // namespace tarvox
