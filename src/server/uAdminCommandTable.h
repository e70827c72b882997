#pragma once
// The administration command table: the one place where each administration code gets its
// handler, whichever channel the record arrives on. A handler receives its request as a typed
// value (uAdminCommands, decoded once) and returns its answer as one (encoded once); a record that
// does not decode as its code's request is ignored, and so is a code without a handler: the
// session goes on either way.
//
// The server's private RSA key never leaves through this channel: settings documents sent to
// consoles carry it empty, and a document received with an empty private key keeps the stored
// key pair.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "uAdminCommands.h"
#include "uSettingsStore.h"

namespace tarvox {

class TMySocketManager;
class TAdmissionChecks;
class TMessageSession;
class TInetIdConfigSettings;
class TMyAddressBookManager;

class TAdminCommandTable {
 public:
  // Sends one record back to the console that asked.
  using TReply = std::function<void(std::uint32_t ACode, const std::string& AData)>;
  // Sends one record to every connected console.
  using TBroadcast = std::function<void(std::uint32_t ACode, const std::string& AData)>;

  // Every pointer may be null (the commands that need it then do nothing).
  // ANodeName: this server's name in its cluster; empty when it runs alone. ATlsFingerprint: the
  // administration port's key.
  TAdminCommandTable(TMySocketManager* ASocketManager, TAdmissionChecks* AAdmission,
                     std::shared_ptr<ISettingsStore> AStore = {}, std::string ANodeName = {},
                     TMyAddressBookManager* AAddressBooks = nullptr,
                     std::string ATlsFingerprint = {});

  TBroadcast Broadcast;  // default: BroadcastToConsoles

  // The TMySettingsProcessorEvent of every channel.
  void SettingsProcessorHandler(std::uint32_t ACode, std::string& AData, TMessageSession& ASession);
  // The same with the reply made explicit.
  void Process(std::uint32_t ACode, const std::string& AData, const TReply& AReply);
  // The codes that have a handler, in ascending order.
  std::vector<std::uint32_t> Codes() const;

  // The settings document as consoles receive it (private key left out).
  static std::string ConsoleSettingsDocument(TInetIdConfigSettings& AConfig);

 private:
  using THandler = std::function<void(const std::string& AData, const TReply& AReply)>;
  // Registers the handler of TCommand's code: AHandler takes the decoded request and returns the
  // answer (ignored when the command has none).
  template <class TCommand, class THandlerFunction>
  void On(THandlerFunction AHandler);

  admin::TChannelList ChannelList(bool AIdle);
  void CloseIdle(const admin::TChannelId& ARequest);
  void CloseActive(const admin::TChannelId& ARequest);
  void SetConfig(const admin::TDocument& ARequest);
  void SetAutoImport(const admin::TAutoImport& ARequest);
  void SendSettingsToEveryone(TInetIdConfigSettings& AConfig);

  TMySocketManager* FSocketManager;
  TAdmissionChecks* FAdmission;
  std::shared_ptr<ISettingsStore> FStore;
  const std::string FNodeName;
  const std::string FTlsFingerprint;
  TMyAddressBookManager* FAddressBooks;
  std::unordered_map<std::uint32_t, THandler> FHandlers;
};

}  // namespace tarvox
