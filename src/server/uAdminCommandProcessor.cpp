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
#include "uTextTrim.h"

namespace tarvox {

namespace {

// The StringParam of a message record; empty for anything unreadable.
std::string MessageStringParam(const std::string& AData) {
  TQvexMessage msg;
  try {
    msg.UnSerialize(AData);
  } catch (const std::exception&) {
    // Callers cannot tell an unreadable record from one without an ID, and CloseIdle and
    // CloseActive treat an empty ID in opposite ways.
    return {};
  }
  return msg.StringParam;
}

}  // namespace

TAdminCommandProcessor::TAdminCommandProcessor(TMySocketManager* ASocketManager,
                                               TAdmissionChecks* AAdmission,
                                               std::shared_ptr<ISettingsStore> AStore,
                                               std::string ANodeName)
    : FSocketManager(ASocketManager),
      FAdmission(AAdmission),
      FStore(std::move(AStore)),
      FNodeName(std::move(ANodeName)) {}

std::string TAdminCommandProcessor::ConsoleSettingsDocument(TInetIdConfigSettings& AConfig) {
  // Works on a copy because clearing the key in AConfig would take it from the caller's own
  // settings.
  TInetIdConfigSettings copy;
  copy.Assign(AConfig);
  copy.ServerPrivateKey.clear();
  return copy.Serialize();
}

void TAdminCommandProcessor::SettingsProcessorHandler(std::uint32_t ACode, std::string& AData,
                                                      TMsgTransportThread& ATransport) {
  // The reply function holds the transport by reference, so HandOn must not keep it beyond the
  // life of the session.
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
      TMyServiceSettings settings(true, FStore);
      AReply(ACode, ConsoleSettingsDocument(settings.ConfigSettings));
      break;
    }
    case AdminCloseIdle:
      CloseIdle(AData);
      break;
    case AdminCloseActive:
      // A false result returns from Process at once, so the record skips HandOn; a break would
      // still reach it.
      if (!CloseActive(AData)) return;
      break;
    case AdminSetConfig:
      if (!SetConfig(AData)) return;
      break;
    case AdminSetAutoImport:
      SetAutoImport(AData);
      break;
    case AdminGetNodeName: {
      TQvexMessage reply(ACode);
      reply.StringParam = FNodeName;
      AReply(ACode, reply.Serialize());
      break;
    }
    default:
      break;
  }
  if (HandOn) HandOn(ACode, AData, ATransport, AReply);
}

void TAdminCommandProcessor::SendChannelList(std::uint32_t ACode, bool AIdle,
                                             const TReply& AReply) {
  TQvexMessage reply(ACode);
  // Without a socket manager the console still gets a reply, just with no list in it.
  if (FSocketManager) {
    reply.Data = FSocketManager->ConsoleList(AIdle ? TChannelList::Idle : TChannelList::Work);
  }
  AReply(ACode, reply.Serialize());
}

void TAdminCommandProcessor::CloseIdle(const std::string& AData) {
  if (!FSocketManager) return;
  const std::string id(Trim(MessageStringParam(AData)));
  auto& channels = FSocketManager->Channels();
  if (id.empty()) {
    channels.ForEach(TChannelList::Idle, [](const TMyIOCPClientPtr& AClient) {
      AClient->SetKind(kClientClosing);
      return IChannelRegistry::TVisit::Keep;
    });
  } else if (TMyIOCPClientPtr client = channels.Find(TChannelList::Idle, id)) {
    client->SetKind(kClientClosing);
  }
}

bool TAdminCommandProcessor::CloseActive(const std::string& AData) {
  const std::string id(Trim(MessageStringParam(AData)));
  if (id.empty()) return false;
  if (!FSocketManager) return true;
  if (TMyIOCPClientPtr client = FSocketManager->Channels().Find(TChannelList::Work, id)) {
    client->Disconnect();
  }
  return true;
}

bool TAdminCommandProcessor::SetConfig(const std::string& AData) {
  if (AData.empty()) return false;
  // A payload that is no XML document would read as all defaults and silently switch off the
  // PIN and the filters; it is ignored instead.
  pugi::xml_document probe;
  if (!LoadXmlDocument(probe, AData) || !probe.document_element()) return false;
  TInetIdConfigSettings newConfig;
  try {
    newConfig.UnSerialize(AData);
  } catch (const std::exception&) {
    return false;
  }
  TMyServiceSettings settings(true, FStore);
  // Both keys are restored together, even if the document brought a public key, so the stored pair
  // stays matched. This must come before Assign, which would overwrite the stored key with the
  // empty one.
  if (newConfig.ServerPrivateKey.empty()) {
    newConfig.ServerPrivateKey = settings.ConfigSettings.ServerPrivateKey;
    newConfig.ServerPublicKey = settings.ConfigSettings.ServerPublicKey;
  }
  settings.ConfigSettings.Assign(newConfig);
  if (FAdmission) FAdmission->SetFilterSettings(newConfig);
  settings.SaveConfig();
  // Sent under the code of a settings request, so consoles get the same kind of record as when
  // they ask for the settings.
  DoBroadcast(AdminGetConfig, ConsoleSettingsDocument(settings.ConfigSettings));
  return true;
}

void TAdminCommandProcessor::SetAutoImport(const std::string& AData) {
  TQvexMessage msg;
  try {
    msg.UnSerialize(AData);
  } catch (const std::exception&) {
    // Leaves the stored settings alone and broadcasts nothing, but Process still hands the record
    // on.
    return;
  }
  TMyServiceSettings settings(true, FStore);
  // All three values are replaced together, so one left empty in the record clears what was
  // stored.
  settings.ConfigSettings.AutoImportABId = msg.StringParam;
  settings.ConfigSettings.AutoImportABGroupId = msg.StringParam2;
  settings.ConfigSettings.AutoImportDefaultConnection = TMyHashUtils::DataToBase64(msg.Data);
  settings.SaveConfig();
  DoBroadcast(AdminGetConfig, ConsoleSettingsDocument(settings.ConfigSettings));
}

void TAdminCommandProcessor::DoBroadcast(std::uint32_t ACode, const std::string& AData) {
  if (Broadcast)
    Broadcast(ACode, AData);
  else
    BroadcastToConsoles(ACode, AData);
}

}  // namespace tarvox
