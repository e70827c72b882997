#include "uAdminCommandTable.h"

#include <algorithm>

#include "InternetIdSettings.h"
#include "MessageTransport.h"
#include "uAddressBookManager.h"
#include "uAdminSessions.h"
#include "uAdmissionChecks.h"
#include "uHashAndBase64.h"
#include "uIocpSocketManager.h"
#include "uServiceSettings.h"

namespace tarvox {

template <class TCommand, class THandlerFunction>
void TAdminCommandTable::On(THandlerFunction AHandler) {
  using TRequest = typename TCommand::TRequest;
  using TAnswer = typename TCommand::TAnswer;
  FHandlers[TCommand::Code] = [handler = std::move(AHandler)](const std::string& AData,
                                                              const TReply& AReply) {
    std::optional<TRequest> request = admin::Decode<TRequest>(AData);
    if (!request) return;
    if constexpr (std::is_same_v<TAnswer, admin::TNothing>) {
      handler(*request);
    } else {
      const TAnswer answer = handler(*request);
      AReply(TCommand::Code, admin::Encode(TCommand::Code, answer));
    }
  };
}

TAdminCommandTable::TAdminCommandTable(TMySocketManager* ASocketManager,
                                       TAdmissionChecks* AAdmission,
                                       std::shared_ptr<ISettingsStore> AStore,
                                       std::string ANodeName, TMyAddressBookManager* AAddressBooks,
                                       std::string ATlsFingerprint)
    : FSocketManager(ASocketManager),
      FAdmission(AAdmission),
      FStore(std::move(AStore)),
      FNodeName(std::move(ANodeName)),
      FTlsFingerprint(std::move(ATlsFingerprint)),
      FAddressBooks(AAddressBooks) {
  using namespace admin;
  On<TGetIdleList>([this](const TNothing&) { return ChannelList(true); });
  On<TGetActiveList>([this](const TNothing&) { return ChannelList(false); });
  On<TGetConfig>([this](const TNothing&) {
    TMyServiceSettings settings(true, FStore);
    return TDocument{ConsoleSettingsDocument(settings.ConfigSettings)};
  });
  On<TCloseIdle>([this](const TChannelId& ARequest) { CloseIdle(ARequest); });
  On<TCloseActive>([this](const TChannelId& ARequest) { CloseActive(ARequest); });
  On<TSetConfig>([this](const TDocument& ARequest) { SetConfig(ARequest); });
  On<TSetAutoImport>([this](const TAutoImport& ARequest) { SetAutoImport(ARequest); });
  On<TGetNodeName>([this](const TNothing&) { return TNodeName{FNodeName}; });
  On<TGetTlsFingerprint>([this](const TNothing&) { return TKeyFingerprint{FTlsFingerprint}; });
  if (FAddressBooks) {
    On<TGetAddressBooks>(
        [this](const TNothing&) { return TDocument{FAddressBooks->ConsoleContextDocument()}; });
    On<TSetAddressBooks>(
        [this](const TDocument& ARequest) { FAddressBooks->SetContextFromConsole(ARequest.Xml); });
  }
}

std::string TAdminCommandTable::ConsoleSettingsDocument(TInetIdConfigSettings& AConfig) {
  TInetIdConfigSettings copy;
  copy.Assign(AConfig);
  copy.ServerPrivateKey.clear();
  return copy.Serialize();
}

void TAdminCommandTable::SettingsProcessorHandler(std::uint32_t ACode, std::string& AData,
                                                  TMessageSession& ASession) {
  Process(ACode, AData, [&ASession](std::uint32_t AReplyCode, const std::string& AReplyData) {
    ASession.Send(AReplyCode, AReplyData);
  });
}

void TAdminCommandTable::Process(std::uint32_t ACode, const std::string& AData,
                                 const TReply& AReply) {
  auto it = FHandlers.find(ACode);
  if (it != FHandlers.end()) it->second(AData, AReply);
}

std::vector<std::uint32_t> TAdminCommandTable::Codes() const {
  std::vector<std::uint32_t> codes;
  for (const auto& entry : FHandlers) codes.push_back(entry.first);
  std::sort(codes.begin(), codes.end());
  return codes;
}

admin::TChannelList TAdminCommandTable::ChannelList(bool AIdle) {
  if (!FSocketManager) return {};
  return {FSocketManager->ConsoleList(AIdle ? TChannelList::Idle : TChannelList::Work)};
}

void TAdminCommandTable::CloseIdle(const admin::TChannelId& ARequest) {
  if (!FSocketManager) return;
  auto& channels = FSocketManager->Channels();
  if (ARequest.Id.empty()) {  // no ID: every idle channel
    channels.ForEach(TChannelList::Idle, [](const TMyIOCPClientPtr& AClient) {
      AClient->MarkClosing();
      return IChannelRegistry::TVisit::Keep;
    });
  } else if (TMyIOCPClientPtr client = channels.Find(TChannelList::Idle, ARequest.Id)) {
    client->MarkClosing();
  }
}

void TAdminCommandTable::CloseActive(const admin::TChannelId& ARequest) {
  if (ARequest.Id.empty() || !FSocketManager) return;
  if (TMyIOCPClientPtr client = FSocketManager->Channels().Find(TChannelList::Work, ARequest.Id)) {
    client->Disconnect();
  }
}

void TAdminCommandTable::SetConfig(const admin::TDocument& ARequest) {
  // A payload that is no XML document (refused by its decoding) would read as all defaults and
  // silently switch off the PIN and the filters.
  TInetIdConfigSettings newConfig;
  try {
    newConfig.UnSerialize(ARequest.Xml);
  } catch (const std::exception&) {
    return;
  }
  TMyServiceSettings settings(true, FStore);
  if (newConfig.ServerPrivateKey.empty()) {
    newConfig.ServerPrivateKey = settings.ConfigSettings.ServerPrivateKey;
    newConfig.ServerPublicKey = settings.ConfigSettings.ServerPublicKey;
  }
  settings.ConfigSettings.Assign(newConfig);
  if (FAdmission) FAdmission->SetFilterSettings(newConfig);
  settings.SaveConfig();
  SendSettingsToEveryone(settings.ConfigSettings);
}

// Auto-import lives in two places, the stored settings and the address-book service: this one
// handler keeps both.
void TAdminCommandTable::SetAutoImport(const admin::TAutoImport& ARequest) {
  TMyServiceSettings settings(true, FStore);
  settings.ConfigSettings.AutoImportABId = ARequest.BookId;
  settings.ConfigSettings.AutoImportABGroupId = ARequest.GroupId;
  settings.ConfigSettings.AutoImportDefaultConnection =
      TMyHashUtils::DataToBase64(ARequest.DefaultConnection);
  settings.SaveConfig();
  SendSettingsToEveryone(settings.ConfigSettings);
  if (FAddressBooks)
    FAddressBooks->SetAutoImportFromConsole(ARequest.BookId, ARequest.GroupId,
                                            ARequest.DefaultConnection);
}

void TAdminCommandTable::SendSettingsToEveryone(TInetIdConfigSettings& AConfig) {
  const std::string document = ConsoleSettingsDocument(AConfig);
  if (Broadcast)
    Broadcast(AdminGetConfig, document);
  else
    BroadcastToConsoles(AdminGetConfig, document);
}

}  // namespace tarvox
