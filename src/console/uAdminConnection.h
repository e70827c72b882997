#pragma once
// The windows' side of the console's administration session: one TAdminClient, whose records are
// decoded once, on the client's thread, into the typed answers of uAdminCommands and delivered to
// the windows as queued Qt signals. Each window connects to the signals of what it shows; a
// window that has closed is disconnected by Qt, so a late answer meets no one.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "InternetIdConnection.h"
#include "uClient.h"

namespace tarvox {

using TChannelListPtr = std::shared_ptr<TMyIOCPClientInfoList>;

class TAdminConnection : public QObject {
  Q_OBJECT
 public:
  TAdminConnection(TAdminEndpoint ATarget, QObject* AParent = nullptr);
  // Ends the session and waits for the client's thread.
  ~TAdminConnection() override;

  void Start() { FClient.Start(); }
  // Queues a record when the session runs; dropped otherwise.
  void Send(std::uint32_t ACode, std::string_view AData = {}) { FClient.Send(ACode, AData); }
  // Ends the session; Ended follows.
  void Terminate() { FClient.Close(); }

  std::int64_t ErrorCode() const { return FClient.ErrorCode(); }
  void SetErrorCode(std::int64_t ACode) { FClient.SetErrorCode(ACode); }
  bool UseNamedPipe() const { return FClient.Target().UseUnixSocket; }
  const std::string& Host() const { return FClient.Target().Host; }
  std::int32_t Port() const { return FClient.Target().Port; }
  // The check of the server's key over TCP (TAdminClient::ServerKeyCheck); set before Start.
  void SetServerKeyCheck(std::function<std::int64_t(const std::string&)> ACheck) {
    FClient.ServerKeyCheck = std::move(ACheck);
  }
  bool Closing() const { return FClient.Closing(); }
  std::string ServerFingerprint() const { return FClient.ServerFingerprint(); }

  // Decodes one record into the signal of its code (on the client's thread); codes the console
  // does not know are dropped.
  void Deliver(std::uint32_t ACode, const std::string& APayload);

 signals:
  // The opening (and login) succeeded and records flow.
  void ConnectSuccess();
  // The session has ended (or never came about); ErrorCode says why.
  void Ended();
  // Codes 1 and 2: a channel list that read.
  void IdleListArrived(tarvox::TChannelListPtr AList);
  void ActiveListArrived(tarvox::TChannelListPtr AList);
  // Code 4: the server's settings document (an XML document).
  void ServerSettingsArrived(QByteArray ADocument);
  // Code 20: the node name as the server sent it.
  void NodeNameArrived(QString AName);
  // Code 10: the address-book context as it came (the window judges it).
  void AddressBooksArrived(QByteArray ADocument);
  // Code 12: the address books changed on the server.
  void AddressBooksChanged();

 private:
  TAdminClient FClient;
};

}  // namespace tarvox

Q_DECLARE_METATYPE(tarvox::TChannelListPtr)
