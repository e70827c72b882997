#pragma once
// The relay's socket manager: receives the kit's events for every relay connection, cuts each
// connection's hello out of the byte stream, decides its role and runs it (register hosts, answer
// data channels, hand viewers to a wait task, relay paired bytes, serve echo, address-book and
// message channels). Keeps the registries, raises the main module's events, owns the worker
// threads and writes the console's connection lists.
//
// Lock order: WorkLocker before IdleLocker; either list lock before a connection's lock; a
// connection's lock before its partner's, which is only ever tried. IdleIdListLocker,
// CurrentVersionDataLocker and the black-list lock are taken alone.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "uInternetIdDirectory.h"
#include "uIocpSocketClient.h"
#include "uIocpTcpServer.h"
#include "uMyXmlObject.h"
#include "uPerAddressLimit.h"
#include "uServerStatLog.h"
#include "uUniversalLog.h"
#include "uViewerScreening.h"

namespace tarvox {

class TServThread;
class TMyBalancerThread;
class TMyViewerCheckIdThread;
class TMyViewerResolveHostNameThread;
class TMyBoundedTaskPool;

// Relaying: a sender is paused when it has read this many bytes more than its partner wrote.
inline constexpr std::int64_t kRelayBackPressureBytes = 204800;
// A running wait task is refused beyond this many.
inline constexpr int kMaxWaitDataChannelThreads = 200;
// The console list holds at most this many connections.
inline constexpr std::size_t kMaxConsoleListEntries = 1000;
// Bytes a connection may hold unread before it is paired (more pauses its reading).
inline constexpr std::size_t kUnpairedBufferLimit = 1048576 + 8;
// Bytes a registered idle channel may hold unread (they are never interpreted).
inline constexpr std::size_t kIdleChannelBufferLimit = 65536;
// The largest frame of a viewer message channel, and the most one frame may inflate to.
inline constexpr std::int64_t kMaxViewerMessageFrame = 1048576;
inline constexpr std::size_t kMaxViewerMessageInflated = 1048576;
// Connections one source address may hold before their hello is parsed.
inline constexpr std::size_t kMaxUnidentifiedPerAddress = 64;
// Viewer requests of one source address that may wait for their hosts at once; one more is
// refused with this statistics comment.
inline constexpr std::size_t kMaxWaitingViewersPerAddress = 20;
inline constexpr const char* kTooManyWaitingViewersComment =
    "E: Too many viewers waiting from this address";

struct TMySocketManagerOptions {
  // Start the worker threads (maintenance, keep-alive, balancer, status queries, name
  // resolution). Tests that drive the timing rules cycle by cycle leave them off.
  bool StartThreads = true;
  // The program's folder (black list, "stat"); empty: TProgramPaths::Home().
  std::filesystem::path Home;
  // Run the statistics writer's own thread (tests flush it themselves).
  bool RunStatWriterThread = true;
  // Who holds which Internet-ID; empty: one kept by this manager alone.
  std::shared_ptr<IInternetIdDirectory> InternetIdDirectory{};
};

class TMySocketManager : public TMyXmlBase {
 public:
  using TClientEvent = std::function<void(const TMyIOCPClientPtr&)>;
  using TConnectRequestEvent =
      std::function<void(const TMyIOCPClientPtr& AClient, const std::string& APinHash,
                         const std::string& AInternetIdSecret, bool AIsViewer, bool& Allow)>;
  using TProcessAddressBookEvent =
      std::function<void(TMySocketManager& ASocketManager, const TMyIOCPClientPtr& AClient)>;

  explicit TMySocketManager(TSimpleIocpTcpServer* AIOCPServer,
                            TMySocketManagerOptions AOptions = {});
  ~TMySocketManager() override;

  // Points the kit at this manager: connection class TMyIOCPClient and the four events.
  void AttachToServer();

  // Events of the main module and the address-book service.
  TClientEvent OnClientConnect;
  TConnectRequestEvent OnConnectRequest;
  TClientEvent OnNewIdleClient;
  TProcessAddressBookEvent OnConnectAddressBook;
  TProcessAddressBookEvent OnProcessAddressBook;
  TProcessAddressBookEvent OnDisconnectAddressBook;

  // Starts the wait of an admitted viewer request channel (the pairing). Replaceable by tests;
  // by default a TMyWaitDataChannelThread task. Returns false when no wait could be started.
  std::function<bool(const TMyIOCPClientPtr&)> StartViewerWait;

