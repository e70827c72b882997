#pragma once
// The relay's socket manager: receives the kit's events for every relay connection, cuts each
// connection's hello out of the byte stream, decides its role and runs it (register hosts, answer
// data channels, hand viewers to a wait task, relay paired bytes, serve echo, address-book and
// message channels). Keeps the registries, raises the main module's events, owns the worker
// threads and writes the console's connection lists.
//
// Threads: every event of a connection runs on the I/O thread that owns it (uIocpSocketClient.h);
// the workers (maintenance, keep-alives, status queries) and the console act on a connection by
// posting to it or through its thread-safe surface. The registry's, the viewer records' and the
// current version's locks are leaves, each held for a few instructions.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "uChannelRegistry.h"
#include "uChannelRoles.h"
#include "uConnectionRate.h"
#include "uDataChannelArrivals.h"
#include "uInternetIdDirectory.h"
#include "uIocpSocketClient.h"
#include "uIocpTcpServer.h"
#include "uNodeLinkOpener.h"
#include "uPerAddressLimit.h"
#include "uProxyHeaderPolicy.h"
#include "uRateLimiter.h"
#include "uServerStatLog.h"
#include "uThrottledNotice.h"
#include "uUniversalLog.h"
#include "uViewerRecords.h"
#include "uViewerScreening.h"

namespace tarvox {

class TServThread;
class TMyViewerCheckIdThread;
class TMyViewerResolveHostNameThread;
class TMyBoundedTaskPool;
class TRelayPath;
class TWaitStepGate;

// A running wait task is refused beyond this many.
inline constexpr int kMaxWaitDataChannelThreads = 200;
// The console list holds at most this many connections.
inline constexpr std::size_t kMaxConsoleListEntries = 1000;
// Bytes a registered idle channel may send in a row (they are never interpreted); beyond them it
// is not read for kIdleFloodPauseMs. Its keep-alives take years to reach that.
inline constexpr std::size_t kIdleChannelBufferLimit = 65536;
inline constexpr unsigned kIdleFloodPauseMs = 1000;
// The input capacity a connection keeps once its data is handled (a hello's worth).
inline constexpr std::size_t kHandledInputCapacity = 4096;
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
// Relay connections of every role one source address may hold (max_connections_per_address).
inline constexpr std::size_t kDefaultConnectionsPerAddress = 1000;
// New relay connections a second one source address may open (connection_rate_per_address), with
// bursts of ten seconds' worth: a host opens two (idle and data channel), a viewer two or three.
inline constexpr std::uint64_t kDefaultConnectionRate = 100;
// A connection accepted from the descriptors' reserve has this long to say it is a host's data
// channel (a host sends its hello as it connects; unproven connections must not keep the reserve
// from the hosts queued behind them).
inline constexpr unsigned kReserveHelloMs = 500;
// A connection beyond its address's unfinished hellos that may still be another node's link (all
// of a node's links come from its address) has this long for its first bytes to be a header that
// a policy believes (a link sends its header as it connects).
inline constexpr unsigned kLinkHeaderMs = 500;

struct TMySocketManagerOptions {
  // Start the worker threads (maintenance, keep-alive, status queries, name
  // resolution). Tests that drive the timing rules cycle by cycle leave them off.
  bool StartThreads = true;
  // The program's folder (black list, "stat"); empty: TProgramPaths::Home().
  std::filesystem::path Home;
  // Run the statistics writer's own thread (tests flush it themselves).
  bool RunStatWriterThread = true;
  // Paired connections move their bytes socket to socket inside the kernel where they can
  // (false: always through user space, as a copy).
  bool Splice = true;
  // Who holds which Internet-ID; empty: one kept by this manager alone.
  std::shared_ptr<IInternetIdDirectory> InternetIdDirectory{};
  // The Internet-IDs online on the other servers of a cluster, which status queries answer as
  // online beside this relay's own; empty: none.
  std::function<std::vector<std::string>()> OtherNodesOnlineIds{};
  // Carries viewers whose hosts other servers hold (a cluster); empty: every viewer is served here.
  std::shared_ptr<INodeLinkOpener> NodeLinks{};
};

class TMySocketManager {
 public:
  using TClientEvent = std::function<void(const TMyIOCPClientPtr&)>;
  using TConnectRequestEvent =
      std::function<void(const TMyIOCPClientPtr& AClient, const std::string& APinHash,
                         const std::string& AInternetIdSecret, bool AIsViewer, bool& Allow)>;
  using TProcessAddressBookEvent =
      std::function<void(TMySocketManager& ASocketManager, const TMyIOCPClientPtr& AClient)>;

