#pragma once
// The administration command processor: the one routine that executes the console's commands,
// whichever channel they arrive on. Codes 1, 2 (channel lists), 4 (settings document), 6, 7
// (close channels), 8 (save settings), 13 (auto-import settings) and 20 (this node's name);
// afterwards every record (except code 7 without an ID and code 8 without data) goes on to the
// address-book service, which ignores codes it does not know.
//
// The server's private RSA key never leaves through this channel: settings documents sent to
// consoles carry it empty, and a document received with an empty private key keeps the stored
// key pair.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "uSettingsStore.h"

namespace tarvox {

class TMySocketManager;
class TAdmissionChecks;
class TMsgTransportThread;
class TInetIdConfigSettings;

class TAdminCommandProcessor {
 public:
  // Sends one record back to the console that asked.
  using TReply = std::function<void(std::uint32_t ACode, const std::string& AData)>;
  // Sends one record to every connected console.
  using TBroadcast = std::function<void(std::uint32_t ACode, const std::string& AData)>;
  // The address-book service's share of every command.
  using THandOn = std::function<void(std::uint32_t ACode, const std::string& AData,
                                     TMsgTransportThread* ATransport, const TReply& AReply)>;

  // Every pointer may be null (the part of the command that needs it is then skipped).
  // ANodeName: this server's name in its cluster; empty when it runs alone. ATlsFingerprint: the
  // administration port's key.
  TAdminCommandProcessor(TMySocketManager* ASocketManager, TAdmissionChecks* AAdmission,
                         std::shared_ptr<ISettingsStore> AStore = {}, std::string ANodeName = {},
                         std::string ATlsFingerprint = {});

  TBroadcast Broadcast;  // default: BroadcastToConsoles
  THandOn HandOn;

  // The TMySettingsProcessorEvent of both channels.
  void SettingsProcessorHandler(std::uint32_t ACode, std::string& AData,
                                TMsgTransportThread& ATransport);
  // The same with the reply made explicit (ATransport may be null).
  void Process(std::uint32_t ACode, const std::string& AData, const TReply& AReply,
               TMsgTransportThread* ATransport = nullptr);

  // The settings document as consoles receive it (private key left out).
  static std::string ConsoleSettingsDocument(TInetIdConfigSettings& AConfig);

 private:
  void SendChannelList(std::uint32_t ACode, bool AIdle, const TReply& AReply);
  void CloseIdle(const std::string& AData);
  bool CloseActive(const std::string& AData);
  bool SetConfig(const std::string& AData);
  void SetAutoImport(const std::string& AData);
  void DoBroadcast(std::uint32_t ACode, const std::string& AData);

  TMySocketManager* FSocketManager;
  TAdmissionChecks* FAdmission;
  std::shared_ptr<ISettingsStore> FStore;
  const std::string FNodeName;
  const std::string FTlsFingerprint;
};

}  // namespace tarvox
