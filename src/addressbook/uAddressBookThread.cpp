#include "uAddressBookThread.h"

#include <chrono>
#include <thread>

#include "MessageTransport.h"
#include "uAddressBookManager.h"
#include "uBoundedTaskPool.h"
#include "uByteOrder.h"
#include "uHashAndBase64.h"
#include "uTickSource.h"
#include "uUniversalLog.h"

namespace tarvox {

TMyAddressBookThread::TMyAddressBookThread(TMyAddressBookManager* AAddressBookManager,
                                           TMyBoundedTaskPool* APool, TMyIOCPClientPtr AClient)
    : FAddressBookManager(AAddressBookManager),
      FPool(APool),
      FClient(std::move(AClient)),
      FHelloTick(TTickSource::Now()) {}

// Queued requests hold a shared_ptr to the client, so the key is destroyed only after the last of
// them has let go.
TMyAddressBookThread::~TMyAddressBookThread() { TMyEnc::DestroyKey(FSessionKey.load()); }

// Returns a copy, so a caller can go on using the connection while RunCycle releases FClient;
// empty after that release.
TMyIOCPClientPtr TMyAddressBookThread::Client() const {
  std::lock_guard lock(FClientLock);
  return FClient;
}

std::size_t TMyAddressBookThread::PendingInputLimit() const {
  return UserSid().empty() ? kMaxPendingInputBeforeLogin : kMaxPendingInput;
}

// A client that sends more than it may hold is ended here, on the receiving thread, so the bytes
// never pile up between two cycles; what arrives after that is dropped.
void TMyAddressBookThread::ReceiveData(std::string_view AData) {
  if (Terminated()) return;
  const std::size_t limit = PendingInputLimit();
  std::lock_guard lock(FInputLocker);
  // FHeldInput counts bytes ProcessInput took over but could not cut yet. Before the login, with
  // 200000 held and 50000 buffered, 12144 more bytes still fit into 262144; one more ends the
  // client.
  if (FInputBuffer.size() + FHeldInput.load() + AData.size() > limit) {
    DebugOutput("TMyAddressBookThread: input beyond its bound, client ended");
    FInputBuffer.clear();
    Terminate();
    return;
  }
  FInputBuffer.append(AData);
}

void TMyAddressBookThread::PostponeLogin(TQvexMessage& AMsg, std::uint64_t ADueTick) {
  // The message is copied because it must outlive the caller's AMsg until its tick comes.
  auto message = std::make_shared<TQvexMessage>();
  message->Assign(AMsg);
  std::lock_guard lock(FLoginLocker);
  FPostponedLogin = std::move(message);
  FLoginDue = ADueTick;
}

void TMyAddressBookThread::SubmitDueLogin(std::uint64_t ANow) {
  std::shared_ptr<TQvexMessage> login;
  {
    std::lock_guard lock(FLoginLocker);
    if (!FPostponedLogin || ANow < FLoginDue) return;
    // Moving the pointer out leaves FPostponedLogin empty, so a login is submitted once.
    login = std::move(FPostponedLogin);
  }
  if (TakingRequests()) SubmitRequest(std::move(login));
}

void TMyAddressBookThread::WriteMessage(TQvexMessage& AMsg) {
  if (Terminated()) return;
  std::string record;
  transport::WriteMessage(AMsg.Code, AMsg.Serialize(), record);
  std::string payload = TMyHashUtils::Compress(record);
  // The key is read once, so the test and the encryption use the same one. If encryption fails the
  // message is dropped, never sent in the clear.
  TSessionKey key = SessionKey();
  if (key != 0 && !TMyEnc::EncryptData(key, payload)) return;
  // The header is the payload length in 8 big-endian bytes, not counting itself: 300 ends in 01
  // 2C.
  std::string frame(8, '\0');
  auto length = static_cast<std::uint64_t>(payload.size());
  for (int i = 7; i >= 0; --i, length >>= 8)
    frame[static_cast<std::size_t>(i)] = static_cast<char>(length & 0xFF);
  // Header and payload go in under one lock, or frames of requests running in parallel could mix.
  std::lock_guard lock(FOutputLocker);
  FOutputBuffer += frame;
  FOutputBuffer += payload;
}

void TMyAddressBookThread::DisconnectAfter(std::int64_t AMilliseconds) {
  if (AMilliseconds <= 0) {
    FDisconnectAfter = 0;
    return;
  }
  std::int64_t deadline = static_cast<std::int64_t>(TTickSource::Now()) + AMilliseconds;
  // 0 means no deadline, so the exchange succeeds only when none is set. After a call with 5000 at
  // tick 100000, a call with 1000 at 101000 leaves 105000 in force.
  std::int64_t expected = 0;
  FDisconnectAfter.compare_exchange_strong(expected, deadline);
}

bool TMyAddressBookThread::RunCycle(std::uint64_t ANow) {
  std::lock_guard cycle(FCycleLock);
  if (FFinished) return false;
  if (!FStarted) {
    FStarted = true;
    FLastKeepAlive = ANow;
  }
  if (!FEnding) {
    try {
      std::int64_t deadline = FDisconnectAfter.load();
      if (deadline != 0 && static_cast<std::int64_t>(ANow) >= deadline) Terminate();
      if (ANow < FHelloTick) FHelloTick = ANow;  // the clock was replaced
      if (!FKeyedOnce && ANow - FHelloTick >= kKeyExchangeTimeoutMs) Terminate();
      bool open = !Terminated();
      // The connection's own thread hands every byte over as it arrives (ReceiveData).
      if (open && Client()->IsClosed()) open = false;
      if (open) ProcessInput();
      if (open && !Terminated()) SubmitDueLogin(ANow);
      if (open && !Terminated()) open = ProcessOutput(ANow);
      if (!open || Terminated()) EndLoop();
    } catch (const std::exception& e) {
      FAddressBookManager->ReportException(e, "TMyAddressBookThread.Execute");
      EndLoop();
    }
  }
  if (FEnding && FThreadCount.load() == 0) {
    FFinished = true;
    if (OnCloseThread) OnCloseThread(this);
    std::lock_guard lock(FClientLock);
    FClient.reset();
    return false;
  }
  return !FFinished;
}

// Before the login every frame inflates to at most kMaxInflatedBeforeLogin, and a cycle inflates
// no more than that in all for the client: a peer without a login costs little work per cycle
// on the scheduler that serves every client.
void TMyAddressBookThread::ProcessInput() {
  {
    std::lock_guard lock(FInputLocker);
    FReceived += FInputBuffer;
    FInputBuffer.clear();
  }
  if (!TakingRequests()) FReceived.clear();
  const bool loggedIn = !UserSid().empty();
  const std::size_t maxHeld = loggedIn ? kMaxPendingInput : kMaxPendingInputBeforeLogin;
  const std::size_t maxInflated = loggedIn ? kMaxInflatedSize : kMaxInflatedBeforeLogin;
  if (FReceived.size() > maxHeld) throw std::length_error("address-book input too large");
  std::size_t inflated = 0;
  while (loggedIn || inflated < kMaxInflatedBeforeLogin) {
    if (FReceived.size() >= 8) {
      const auto length = LoadBigEndian<std::uint64_t>(FReceived);
      if (length > static_cast<std::uint64_t>(kMaxTcpFrameLength) || length + 8 > maxHeld) {
        throw std::length_error("address-book frame too long");
      }
    }
    std::string data;
    bool keepAlive = false;
    if (!transport::ExtractSizeAndData(FReceived, data, keepAlive, SessionKey(), maxInflated)) {
      break;
    }
    inflated += data.size();
    if (Terminated() || !TakingRequests()) break;
    std::string_view rest(data);
    std::uint32_t code = 0;
    std::string record;
    while (transport::ReadMessage(code, record, rest)) {
      if (!record.empty()) ProcessMsgThreaded(code, record);
    }
  }
  FHeldInput = FReceived.size();
}

// Requests the client may not make yet are dropped here, before they cost a pool slot: before
// the key exchange only 10, 20, 30 and 40 count; 140 and 150 need the key, the others the login.
void TMyAddressBookThread::ProcessMsgThreaded(std::uint32_t ACode, const std::string& AData) {
  (void)ACode;
  auto message = std::make_shared<TQvexMessage>();
  // A record that fails conversion is skipped and the loop goes on with the next; other standard
  // exceptions reach RunCycle and end the client.
  try {
    message->UnSerialize(AData);
  } catch (const EConvertError&) {
    return;
  }
  std::uint32_t code = message->Code;
  bool setup = code == ABPublicKey || code == ABSessionKey || code == ABLogin || code == ABLogout;
  bool keyed = code == ABUserNotice || code == ABRemoteRights;
  if (!setup && !AccessGranted()) return;
  if (!setup && !keyed && UserSid().empty()) return;
  SubmitRequest(std::move(message));
}

// A request runs on the shared pool unless the client already has kMaxRequestsPerClient pending;
// once the client stopped taking requests (a failed login), queued ones are dropped unrun.
void TMyAddressBookThread::SubmitRequest(std::shared_ptr<TQvexMessage> AMessage) {
  auto message = std::move(AMessage);
  // Counting before testing keeps two threads from both taking the last place. With 15 pending the
  // request becomes the 16th; with 16 the count is taken back.
  if (FThreadCount.fetch_add(1) >= kMaxRequestsPerClient) {
    --FThreadCount;
    DebugOutput("TMyAddressBookThread: request dropped, too many pending");
    return;
  }
  auto self = shared_from_this();
  bool queued = FPool->Submit(
      [self, message] {
        try {
          if (self->TakingRequests()) self->FAddressBookManager->Processor(self.get(), *message);
        } catch (const std::exception& e) {
          self->FAddressBookManager->ReportException(e, "TMyAddressBookThread.ProcessMsgThreaded");
        }
        // Every count taken must be given back, whether the request ran, was discarded or was
        // refused. A lost one would keep RunCycle from ever finishing the client.
        --self->FThreadCount;
      },
      [self] { --self->FThreadCount; });
  if (!queued) --FThreadCount;
}

bool TMyAddressBookThread::ProcessOutput(std::uint64_t ANow) {
  {
    std::lock_guard lock(FOutputLocker);
    if (ANow < FLastKeepAlive) FLastKeepAlive = ANow;  // the clock was replaced
    if (ANow - FLastKeepAlive > kKeepAliveMs) {
      FLastKeepAlive = ANow;
      FOutputBuffer.append(8, '\0');
    }
    FToSend += FOutputBuffer;
    FOutputBuffer.clear();
  }
  if (FToSend.empty()) return true;
  // One write of the kit's, which any thread may make.
  TMyIOCPClientPtr client = Client();
  if (client->IsClosed() || client->Send(FToSend) < 0) return false;
  FToSend.clear();
  return true;
}

void TMyAddressBookThread::EndLoop() {
  if (FEnding) return;
  FEnding = true;
  FActive = false;
  FTerminated = true;
  // The close is posted to the connection's own I/O thread: no lock of the connection is needed
  // (or waited for) here.
  if (TMyIOCPClientPtr client = Client()) client->Disconnect();
  FReceived.clear();
  FToSend.clear();
}

}  // namespace tarvox