  // The kit's events.
  void IocpClientConnectedHandler(const TMyIOCPClientPtr& AClient);
  void IocpClientDisconnectedHandler(const TMyIOCPClientPtr& AClient);
  void IocpClientRecvDataHandler(const TMyIOCPClientPtr& AClient, const char* ABuf, int ALen);
  void IocpClientSentDataHandler(const TMyIOCPClientPtr& AClient, int ALen);

  // Registries.
  void AddWorkClient(const TMyIOCPClientPtr& AClient);
  void DeleteWorkClient(const TMyIOCPClientPtr& AClient);
  bool IsWorkClientExists(const TMyIOCPClientPtr& AClient);
  TMyIOCPClientPtr GetWorkClientById(const std::string& AID);
  void AddIdleClient(const TMyIOCPClientPtr& AClient);
  bool DeleteIdleClient(const TMyIOCPClientPtr& AClient);
  TMyIOCPClientPtr GetIdleClientById(const std::string& AID);
  // The idle channel registered under AID (case ignored), from the last cycle's snapshot; empty
  // when none, or when the snapshot could not be locked within 5000 ms.
  TMyIOCPClientPtr GetIdleIdCached(const std::string& AID);

  std::recursive_mutex& WorkLocker() { return FWorkLocker; }
  std::recursive_mutex& IdleLocker() { return FIdleLocker; }
  std::recursive_mutex& IdleIdListLocker() { return FIdleIdListLocker; }
  std::recursive_mutex& ViewerListLocker() { return FViewerListLocker; }
  // Guarded by WorkLocker / IdleLocker / IdleIdListLocker.
  std::vector<TMyIOCPClientPtr>& WorkChannelList() { return FWorkChannelList; }
  std::vector<TMyIOCPClientPtr>& IdleChannelList() { return FIdleChannelList; }
  std::vector<TMyIdleIdEntry>& IdleIdList() { return FIdleIdList; }
  // Replaces the snapshot (sorted here).
  void ReplaceIdleIdList(std::vector<TMyIdleIdEntry> AList);
  // The Internet-IDs of the snapshot, in order (a copy).
  std::vector<std::string> IdleIdTexts();

  // Console lists: SerializeIdle selects the idle list (true) or the work list (false).
  std::atomic<bool> SerializeIdle{false};
  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;

  // Viewer message channel: code 10 goes to the status-query thread; other codes are ignored.
  // ASequence orders the messages of one channel (they are decoded in parallel): a request
  // older than one already taken is dropped. 0 means "the latest".
  void ViewerMsgTransportProcessor(TQvexMessage& AMsg, const TMyIOCPClientPtr& AClient,
                                   std::uint64_t ASequence = 0);
  // Sends one message on a viewer message channel (compressed stream-transport frame).
  static bool SendViewerMessage(TQvexMessage& AMsg, const TMyIOCPClientPtr& AClient);

  // Viewer records and screening.
  TMyViewer* GetOrAddViewer(const std::string& AAddress);  // under ViewerListLocker
  TMyViewer* GetViewerByAddress(const std::string& AAddress);
  std::vector<std::unique_ptr<TMyViewer>>& ViewerList() { return FViewerList; }
  bool IsAddressBlackListed(const std::string& AAddress);
  std::vector<std::string> BlackIPList();
  void SetBlackIPList(std::vector<std::string> AList);

  // Role steps, run for every data arrival by the connection's Kind (and once after pairing).
  void ProcessClientData(const TMyIOCPClientPtr& AClient);
  void ProcessIdleChannel(const TMyIOCPClientPtr& AClient);
  void ProcessHostDataChannel(const TMyIOCPClientPtr& AClient);
  void ProcessViewerChannel(const TMyIOCPClientPtr& AClient);
  void ProcessAddressBookChannel(const TMyIOCPClientPtr& AClient);
  void ProcessEchoChannel(const TMyIOCPClientPtr& AClient);
  void ProcessViewerMessageChannel(const TMyIOCPClientPtr& AClient);

  // Pairs a viewer request channel (Kind 1, State 20) with a host data channel (Kind 3, State
  // 20): both locks tried without waiting; false when either is taken, closed or not ready.
  // Then runs both steps once, so bytes buffered meanwhile leave.
  bool PairClients(const TMyIOCPClientPtr& AViewer, const TMyIOCPClientPtr& AHost);
  // The linking part of PairClients alone (State 30, partners, counters from zero).
  bool LinkPair(const TMyIOCPClientPtr& AViewer, const TMyIOCPClientPtr& AHost);

  // The server's own version record, serialised after construction.
  std::string CurrentVersionData();