  explicit TMySocketManager(TSimpleIocpTcpServer* AIOCPServer,
                            TMySocketManagerOptions AOptions = {});
  ~TMySocketManager();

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
  // by default a TMyWaitDataChannelThread. Returns false when no wait could be started.
  std::function<bool(const TMyIOCPClientPtr&)> StartViewerWait;

  // The kit's events.
  void IocpClientConnectedHandler(const TMyIOCPClientPtr& AClient);
  void IocpClientDisconnectedHandler(const TMyIOCPClientPtr& AClient);
  void IocpClientRecvDataHandler(const TMyIOCPClientPtr& AClient, const char* ABuf, int ALen);

  // The work and idle lists and the online snapshot (see uChannelRegistry.h).
  IChannelRegistry& Channels() { return *FChannels; }
  // What status queries answer as online: this relay's online snapshot, then the IDs of the
  // cluster's other nodes.
  std::vector<std::string> OnlineIdsForStatusQueries();

  // The console's list of AList's viewer request, host idle and host data channels (at most
  // kMaxConsoleListEntries), serialised as a TMyIOCPClientInfoList.
  std::string ConsoleList(TChannelList AList);

  // Viewer message channel: code 10 goes to the status-query thread; other codes are ignored.
  // ASequence orders the messages of one channel (they are decoded in parallel): a request
  // older than one already taken is dropped. 0 means "the latest".
  void ViewerMsgTransportProcessor(TQvexMessage& AMsg, const TMyIOCPClientPtr& AClient,
                                   std::uint64_t ASequence = 0);
  // Sends one message on a viewer message channel (compressed stream-transport frame).
  static bool SendViewerMessage(TQvexMessage& AMsg, const TMyIOCPClientPtr& AClient);

  // Viewer records and the address black list.
  TMyViewerRecords& Viewers() { return FViewers; }

  // The hello, then the role's step (TChannelRoleState::Step), run for every data arrival.
  void ProcessClientData(const TMyIOCPClientPtr& AClient);
  void ProcessIdleChannel(const TMyIOCPClientPtr& AClient);
  void ProcessHostDataChannel(const TMyIOCPClientPtr& AClient);
  void ProcessViewerChannel(const TMyIOCPClientPtr& AClient);
  void ProcessAddressBookChannel(const TMyIOCPClientPtr& AClient);
  void ProcessEchoChannel(const TMyIOCPClientPtr& AClient);
  void ProcessViewerMessageChannel(const TMyIOCPClientPtr& AClient);

  // Pairing a registered viewer request channel with a registered host data channel, in three
  // steps, each on the thread that owns what it changes. ClaimHost, on any thread: false when
  // either side is closed or not ready, or another viewer claimed the host first. LinkPair, on the
  // viewer's thread, after a claim: the viewer's side (State 30, partner, counters from the
  // pairing: the bytes it holds unread count as read, the hello and the server's answers do not),
  // then the host's side posted to the host (LinkHostSide: the same, its buffered bytes sent, the
  // viewer's sent by a step posted back to it, and the host moved to the viewer's thread).
  // PairClients runs the three from any thread; the server's waits run ClaimHost and LinkPair
  // themselves, with the screening in between.
  bool PairClients(const TMyIOCPClientPtr& AViewer, const TMyIOCPClientPtr& AHost);
  bool ClaimHost(const TMyIOCPClientPtr& AViewer, const TMyIOCPClientPtr& AHost);
  void LinkPair(const TMyIOCPClientPtr& AViewer, const TMyIOCPClientPtr& AHost);

