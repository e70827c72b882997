#include "uIocpSocketManager.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <typeinfo>

#include "ZelmUtils.h"
#include "uBoundedTaskPool.h"
#include "uCommonUtils.h"
#include "uLogCore.h"
#include "uLogText.h"
#include "uProgramPaths.h"
#include "uRelayFlowControl.h"
#include "uRelayFraming.h"
#include "uRelayPath.h"
#include "uServThread.h"
#include "uServerCounters.h"
#include "uTickSource.h"
#include "uWaitDataChannelThread.h"

namespace tarvox {

namespace {

// Status messages decoded at once, and queued behind them.
constexpr std::size_t kMessagePoolThreads = 4;
constexpr std::size_t kMessagePoolQueue = 10000;

}  // namespace

TMySocketManager::TMySocketManager(TSimpleIocpTcpServer* AIOCPServer,
                                   TMySocketManagerOptions AOptions)
    : FIOCPServer(AIOCPServer), FOptions(std::move(AOptions)) {
  FHome = FOptions.Home.empty() ? TProgramPaths::Home() : FOptions.Home;
  FInternetIdDirectory = FOptions.InternetIdDirectory
                             ? FOptions.InternetIdDirectory
                             : std::make_shared<TLocalInternetIdDirectory>();
  LoadBlackList();
  FStatLog = std::make_unique<TMyStatLog>(FHome / "stat", FOptions.RunStatWriterThread);
  FMessagePool = std::make_unique<TMyBoundedTaskPool>(kMessagePoolThreads, kMessagePoolQueue);
  FWaitStepGate = std::make_shared<TWaitStepGate>();
  FRelayPath = std::make_unique<TRelayPath>(*this);
  FServThread = std::make_unique<TServThread>(*this);
  FViewerCheckIdThread = std::make_unique<TMyViewerCheckIdThread>(*this);
  FViewerResolveHostNameThread = std::make_unique<TMyViewerResolveHostNameThread>(*this);
  if (FOptions.StartThreads) {
    FServThread->Start();
    FViewerCheckIdThread->Start();
    FViewerResolveHostNameThread->Start();
  }
  {
    std::lock_guard lock(FCurrentVersionDataLocker);
    FCurrentVersionData = CurrentVersion().Serialize();
  }
}

TMySocketManager::~TMySocketManager() {
  StopWorkers();
  if (FIOCPServer) {
    FIOCPServer->OnClientConnected = nullptr;
    FIOCPServer->OnClientDisconnected = nullptr;
    FIOCPServer->OnClientRecvData = nullptr;
    FIOCPServer->OnClientReadable = nullptr;
    FIOCPServer->OnAccepting = nullptr;
  }
}

void TMySocketManager::StopWorkers() {
  FStopping = true;
  FDataChannelArrivals->Close();
  FWaitStepGate->Close();
  FServThread->Stop();
  FViewerCheckIdThread->Stop();
  FViewerResolveHostNameThread->Stop();
  FMessagePool->Stop();
}

void TMySocketManager::AttachToServer() {
  if (!FIOCPServer) return;
  FIOCPServer->SetConnectionClass([] { return std::make_unique<TMyIOCPClient>(); });
  auto cast = [](const std::shared_ptr<TIocpSocketConnection>& AConnection) {
    return std::static_pointer_cast<TMyIOCPClient>(AConnection);
  };
  FIOCPServer->OnClientConnected = [this, cast](const auto& AConnection) {
    IocpClientConnectedHandler(cast(AConnection));
  };
  FIOCPServer->OnClientDisconnected = [this, cast](const auto& AConnection) {
    IocpClientDisconnectedHandler(cast(AConnection));
  };
  FIOCPServer->OnClientRecvData = [this, cast](const auto& AConnection, const char* ABuf,
                                               int ALen) {
    IocpClientRecvDataHandler(cast(AConnection), ABuf, ALen);
  };
  FIOCPServer->OnAccepting = [this](const std::string& APeerIP) { return AdmitSocket(APeerIP); };
  if (FOptions.Splice) {
    FIOCPServer->OnClientReadable = [this, cast](const auto& AConnection) {
      return FRelayPath->Splice(cast(AConnection));
    };
  }
}

void TMySocketManager::LoadBlackList() {
  std::string text;
  for (const auto& entry : FViewers.LoadBlackList(FHome / "black_ip_address.txt")) {
    text += entry + "\n";
  }
  if (!text.empty()) tarvox::DebugOutput(text);
}

std::string TMySocketManager::CurrentVersionData() {
  std::lock_guard lock(FCurrentVersionDataLocker);
  return FCurrentVersionData;
}

// ---- The kit's events ----

void TMySocketManager::IocpClientConnectedHandler(const TMyIOCPClientPtr& AClient) {
  AClient->Init();
  TRelayFlowControl::WatchInput(*AClient);
  ServerCounters().ConnectionsAccepted.Add();
  // A balancer's connections are counted and admitted by the address its header names, once that
  // has arrived (see PassProxyPrelude).
  auto& hello = *AClient->As<THelloRole>();
  if (!FProxyPolicies.Empty() && FProxyPolicies.HeaderRequired(AClient->PeerIP())) {
    hello.AdmissionDeferred = true;
    FChannels->Add(TChannelList::Work, AClient);
    return;
  }
  // One address may keep only so many connections busy before their hello is parsed.
  if (!TakeAddressShare(AClient) ||
      !hello.HelloSlot.Take(FUnidentifiedPerAddress, AClient->PeerIP())) {
    AClient->MarkClosing();
    AClient->Disconnect();
    return;
  }
  FChannels->Add(TChannelList::Work, AClient);
  if (AClient->FromReserve()) {
    // Unproven connections must not keep the reserve from the hosts it is for.
    AClient->PostAfter(kReserveHelloMs, [AClient] {
      if (AClient->Role() == TChannelRole::Unidentified) AClient->Disconnect();
    });
  }
  if (OnClientConnect) OnClientConnect(AClient);
}

bool TMySocketManager::AdmitSocket(const std::string& APeerIP) {
  // A balancer's or another node's connections carry many addresses: whether the socket's own is
  // charged waits for the header (see PassProxyPrelude).
  if (!FProxyPolicies.Empty() && FProxyPolicies.MayCarryHeader(APeerIP)) return true;
  return TakeConnectionRate(APeerIP);
}

bool TMySocketManager::TakeConnectionRate(const std::string& APeerIP) {
  if (FConnectionRate.TryTake(APeerIP, TTickSource::Now())) return true;
  ServerCounters().Refuse(TRefusal::ConnectionRate);
  FConnectionRateNotice.Note("Connection refused: " + APeerIP + " opens more than " +
                             std::to_string(FConnectionRate.Rate()) +
                             " connections a second (connection_rate_per_address).");
  return false;
}

bool TMySocketManager::TakeAddressShare(const TMyIOCPClientPtr& AClient) {
  if (AClient->AddressSlot.Take(FConnectionsPerAddress, AClient->PeerIP())) return true;
  ServerCounters().Refuse(TRefusal::AddressShare);
  FAddressShareNotice.Note("Connection refused: " + AClient->PeerIP() + " holds its share of " +
                           std::to_string(FConnectionsPerAddress.Limit()) +
                           " connections (max_connections_per_address).");
  return false;
}

bool TMySocketManager::RefusedFromReserve(const TMyIOCPClientPtr& AClient) {
  if (!AClient->FromReserve() || AClient->Is(TChannelRole::HostData)) return false;
  ServerCounters().Refuse(TRefusal::Descriptors);
  FReserveNotice.Note(
      "Connection refused: only the descriptors kept for host data channels and "
      "administration are left (" +
      std::to_string(FIOCPServer ? FIOCPServer->OpenSockets() : 0) + " relay connections open).");
  AClient->MarkClosing();
  return true;
}

void TMySocketManager::IocpClientDisconnectedHandler(const TMyIOCPClientPtr& AClient) {
  // The role gives back what it holds elsewhere (a pair's partner drains, slots, the directory's
  // entry, a node link, the address-book session); the relay path's end runs first, before the
  // connection is marked closing.
  AClient->RoleState().Closed(*this, AClient);
  AClient->MarkClosing();
  AClient->AddressSlot.Give(FConnectionsPerAddress, AClient->PeerIP());
  // What a closed connection left unread is dead; the object itself may wait for a maintenance
  // cycle, and a peer that connects again and again must not keep its bytes alive meanwhile.
  AClient->InputBuffer.clear();
  AClient->InputBuffer.shrink_to_fit();
  FServThread->AddIdleClientToRemove(AClient);
}

void TMySocketManager::IocpClientRecvDataHandler(const TMyIOCPClientPtr& AClient, const char* ABuf,
                                                 int ALen) {
  if (ALen <= 0) return;
  // On the connection's own thread: its state is this thread's alone.
  if (AClient->Closing()) {
    AClient->Disconnect();
    return;
  }
  const std::string_view bytes(ABuf, static_cast<std::size_t>(ALen));
  if (auto* linked = AClient->As<TLinkedRole>()) {
    linked->Link->FromViewer(bytes);
    return;
  }
  if (FRelayPath->Arrival(AClient, bytes)) {
    if (AClient->Closing() && !AClient->IsClosed()) AClient->Disconnect();
    return;
  }
  if (auto* idle = AClient->As<THostIdleRole>();
      idle && AClient->State() == TChannelStep::Registered) {
    HoldIdleChannelBytes(AClient, *idle, bytes.size());
    return;
  }
  AClient->WriteBuffer(ABuf, static_cast<std::size_t>(ALen));
  TRelayFlowControl::InputHeld(*AClient);
  try {
    ProcessClientData(AClient);
  } catch (const std::exception& e) {
    // What would escape to the I/O thread is logged as the exception filter does, and the
    // connection that caused it is closed.
    TMyLogCore::Log(CutPeerText(e.what(), kMaxExceptionMessageChars) + " (" + typeid(e).name() +
                    ")");
    AClient->MarkClosing();
  }
  if (AClient->Closing() && !AClient->IsClosed()) {
    AClient->Disconnect();
    return;
  }
  TRelayFlowControl::InputHeld(*AClient);
  ShrinkHandledInput(AClient);
}

// A registered idle channel's bytes are never interpreted: they are counted, not kept, and a host
// that sends more than a little is read again only after a pause, so that a flood holds neither
// memory nor an I/O thread (its bytes wait in the kernel, and TCP slows the sender down).
void TMySocketManager::HoldIdleChannelBytes(const TMyIOCPClientPtr& AClient, THostIdleRole& AIdle,
                                            std::size_t ALen) {
  if (!AClient->InputBuffer.empty()) {  // what came with the hello
    AClient->InputBuffer.clear();
    AClient->InputBuffer.shrink_to_fit();
  }
  if (AIdle.BytesHeld + ALen <= kIdleChannelBufferLimit) {
    AIdle.BytesHeld += static_cast<std::uint32_t>(ALen);
    return;
  }
  AIdle.BytesHeld = 0;
  AClient->PauseReading(TReadPause::IdleFlood);
  AClient->PostAfter(kIdleFloodPauseMs,
                     [AClient] { AClient->ResumeReading(TReadPause::IdleFlood); });
}

// What a connection has handled leaves no more capacity behind than a hello needs.
void TMySocketManager::ShrinkHandledInput(const TMyIOCPClientPtr& AClient) {
  auto& buffer = AClient->InputBuffer;
  if (buffer.capacity() > kHandledInputCapacity && buffer.size() <= kHandledInputCapacity / 2) {
    buffer.shrink_to_fit();
  }
}

std::vector<std::string> TMySocketManager::OnlineIdsForStatusQueries() {
  std::vector<std::string> ids = FChannels->OnlineIds();
  if (FOptions.OtherNodesOnlineIds) {
    std::vector<std::string> others = FOptions.OtherNodesOnlineIds();
    ids.insert(ids.end(), std::make_move_iterator(others.begin()),
               std::make_move_iterator(others.end()));
  }
  return ids;
}

// ---- Console lists ----

std::string TMySocketManager::ConsoleList(TChannelList AList) {
  TMyIOCPClientInfoList list;
  // What the console shows of a connection is what its hello published (see uIocpSocketClient.h).
  for (const auto& client : FChannels->Snapshot(AList, kMaxConsoleListEntries)) {
    if (!client->Is(TChannelRole::ViewerRequest) && !client->Is(TChannelRole::HostIdle) &&
        !client->Is(TChannelRole::HostData)) {
      continue;
    }
    auto info = std::make_unique<TMyIOCPClientInfo>();
    client->AssignToInfo(*info);
    list.ClientList.push_back(std::move(info));
  }
  return list.Serialize();
}

// ---- Status queries ----

void TMySocketManager::ViewerMsgTransportProcessor(TQvexMessage& AMsg,
                                                   const TMyIOCPClientPtr& AClient,
                                                   std::uint64_t ASequence) {
  if (AMsg.Code != MsgCheckIds) return;
  FViewerCheckIdThread->AddClient(AClient, AMsg.Data, ASequence);
}

bool TMySocketManager::DefaultViewerWait(const TMyIOCPClientPtr& AClient) {
  return TMyWaitDataChannelThread::Start(*this, AClient->As<TViewerRequestRole>()->ConnectTo, AClient,
                                         CurrentVersionData());
}

}  // namespace tarvox