  TSimpleIocpTcpServer* IOCPServer() const { return FIOCPServer; }
  TMyStatLog& StatLog() { return *FStatLog; }
  TMyDebugOutput& DebugOutput() { return FDebugOutput; }
  TServThread& ServThread() { return *FServThread; }
  TMyBalancerThread& BalancerThread() { return *FBalancerThread; }
  TMyViewerCheckIdThread& ViewerCheckIdThread() { return *FViewerCheckIdThread; }
  TMyViewerResolveHostNameThread& ViewerResolveHostNameThread() {
    return *FViewerResolveHostNameThread;
  }
  TMyBoundedTaskPool& MessagePool() { return *FMessagePool; }
  TMyBoundedTaskPool& WaitPool() { return *FWaitPool; }
  const std::filesystem::path& Home() const { return FHome; }
  IInternetIdDirectory& InternetIdDirectory() { return *FInternetIdDirectory; }
  TPerAddressLimit& UnidentifiedPerAddress() { return FUnidentifiedPerAddress; }
  TPerAddressLimit& WaitingViewersPerAddress() { return FWaitingViewersPerAddress; }

  // Stops every worker (for tests and a clean stop); the registries stay.
  void StopWorkers();
  bool Stopping() const { return FStopping.load(); }

 private:
  bool ProcessHello(const TMyIOCPClientPtr& AClient);
  void ClassifyHello(const TMyIOCPClientPtr& AClient, TQvexMessage& AMsg);
  bool BindHostChannel(const TMyIOCPClientPtr& AClient);
  enum class TRelayResult { Sent, NotReady, PartnerBusy, Closing };
  void RelayStep(const TMyIOCPClientPtr& AClient);
  bool RelayArrival(const TMyIOCPClientPtr& AClient, std::string_view ABytes);
  TRelayResult ForwardToPartner(const TMyIOCPClientPtr& AClient, std::string_view ABytes);
  void ScheduleRelayRetry(const TMyIOCPClientPtr& AClient);
  bool SendServerVersion(const TMyIOCPClientPtr& AClient, const std::string& AVersionData);
  void BoundInputBuffer(const TMyIOCPClientPtr& AClient);
  void LoadBlackList();
  bool DefaultViewerWait(const TMyIOCPClientPtr& AClient);

  TSimpleIocpTcpServer* FIOCPServer;
  std::atomic<bool> FStopping{false};
  const TMySocketManagerOptions FOptions;
  std::filesystem::path FHome;

  std::recursive_mutex FWorkLocker;
  std::recursive_mutex FIdleLocker;
  std::recursive_mutex FIdleIdListLocker;
  std::recursive_mutex FViewerListLocker;
  std::mutex FIpBlackListLocker;
  std::mutex FCurrentVersionDataLocker;

  std::vector<TMyIOCPClientPtr> FWorkChannelList;
  std::vector<TMyIOCPClientPtr> FIdleChannelList;
  std::vector<TMyIdleIdEntry> FIdleIdList;
  std::vector<std::string> FBlackIPList;
  std::vector<std::unique_ptr<TMyViewer>> FViewerList;
  std::string FCurrentVersionData;
  std::shared_ptr<IInternetIdDirectory> FInternetIdDirectory;
  TPerAddressLimit FUnidentifiedPerAddress{kMaxUnidentifiedPerAddress};
  TPerAddressLimit FWaitingViewersPerAddress{kMaxWaitingViewersPerAddress};

  TMyDebugOutput FDebugOutput;
  std::unique_ptr<TMyStatLog> FStatLog;
  std::unique_ptr<TMyBoundedTaskPool> FMessagePool;
  std::unique_ptr<TMyBoundedTaskPool> FWaitPool;
  std::unique_ptr<TServThread> FServThread;
  std::unique_ptr<TMyBalancerThread> FBalancerThread;
  std::unique_ptr<TMyViewerCheckIdThread> FViewerCheckIdThread;
  std::unique_ptr<TMyViewerResolveHostNameThread> FViewerResolveHostNameThread;
};

// Tries to take ALock a few times, yielding between tries, and never waits longer. Locks are
// mostly held for microseconds (a partner's thread forwarding), so this spares most sleeps; it
// never waits for good, so two threads that try each other's locks cannot deadlock.
bool TryLockYielding(std::recursive_mutex& ALock);
// TryLockYielding, then tries every ASleepMs ms for at most ATimeoutMs of real time.
bool TryLockFor(std::recursive_mutex& ALock, unsigned ATimeoutMs, unsigned ASleepMs = 1);

}  // namespace tarvox
