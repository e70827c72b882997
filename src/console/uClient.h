#pragma once
// The console's administration session. TAdminClient is the connection: one asynchronous session,
// over the server's local Unix socket (no password: the socket's permissions decide) or over the
// TCP administration port (with the password login, inside TLS once the server's key is trusted;
// the session then runs over the TLS stream on the same context). The
// connection's steps and then the records run on a Boost.Asio io_context of the client's own; a
// record is handed on the moment it is whole, and nothing waits for a fixed time. The owner hears
// of the start, of every record and of the end through callbacks, on the client's thread (the
// command line waits on them). TAdminConnection is the same session as the windows hear it: each
// record is decoded once, on the client's thread, into the typed answers of uAdminCommands, handed
// to the connection's own (window) thread through its TThreadInbox and signalled there. Each window
// connects to the signals of what it shows; a window that has closed is disconnected by Qt, so a
// late answer meets no one.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "uAdminCommands.h"
#include "uThreadInbox.h"

namespace tarvox {

class TMessageSession;

// ErrorCode values besides the socket errors (2: no server socket, 5: access denied).
inline constexpr std::int64_t kClientNoError = 0;
inline constexpr std::int64_t kClientNotFound = 2;
inline constexpr std::int64_t kClientAccessDenied = 5;
inline constexpr std::int64_t kClientConsoleClosing = -1;  // the console is closing
inline constexpr std::int64_t kClientReconnect = -2;       // the user asked for another server
// The administration port's TLS: no TLS session came about; the server's key differs from the
// one remembered for it (or given); the user did not trust an unknown key.
inline constexpr std::int64_t kClientTlsFailed = -10;
inline constexpr std::int64_t kClientKeyChanged = -11;
inline constexpr std::int64_t kClientKeyNotTrusted = -12;

// The server's local administration socket in its run folder.
inline constexpr const char* kLocalSettingsSocketName = "QXS-Tarvox-Id-Local-Settings";
// The socket path to use: $TARVOX_RUN_DIR when set; else the system-wide service's
// /run/tarvox-id when its socket exists; else the run folder beside the console.
std::string LocalSettingsSocketPath();

// Time bounds of the connection's steps.
struct TClientTimings {
  unsigned ConnectTimeoutMs = 10000;  // TCP connect
  unsigned ReadTimeoutMs = 15000;     // opening exchange and login answer
};

// Where a client connects to (and with which password over TCP).
struct TAdminEndpoint {
  bool UseUnixSocket = true;
  bool UseIPv6 = false;
  std::string Host;
  std::int32_t Port = 0;  // its low 16 bits are used
  std::string Password;
  std::string SocketPath;  // empty: LocalSettingsSocketPath()
};

class TAdminClient {
 public:
  explicit TAdminClient(TAdminEndpoint ATarget, TClientTimings ATimings = {});
  // Ends the session and waits for the client's thread.
  ~TAdminClient();
  TAdminClient(const TAdminClient&) = delete;
  TAdminClient& operator=(const TAdminClient&) = delete;

  // Set before Start; called on the client's thread. OnEnded comes once, also when the
  // connection never came about.
  std::function<void()> OnConnected;
  std::function<void(std::uint32_t ACode, std::string& AData)> OnRecord;
  std::function<void(std::int64_t AErrorCode)> OnEnded;
  // Over TCP: asked with the server's key fingerprint before the password is sent; 0 to go on,
  // else the error code to end with. Without one no key is trusted. It may wait (for a person's
  // answer), looking at Closing().
  std::function<std::int64_t(const std::string& AFingerprint)> ServerKeyCheck;

  void Start();
  // Queues a record once the session runs; dropped otherwise.
  void Send(std::uint32_t ACode, std::string_view AData = {});
  // Ends the session (also while connecting or logging in).
  void Close();
  // Close, and waits for the client's thread; no callback comes after it returns.
  void Stop();

  // Close was asked for.
  bool Closing() const { return FClosing.load(); }
  // The fingerprint the server showed in the TLS handshake; empty before it.
  std::string ServerFingerprint() const {
    std::lock_guard lock(FFingerprintLock);
    return FServerFingerprint;
  }

  std::int64_t ErrorCode() const { return FErrorCode.load(); }
  void SetErrorCode(std::int64_t ACode) { FErrorCode.store(ACode); }
  const TAdminEndpoint& Target() const { return FTarget; }

  // The timings new connections use (tests shorten them).
  static TClientTimings DefaultTimings();
  static void SetDefaultTimings(const TClientTimings& ATimings);

 private:
  struct TSteps;
  void Ended(std::int64_t AErrorCode);

  const TAdminEndpoint FTarget;
  const TClientTimings FTimings;
  boost::asio::io_context FContext{1};
  boost::asio::ssl::context FTlsContext;
  std::atomic<bool> FClosing{false};
  mutable std::mutex FFingerprintLock;
  std::string FServerFingerprint;
  std::weak_ptr<TSteps> FSteps;               // while connecting
  std::shared_ptr<TMessageSession> FSession;  // only touched on the client's thread
  bool FClosed = false;                       // only touched on the client's thread
  bool FEnded = false;                        // only touched on the client's thread
  std::atomic<std::int64_t> FErrorCode{kClientNoError};
  std::thread FThread;
};

using TChannelListPtr = std::shared_ptr<TMyIOCPClientInfoList>;

// The session as the windows hear it: one TAdminClient whose records arrive as signals.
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
  // From the client's thread (the key check): ATask runs on this object's thread, after what was
  // delivered before it; dropped when the connection is gone first.
  void RunOnOwnerThread(std::function<void()> ATask) { FInbox.Post(std::move(ATask)); }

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
  TThreadInbox FInbox;  // on this object's thread
  TAdminClient FClient;
};

}  // namespace tarvox

Q_DECLARE_METATYPE(tarvox::TChannelListPtr)
