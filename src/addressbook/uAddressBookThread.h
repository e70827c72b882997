#pragma once
// One address-book client: the bytes its relay connection received, the frames it cuts from
// them, the requests it hands to the shared pool, and the frames (answers, change notices,
// keep-alives) that go back. It is not an operating-system thread: the manager's scheduler runs
// RunCycle about every 100 ms for every client, and requests run on the shared TMyBoundedTaskPool.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ZelmEncryption.h"
#include "uIocpSocketClient.h"
#include "uLockedValue.h"
#include "uQXSProtocol.h"

namespace tarvox {

class TMyAddressBookManager;
class TMyBoundedTaskPool;

class TMyAddressBookThread : public TMyAddressBookWorker,
                             public std::enable_shared_from_this<TMyAddressBookThread> {
 public:
  // Requests of one client queued or running at once; more are dropped unanswered.
  static constexpr std::int32_t kMaxRequestsPerClient = 16;
  // Bytes received and not yet cut into frames; beyond this the client is ended.
  static constexpr std::size_t kMaxPendingInput = 128u * 1024u * 1024u;
  // Before the login (also for a host that stays keyed without one) far less is held: what such
  // a client sends (key exchange, login, requests 140 and 150) is small.
  static constexpr std::size_t kMaxPendingInputBeforeLogin = 256u * 1024u;
  // What one frame may inflate to before the login, and what a cycle inflates in all for such a
  // client (the frames behind wait for the next cycle).
  static constexpr std::size_t kMaxInflatedBeforeLogin = 1024u * 1024u;
  // A client that has not finished a key exchange this long after its hello is ended.
  static constexpr std::uint64_t kKeyExchangeTimeoutMs = 30000;
  // Session-key requests served per connection; the next one ends the client.
  static constexpr int kMaxSessionKeyRequests = 2;
  // A keep-alive frame leaves when more than this has passed since the last one.
  static constexpr std::uint64_t kKeepAliveMs = 4000;

  TMyAddressBookThread(TMyAddressBookManager* AAddressBookManager, TMyBoundedTaskPool* APool,
                       TMyIOCPClientPtr AClient);
  ~TMyAddressBookThread() override;
  TMyAddressBookThread(const TMyAddressBookThread&) = delete;
  TMyAddressBookThread& operator=(const TMyAddressBookThread&) = delete;

  // Appends received bytes; ignored once terminated.
  void ReceiveData(std::string_view AData);
  // Serialises AMsg as one record of its code, compresses it, enciphers it with the session key
  // when there is one and queues the frame. Safe from any thread; ignored once terminated.
  void WriteMessage(TQvexMessage& AMsg);
  // Sets the moment the client is disconnected: an existing deadline stays unless AMilliseconds
  // is 0 or less, which clears it.
  void DisconnectAfter(std::int64_t AMilliseconds);

  // Counts a session-key request; false once more than kMaxSessionKeyRequests were asked for.
  bool CountSessionKeyRequest() { return ++FSessionKeyRequests <= kMaxSessionKeyRequests; }
  // Keeps a login that must wait for its turn; the cycle hands it to the pool again at ADueTick.
  // A newer postponed login replaces an older one.
  void PostponeLogin(TQvexMessage& AMsg, std::uint64_t ADueTick);
  // After a failed login: nothing more of this client is processed, neither the requests already
  // queued nor what it sends later, until it is closed.
  void StopTakingRequests() { FTakingRequests = false; }
  bool TakingRequests() const { return FTakingRequests.load(); }

  // One pass of the client loop at the given tick. Returns false once the client has ended.
  bool RunCycle(std::uint64_t ANow);
  // Asks the client to end; the next cycle closes the connection. Never blocks.
  void Terminate() override { FTerminated = true; }
  bool Terminated() const { return FTerminated.load(); }
  // True once the loop has ended, the connection is closed and no request of it still runs.
  bool Finished() const { return FFinished.load(); }
  bool Active() const { return FActive.load(); }

  TMyIOCPClientPtr Client() const;
  TZelmVersion Version;

  // Read by the request threads while the session sets them.
  std::string UserSid() const { return FUserSid.Get(); }
  void SetUserSid(const std::string& AValue) { FUserSid.Set(AValue); }
  std::string IP() const { return FIP.Get(); }
  void SetIP(const std::string& AValue) { FIP.Set(AValue); }
  std::string InternetIdSecret() const { return FInternetIdSecret.Get(); }
  void SetInternetIdSecret(const std::string& AValue) { FInternetIdSecret.Set(AValue); }

  TSessionKey SessionKey() const { return FSessionKey.load(); }
  void SetSessionKey(TSessionKey AValue) { FSessionKey = AValue; }
  bool Encrypted() const { return SessionKey() != 0; }
  bool AccessGranted() const { return FAccessGranted.load(); }
  void SetAccessGranted(bool AValue) {
    FAccessGranted = AValue;
    if (AValue) FKeyedOnce = true;
  }
  std::int32_t ThreadCount() const { return FThreadCount.load(); }
  std::int64_t DisconnectDeadline() const { return FDisconnectAfter.load(); }

  // Called once when the loop has ended (the manager removes the client from its list).
  std::function<void(TMyAddressBookThread*)> OnCloseThread;

 private:
  void ProcessInput();
  void ProcessMsgThreaded(std::uint32_t ACode, const std::string& AData);
  void SubmitRequest(std::shared_ptr<TQvexMessage> AMessage);
  void SubmitDueLogin(std::uint64_t ANow);
  std::size_t PendingInputLimit() const;
  bool ProcessOutput(std::uint64_t ANow);
  void EndLoop();

  TMyAddressBookManager* const FAddressBookManager;
  TMyBoundedTaskPool* const FPool;
  TMyIOCPClientPtr FClient;  // released when the loop ends
  mutable std::mutex FClientLock;

  TLockedValue<std::string> FUserSid;
  TLockedValue<std::string> FIP;
  TLockedValue<std::string> FInternetIdSecret;

  std::mutex FInputLocker;
  std::string FInputBuffer;
  std::atomic<std::size_t> FHeldInput{0};  // FReceived's size, for ReceiveData's bound

  std::mutex FLoginLocker;  // FPostponedLogin, FLoginDue
  std::shared_ptr<TQvexMessage> FPostponedLogin;
  std::uint64_t FLoginDue = 0;
  std::mutex FOutputLocker;
  std::string FOutputBuffer;

  // Touched by the cycle only (the scheduler runs one cycle of a client at a time).
  std::mutex FCycleLock;
  std::string FReceived;
  std::string FToSend;
  std::uint64_t FLastKeepAlive = 0;
  bool FStarted = false;
  std::uint64_t FHelloTick;  // when the client was created, just after its hello
  bool FEnding = false;

  std::atomic<TSessionKey> FSessionKey{0};
  std::atomic<bool> FAccessGranted{false};
  std::atomic<bool> FKeyedOnce{false};  // a key exchange has completed on this connection
  std::atomic<int> FSessionKeyRequests{0};
  std::atomic<bool> FTakingRequests{true};
  std::atomic<std::int64_t> FDisconnectAfter{0};
  std::atomic<std::int32_t> FThreadCount{0};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FActive{true};
  std::atomic<bool> FFinished{false};
};

using TMyAddressBookThreadPtr = std::shared_ptr<TMyAddressBookThread>;

}  // namespace tarvox