  // The server's own version record, serialised after construction.
  std::string CurrentVersionData();

  TSimpleIocpTcpServer* IOCPServer() const { return FIOCPServer; }
  TMyStatLog& StatLog() { return *FStatLog; }
  TMyDebugOutput& DebugOutput() { return FDebugOutput; }
  TServThread& ServThread() { return *FServThread; }
  TMyViewerCheckIdThread& ViewerCheckIdThread() { return *FViewerCheckIdThread; }
  TMyViewerResolveHostNameThread& ViewerResolveHostNameThread() {
    return *FViewerResolveHostNameThread;
  }
  TMyBoundedTaskPool& MessagePool() { return *FMessagePool; }
  // The waits' way to their manager (see uChannelRoles.h).
  const std::shared_ptr<TWaitStepGate>& WaitStepGate() const { return FWaitStepGate; }
  const std::filesystem::path& Home() const { return FHome; }
  IInternetIdDirectory& InternetIdDirectory() { return *FInternetIdDirectory; }
  TPerAddressLimit& UnidentifiedPerAddress() { return FUnidentifiedPerAddress; }
  // Where a paired connection's bytes go (uRelayPath.h).
  TRelayPath& RelayPath() { return *FRelayPath; }

  // Who may name a connection's real address with a PROXY header (see uProxyHeaderPolicy.h).
  // Thread-safe; may be called while the server runs. With none, a header closes the connection
  // like any other malformed hello.
  void AddProxyHeaderPolicy(std::shared_ptr<const IProxyHeaderPolicy> APolicy) {
    FProxyPolicies.Add(std::move(APolicy));
  }
  TPerAddressLimit& WaitingViewersPerAddress() { return FWaitingViewersPerAddress; }
  // Every relay connection of a source address, whatever its role (for a connection behind a
  // trusted PROXY header: of the address the header names).
  TPerAddressLimit& ConnectionsPerAddress() { return FConnectionsPerAddress; }
  // New connections a second one source address may open (connection_rate_per_address).
  TConnectionRate& ConnectionRate() { return FConnectionRate; }
  // The bandwidth caps of the relay (none until set).
  TRateLimiter& RateLimiter() { return FRateLimiter; }
  // Host data channels that have said hello, for the waits of their viewers.
  const std::shared_ptr<TDataChannelArrivals>& DataChannelArrivals() const {
    return FDataChannelArrivals;
  }

  // Stops every worker (for tests and a clean stop); the registries stay.
  void StopWorkers();
  bool Stopping() const { return FStopping.load(); }

