#pragma once
// The console's side of the administration channel: one thread per connection, over the server's
// local socket (no password: the socket's permissions decide) or over the TCP administration port
// (with the password login). Received records are appended to ReceivedData, which the main window
// empties under Lock every 500 ms; the window sends through Send. The window learns of the
// session's start through ConnectSuccess and of its end through QThread::finished, both delivered
// on the window's thread.
#include <QThread>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tarvox {

class TMsgTransportThread;

// ErrorCode values besides the socket errors (2: no server socket, 5: access denied).
inline constexpr std::int64_t kClientNoError = 0;
inline constexpr std::int64_t kClientNotFound = 2;
inline constexpr std::int64_t kClientAccessDenied = 5;
inline constexpr std::int64_t kClientConsoleClosing = -1;  // the console is closing
inline constexpr std::int64_t kClientReconnect = -2;  // the user asked for another server

// The server's local administration socket in its run folder.
inline constexpr const char* kLocalSettingsSocketName = "QXS-Tarvox-Id-Local-Settings";
// The socket path to use: $TARVOX_RUN_DIR when set; else the system-wide service's
// /run/tarvox-id when its socket exists; else the run folder beside the console.
std::string LocalSettingsSocketPath();

// Timings of a session; tests shorten SettleMs.
struct TClientTimings {
  unsigned ConnectTimeoutMs = 10000;  // TCP connect
  unsigned ReadTimeoutMs = 15000;     // opening exchange and login answer
  unsigned SettleMs = 2000;           // after the opening, before ConnectSuccess
  unsigned ReceiveTurnMs = 200;       // receive loop: pause after taking what was there
};

class TMySettingsClientThread : public QThread {
  Q_OBJECT
 public:
  TMySettingsClientThread(bool AUseNamedPipe, bool AUseIPv6, std::string AHost, std::int32_t APort,
                          std::string APassword, TClientTimings ATimings = DefaultTimings());
  // Asks the session to end and waits for the thread.
  ~TMySettingsClientThread() override;

  // Queues a record when the session runs; dropped otherwise.
  void Send(std::uint32_t ACode, std::string_view AData = {});

  // ReceivedData holds entries of: code (4 bytes LE), payload length (8 bytes LE), payload.
  // Take and change it only under Lock.
  std::mutex& Lock() { return FLock; }
  std::string& ReceivedData() { return FReceivedData; }

  std::int64_t ErrorCode() const { return FErrorCode.load(); }
  void SetErrorCode(std::int64_t ACode) { FErrorCode.store(ACode); }
  bool UseNamedPipe() const { return FUseNamedPipe; }
  const std::string& Host() const { return FHost; }

  // The local socket to use instead of LocalSettingsSocketPath(); set before start().
  void SetLocalSocketPath(std::string APath) { FLocalSocketPath = std::move(APath); }

  // Ends the session within a receive turn (also while connecting or logging in).
  void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }

  // The timings new connections use (tests shorten them).
  static TClientTimings DefaultTimings();
  static void SetDefaultTimings(const TClientTimings& ATimings);

 signals:
  // The opening (and login) succeeded and records flow. Raised on the client thread.
  void ConnectSuccess();

 protected:
  void run() override;

 private:
  void RunPipeSession();
  void RunTcpSession();
  // Starts the transport on AFd, raises ConnectSuccess after the settle time, receives until the
  // session ends, then frees the transport.
  void RunTransport(int AFd, bool ATcp);
  void ReceiveLoop();
  // Sleeps up to AMs; false when terminated meanwhile.
  bool SleepUnlessTerminated(unsigned AMs);

  const bool FUseNamedPipe;
  const bool FUseIPv6;
  const std::string FHost;
  const std::int32_t FPort;
  const std::string FPassword;
  const TClientTimings FTimings;
  std::string FLocalSocketPath;

  std::mutex FLock;  // guards FReceivedData and FMsgTransport
  std::string FReceivedData;
  std::unique_ptr<TMsgTransportThread> FMsgTransport;
  std::atomic<std::int64_t> FErrorCode{kClientNoError};
  std::atomic<bool> FTerminated{false};
};

// Takes every whole entry from the front of ReceivedData-shaped bytes. False when the bytes hold
// no whole entry at the front.
bool TakeReceivedEntry(std::string_view& ABytes, std::uint32_t& ACode, std::string& APayload);

}  // namespace tarvox
