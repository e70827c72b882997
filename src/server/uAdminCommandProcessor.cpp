#include "uAdminCommandProcessor.h"

#include <mutex>

#include "InternetIdSettings.h"
#include "MessageTransport.h"
#include "uAdmissionChecks.h"
#include "uHashAndBase64.h"
#include "uIocpSocketManager.h"
#include "uQXSProtocol.h"
#include "uServiceSettings.h"
#include "uSettingsThread.h"

namespace tarvox {

namespace {

std::string Trim(const std::string& AText) {
  std::size_t First = 0;
  std::size_t Last = AText.size();
  while (First < Last && static_cast<unsigned char>(AText[First]) <= ' ') ++First;
  while (Last > First && static_cast<unsigned char>(AText[Last - 1]) <= ' ') --Last;
  return AText.substr(First, Last - First);
}

// The StringParam of a message record; empty for anything unreadable.
std::string MessageStringParam(const std::string& AData) {
  TQvexMessage Msg;
  try {
    Msg.UnSerialize(AData);
  } catch (const std::exception&) {
    return {};
  }
  return Msg.StringParam;
}

}  // namespace

TAdminCommandProcessor::TAdminCommandProcessor(TMySocketManager* ASocketManager,
                                               TAdmissionChecks* AAdmission,
                                               std::shared_ptr<ISettingsStore> AStore)
    : FSocketManager(ASocketManager), FAdmission(AAdmission), FStore(std::move(AStore)) {}

std::string TAdminCommandProcessor::ConsoleSettingsDocument(TInetIdConfigSettings& AConfig) {
  TInetIdConfigSettings Copy;
  Copy.Assign(AConfig);
  Copy.ServerPrivateKey.clear();
  return Copy.Serialize();
}

void TAdminCommandProcessor::SettingsProcessorHandler(std::uint32_t ACode, std::string& AData,
                                                      TMsgTransportThread& ATransport) {
  Process(
      ACode, AData,
      [&ATransport](std::uint32_t ACode, const std::string& AReplyData) {
        ATransport.Send(ACode, AReplyData);
      },
      &ATransport);
}

void TAdminCommandProcessor::Process(std::uint32_t ACode, const std::string& AData,
                                     const TReply& AReply, TMsgTransportThread* ATransport) {
  switch (ACode) {
    case AdminGetIdleList:
      SendChannelList(ACode, true, AReply);
      break;
    case AdminGetActiveList:
      SendChannelList(ACode, false, AReply);
      break;
    case AdminGetConfig: {
      TMyServiceSettings Settings(true, FStore);
      AReply(ACode, ConsoleSettingsDocument(Settings.ConfigSettings));
      break;
    }
    case AdminCloseIdle:
      CloseIdle(AData);
      break;
    case AdminCloseActive:
      if (!CloseActive(AData)) return;
      break;
    case AdminSetConfig:
      if (!SetConfig(AData)) return;
      break;
    case AdminSetAutoImport:
      SetAutoImport(AData);
      break;
    default:
      break;
  }
  if (HandOn) HandOn(ACode, AData, ATransport, AReply);
}

void TAdminCommandProcessor::SendChannelList(std::uint32_t ACode, bool AIdle,
                                             const TReply& AReply) {
  TQvexMessage Reply(ACode);
  if (FSocketManager) {
    Reply.Data = FSocketManager->ConsoleList(AIdle ? TChannelList::Idle : TChannelList::Work);
  }
  AReply(ACode, Reply.Serialize());
}

void TAdminCommandProcessor::CloseIdle(const std::string& AData) {
  if (!FSocketManager) return;
  const std::string ID = Trim(MessageStringParam(AData));
  auto& channels = FSocketManager->Channels();
  if (ID.empty()) {
    channels.ForEach(TChannelList::Idle, [](const TMyIOCPClientPtr& AClient) {
      AClient->SetKind(kClientClosing);
      return IChannelRegistry::TVisit::Keep;
    });
  } else if (TMyIOCPClientPtr Client = channels.Find(TChannelList::Idle, ID)) {
    Client->SetKind(kClientClosing);
  }
}

bool TAdminCommandProcessor::CloseActive(const std::string& AData) {
  const std::string ID = Trim(MessageStringParam(AData));
  if (ID.empty()) return false;
  if (!FSocketManager) return true;
  if (TMyIOCPClientPtr Client = FSocketManager->Channels().Find(TChannelList::Work, ID)) {
    Client->Disconnect();
  }
  return true;
}

bool TAdminCommandProcessor::SetConfig(const std::string& AData) {
  if (AData.empty()) return false;
  // A payload that is no XML document would read as all defaults and silently switch off the
  // PIN and the filters; it is ignored instead.
  pugi::xml_document Probe;
  if (!LoadXmlDocument(Probe, AData) || !Probe.document_element()) return false;
  TInetIdConfigSettings NewConfig;
  try {
    NewConfig.UnSerialize(AData);
  } catch (const std::exception&) {
    return false;
  }
  TMyServiceSettings Settings(true, FStore);
  if (NewConfig.ServerPrivateKey.empty()) {
    NewConfig.ServerPrivateKey = Settings.ConfigSettings.ServerPrivateKey;
    NewConfig.ServerPublicKey = Settings.ConfigSettings.ServerPublicKey;
  }
  Settings.ConfigSettings.Assign(NewConfig);
  if (FAdmission) FAdmission->SetFilterSettings(NewConfig);
  Settings.SaveConfig();
  DoBroadcast(AdminGetConfig, ConsoleSettingsDocument(Settings.ConfigSettings));
  return true;
}

void TAdminCommandProcessor::SetAutoImport(const std::string& AData) {
  TQvexMessage Msg;
  try {
    Msg.UnSerialize(AData);
  } catch (const std::exception&) {
    return;
  }
  TMyServiceSettings Settings(true, FStore);
  Settings.ConfigSettings.AutoImportABId = Msg.StringParam;
  Settings.ConfigSettings.AutoImportABGroupId = Msg.StringParam2;
  Settings.ConfigSettings.AutoImportDefaultConnection = TMyHashUtils::DataToBase64(Msg.Data);
  Settings.SaveConfig();
  DoBroadcast(AdminGetConfig, ConsoleSettingsDocument(Settings.ConfigSettings));
}

void TAdminCommandProcessor::DoBroadcast(std::uint32_t ACode, const std::string& AData) {
  if (Broadcast)
    Broadcast(ACode, AData);
  else
    BroadcastToConsoles(ACode, AData);
}

}  // namespace tarvox