 private:
  // The hello (uHelloClassifier.cpp).
  bool ProcessHello(const TMyIOCPClientPtr& AClient, THelloRole& AHello);
  bool PassProxyPrelude(const TMyIOCPClientPtr& AClient, THelloRole& AHello);
  bool AwaitsDirectory(const TMyIOCPClientPtr& AClient, THelloRole& AHello,
                       const TQvexMessage& AMsg, const std::string& ABody);
  void ResumeAfterDirectory(const TMyIOCPClientPtr& AClient);
  void ClassifyHello(const TMyIOCPClientPtr& AClient, THelloRole& AHello, TQvexMessage& AMsg,
                     const std::string& ABody);
  // Gives AClient the role TRole in place of AHello (which is gone afterwards).
  template <class TRole>
  TRole& GiveRole(const TMyIOCPClientPtr& AClient, THelloRole& AHello);
  bool LinkToHolder(const TMyIOCPClientPtr& AClient, THelloRole& AHello, const std::string& AHostId,
                    const std::string& ABody);
  bool LinkToBooks(const TMyIOCPClientPtr& AClient, THelloRole& AHello, const std::string& ABody);
  bool HandOverToLink(const TMyIOCPClientPtr& AClient, THelloRole& AHello, const std::string& ABody,
                      const std::function<std::shared_ptr<IViewerLink>(std::string)>& AOpen);
  bool BindHostChannel(const TMyIOCPClientPtr& AClient);
  bool SendServerVersion(const TMyIOCPClientPtr& AClient, const std::string& AVersionData);
  // Registers AClient, then answers with the current version (registered first: the client acts
  // on the answer); false, the connection closing, when the answer could not be sent.
  bool RegisterAndAnswer(const TMyIOCPClientPtr& AClient);
  // The host's half of LinkPair, on the host's thread.
  void LinkHostSide(const TMyIOCPClientPtr& AHost, const std::weak_ptr<TMyIOCPClient>& AViewer);
  void HoldIdleChannelBytes(const TMyIOCPClientPtr& AClient, THostIdleRole& AIdle,
                            std::size_t ALen);
  void ShrinkHandledInput(const TMyIOCPClientPtr& AClient);
  // The first look at an accepted socket (see TSimpleIocpTcpServer::OnAccepting): its address's
  // connection rate.
  bool AdmitSocket(const std::string& APeerIP);
  // Charges one new connection to APeerIP's rate; false (refused, noted) beyond it.
  bool TakeConnectionRate(const std::string& APeerIP);
  // Takes the connection's share of its address; false (refused, noted) when none is left.
  bool TakeAddressShare(const TMyIOCPClientPtr& AClient);
  // Takes the connection's unfinished hello of its address, or admits it on the condition that
  // its first bytes are a believed header; false when neither.
  bool TakeHelloSlotOrAwaitHeader(const TMyIOCPClientPtr& AClient, THelloRole& AHello);
  // A connection from the descriptors' reserve that is no host data channel is closed.
  bool RefusedFromReserve(const TMyIOCPClientPtr& AClient);
  void LoadBlackList();
  bool DefaultViewerWait(const TMyIOCPClientPtr& AClient);

  TSimpleIocpTcpServer* FIOCPServer;
  std::atomic<bool> FStopping{false};
  const TMySocketManagerOptions FOptions;
  std::filesystem::path FHome;

  std::mutex FCurrentVersionDataLocker;

  std::shared_ptr<IChannelRegistry> FChannels = std::make_shared<TLocalChannelRegistry>();
  TMyViewerRecords FViewers;
  std::string FCurrentVersionData;
  std::shared_ptr<IInternetIdDirectory> FInternetIdDirectory;
  TPerAddressLimit FUnidentifiedPerAddress{kMaxUnidentifiedPerAddress};
  TProxyHeaderPolicies FProxyPolicies;
  TPerAddressLimit FWaitingViewersPerAddress{kMaxWaitingViewersPerAddress};
  TPerAddressLimit FConnectionsPerAddress{kDefaultConnectionsPerAddress};
  TConnectionRate FConnectionRate{kDefaultConnectionRate};
  TThrottledNotice FConnectionRateNotice;
  TThrottledNotice FAddressShareNotice;
  TThrottledNotice FReserveNotice;
  TRateLimiter FRateLimiter;
  std::shared_ptr<TDataChannelArrivals> FDataChannelArrivals =
      std::make_shared<TDataChannelArrivals>();
  std::shared_ptr<TWaitStepGate> FWaitStepGate;

  TMyDebugOutput FDebugOutput;
  std::unique_ptr<TMyStatLog> FStatLog;
  std::unique_ptr<TMyBoundedTaskPool> FMessagePool;
  std::unique_ptr<TRelayPath> FRelayPath;
  std::unique_ptr<TServThread> FServThread;
  std::unique_ptr<TMyViewerCheckIdThread> FViewerCheckIdThread;
  std::unique_ptr<TMyViewerResolveHostNameThread> FViewerResolveHostNameThread;
};

}  // namespace tarvox
