#include "uIocpSocketManager.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <typeinfo>

#include "ZelmUtils.h"
#include "uBalancerThread.h"
#include "uBoundedTaskPool.h"
#include "uCommonUtils.h"
#include "uLockRetry.h"
#include "uLogCore.h"
#include "uLogText.h"
#include "uProgramPaths.h"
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
  FChannels = FOptions.ChannelRegistry ? FOptions.ChannelRegistry
                                       : std::make_shared<TLocalChannelRegistry>();
  LoadBlackList();
  FStatLog = std::make_unique<TMyStatLog>(FHome / "stat", FOptions.RunStatWriterThread);
  FMessagePool = std::make_unique<TMyBoundedTaskPool>(kMessagePoolThreads, kMessagePoolQueue);
  // A wait task per admitted viewer: the manager starts none beyond the 200 limit, so the pool
  // only needs room for a burst that passes it by a few.
  FWaitPool = std::make_unique<TMyBoundedTaskPool>(kMaxWaitDataChannelThreads + 16,
                                                   kMaxWaitDataChannelThreads + 16);
  FRelayPath = std::make_unique<TRelayPath>(*this);
  FServThread = std::make_unique<TServThread>(*this);
  FBalancerThread = std::make_unique<TMyBalancerThread>(*this);
  FViewerCheckIdThread = std::make_unique<TMyViewerCheckIdThread>(*this);
  FViewerResolveHostNameThread = std::make_unique<TMyViewerResolveHostNameThread>(*this);
  if (FOptions.StartThreads) {
    FServThread->Start();
    FBalancerThread->Start();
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
    FIOCPServer->OnClientSentData = nullptr;
    FIOCPServer->OnClientReadable = nullptr;
  }
  // Break the links between paired connections so every object can go back to the kit.
  for (auto& client : FChannels->Snapshot(TChannelList::Work)) client->SetPeerClient(nullptr);
}

void TMySocketManager::StopWorkers() {
  FStopping = true;
  FDataChannelArrivals.Close();
  FServThread->Stop();
  FBalancerThread->Stop();
  FViewerCheckIdThread->Stop();
  FViewerResolveHostNameThread->Stop();
  FWaitPool->Stop();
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
  FIOCPServer->OnClientSentData = [this, cast](const auto& AConnection, const char*, int ALen) {
    IocpClientSentDataHandler(cast(AConnection), ALen);
  };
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
  ServerCounters().ConnectionsAccepted.Add();
  // A balancer's connections are counted and admitted by the address its header names, once that
  // has arrived (see PassProxyPrelude).
  if (!FProxyPolicies.Empty() && FProxyPolicies.HeaderRequired(AClient->PeerIP())) {
    AClient->AdmissionDeferred = true;
    FChannels->Add(TChannelList::Work, AClient);
    return;
  }
  // One address may keep only so many connections busy before their hello is parsed.
  if (!AClient->HelloSlot.Take(FUnidentifiedPerAddress, AClient->PeerIP())) {
    AClient->SetKind(kClientClosing);
    AClient->Disconnect();
    return;
  }
  FChannels->Add(TChannelList::Work, AClient);
  if (OnClientConnect) OnClientConnect(AClient);
}

void TMySocketManager::IocpClientDisconnectedHandler(const TMyIOCPClientPtr& AClient) {
  AClient->SetKind(kClientClosing);
  AClient->HelloSlot.Give(FUnidentifiedPerAddress, AClient->PeerIP());
  AClient->WaitSlot.Give(FWaitingViewersPerAddress, AClient->PeerIP());
  if (AClient->HoldsInternetId.exchange(false)) {
    FInternetIdDirectory->Release(AClient->InternetId(), *AClient);
  }
  {
    // What a closed connection left unread is dead; the object itself may wait for a maintenance
    // cycle, and a peer that connects again and again must not keep its bytes alive meanwhile.
    std::unique_lock lock(AClient->Locker(), std::try_to_lock);
    if (lock) {
      AClient->InputBuffer.clear();
      AClient->InputBuffer.shrink_to_fit();
    }
  }
  if (auto link = std::move(AClient->Link)) link->ViewerClosed();
  if (AClient->IsAddressBookClient) {
    ServerCounters().AddressBookSessionsClosed.Add();
    if (OnDisconnectAddressBook) OnDisconnectAddressBook(*this, AClient);
  }
  FServThread->AddIdleClientToRemove(AClient);
}

void TMySocketManager::IocpClientSentDataHandler(const TMyIOCPClientPtr& AClient, int) {
  // Resume a sender paused for this connection as soon as it has drained, rather than at the
  // balancer's next 50 ms pass.
  FBalancerThread->PartnerWritten(AClient);
}

void TMySocketManager::IocpClientRecvDataHandler(const TMyIOCPClientPtr& AClient, const char* ABuf,
                                                 int ALen) {
  if (ALen <= 0) return;
  if (!TryLockFor(AClient->Locker(), 5000)) {
    AClient->SetKind(kClientClosing);
    AClient->Disconnect();
    return;
  }
  std::unique_lock lock(AClient->Locker(), std::adopt_lock);
  if (AClient->Kind() == kClientClosing) {
    lock.unlock();
    AClient->Disconnect();
    return;
  }
  if (AClient->Kind() == kClientLinked) {
    if (AClient->Link)
      AClient->Link->FromViewer(std::string_view(ABuf, static_cast<std::size_t>(ALen)));
    return;
  }
  if (FRelayPath->Arrival(AClient, std::string_view(ABuf, static_cast<std::size_t>(ALen)))) {
    lock.unlock();
    if (AClient->Kind() == kClientClosing && !AClient->IsClosed()) AClient->Disconnect();
    return;
  }
  AClient->WriteBuffer(ABuf, static_cast<std::size_t>(ALen));
  BoundInputBuffer(AClient);
  lock.unlock();
  try {
    ProcessClientData(AClient);
  } catch (const std::exception& e) {
    // What would escape to the I/O thread is logged as the exception filter does, and the
    // connection that caused it is closed.
    TMyLogCore::Log(CutPeerText(e.what(), kMaxExceptionMessageChars) + " (" + typeid(e).name() +
                    ")");
    AClient->SetKind(kClientClosing);
  }
  if (AClient->Kind() == kClientClosing && !AClient->IsClosed()) AClient->Disconnect();
}

// Keeps what one connection holds unread bounded: bytes on a registered idle channel are never
// interpreted and are dropped beyond a small amount; a connection not yet relaying stops being
// read while it holds more than a hello (relaying resumes it, see TRelayPath).
void TMySocketManager::BoundInputBuffer(const TMyIOCPClientPtr& AClient) {
  const int kind = AClient->Kind();
  const std::size_t size = AClient->InputBuffer.size();
  if (kind == kClientHostIdle && AClient->State() == kStateRegistered) {
    if (size > kIdleChannelBufferLimit) AClient->InputBuffer.clear();
    return;
  }
  if (kind == kClientAddressBook || AClient->State() == kStatePaired) return;
  if (size > kUnpairedBufferLimit) AClient->SetPauseRead(true);
}

// ---- Console lists ----

std::string TMySocketManager::ConsoleList(TChannelList AList) {
  TMyIOCPClientInfoList list;
  // Snapshots of the connections are taken outside the list's lock: a connection lock is never
  // waited for while a list lock is held by a thread that may hold it in the other order.
  for (const auto& client : FChannels->Snapshot(AList, kMaxConsoleListEntries)) {
    const int kind = client->Kind();
    if (kind != kClientViewerRequest && kind != kClientHostIdle && kind != kClientHostData) {
      continue;
    }
    auto info = std::make_unique<TMyIOCPClientInfo>();
    client->AssignToInfo(*info);
    list.ClientList.push_back(std::move(info));
  }
  return list.Serialize();
}

// ---- The hello ----

void TMySocketManager::ProcessClientData(const TMyIOCPClientPtr& AClient) {
  // Hellos are read in a loop, not by recursion: a peer may send any number of them.
  while (AClient->Kind() == kClientUnidentified) {
    if (!ProcessHello(AClient)) return;
  }
  switch (AClient->Kind()) {
    case kClientViewerRequest:
      ProcessViewerChannel(AClient);
      break;
    case kClientHostIdle:
      ProcessIdleChannel(AClient);
      break;
    case kClientHostData:
      ProcessHostDataChannel(AClient);
      break;
    case kClientAddressBook:
      ProcessAddressBookChannel(AClient);
      break;
    case kClientEcho:
      ProcessEchoChannel(AClient);
      break;
    case kClientViewerMessage:
      ProcessViewerMessageChannel(AClient);
      break;
    default:
      break;
  }
}

// One step of the hello; true when it moved on and the connection should be looked at again.
bool TMySocketManager::ProcessHello(const TMyIOCPClientPtr& AClient) {
  std::lock_guard lock(AClient->Locker());
  if (!AClient->ProxyPreludeDone && !PassProxyPrelude(AClient)) return false;
  if (AClient->State() == kStateIdentified) {
    if (AClient->InputBuffer.size() < 8) return false;
    const std::int64_t length = DecodeFrameLength(AClient->InputBuffer);
    AClient->InputBuffer.erase(0, 8);
    if (length < 0 || length > kMaxHelloSize) {
      AClient->SetKind(kClientClosing);
      return false;
    }
    AClient->NeedDataSize = length;
    AClient->SetState(kStateHelloBody);
    return true;  // the body may already be here
  }
  if (AClient->State() != kStateHelloBody) return false;
  const auto need = static_cast<std::size_t>(AClient->NeedDataSize);
  // A declared length of 0 never completes: the 20 s rule closes the connection.
  if (need == 0 || AClient->InputBuffer.empty() || AClient->InputBuffer.size() < need) {
    return false;
  }
  std::string body = AClient->InputBuffer.substr(0, need);
  AClient->InputBuffer.erase(0, need);
  TQvexMessage message;
  try {
    message.UnSerialize(body);
  } catch (...) {
    tarvox::DebugOutput("Length(Buff): " + std::to_string(body.size()));
    tarvox::DebugOutput("AClient.NeedDataSize: " + std::to_string(AClient->NeedDataSize));
    tarvox::DebugOutput("AClient.InputBuffer.Size: " + std::to_string(AClient->InputBuffer.size()));
    throw;
  }
  ClassifyHello(AClient, message, body);
  if (AClient->InputBuffer.empty()) AClient->InputBuffer.shrink_to_fit();
  const int kind = AClient->Kind();
  if (kind == kClientClosing) return false;
  if (kind != kClientUnidentified)
    AClient->HelloSlot.Give(FUnidentifiedPerAddress, AClient->PeerIP());
  // A role starts at once; an unidentified connection reads its next hello if one is here.
  return kind != kClientUnidentified || AClient->InputBuffer.size() >= 8;
}

// Called with the connection's lock held.
// A PROXY header before the hello; false while it has not all arrived or when it was refused.
// Called with the connection's lock held.
bool TMySocketManager::PassProxyPrelude(const TMyIOCPClientPtr& AClient) {
  if (FProxyPolicies.Empty()) {
    AClient->ProxyPreludeDone = true;
    return true;
  }
  TProxyHeader header;
  bool hadHeader = false;
  switch (ReadProxyPrelude(FProxyPolicies, AClient->PeerIP(), AClient->InputBuffer, header,
                           hadHeader)) {
    case TProxyPreludeStep::Wait:
      return false;
    case TProxyPreludeStep::Refused:
      tarvox::DebugOutput("PROXY header refused from " + AClient->PeerIP());
      ServerCounters().Refuse(TRefusal::ProxyHeader);
      AClient->SetKind(kClientClosing);
      return false;
    case TProxyPreludeStep::Done:
      break;
  }
  AClient->ProxyPreludeDone = true;
  if (hadHeader && !header.Local) {
    AClient->HelloSlot.Give(FUnidentifiedPerAddress, AClient->PeerIP());
    AClient->SetPeerAddress(header.SourceAddress, header.SourcePort);
    AClient->AdmissionDeferred = true;  // admitted again by the address that now stands for it
  }
  if (!AClient->HelloSlot.Held() &&
      !AClient->HelloSlot.Take(FUnidentifiedPerAddress, AClient->PeerIP())) {
    AClient->SetKind(kClientClosing);
    return false;
  }
  if (AClient->AdmissionDeferred) {
    AClient->AdmissionDeferred = false;
    if (OnClientConnect) OnClientConnect(AClient);
    if (AClient->Kind() == kClientClosing) return false;
  }
  return true;
}

void TMySocketManager::ClassifyHello(const TMyIOCPClientPtr& AClient, TQvexMessage& AMsg,
                                     const std::string& ABody) {
  auto& version = AClient->Version;
  version.UnSerialize(AMsg.Data);
  version.ID = TMyCommonUtils::NormalizeInternetId(version.ID);
  AMsg.StringParam = TMyCommonUtils::NormalizeInternetId(AMsg.StringParam);
  // Country identifiers are shown as numbers: there are no names for them here.
  AClient->FriendlyCountryName = std::to_string(version.CountryCode);
  AClient->SetState(kStateIdentified);
  const std::int64_t channel = AMsg.IntParam;
  switch (version.Kind) {
    case kKindHost: {
      // A data channel that reached another node than its host's idle channel goes there.
      if (channel == 0 && LinkToHolder(AClient, version.ID, ABody)) return;
      if (channel == 0) AClient->SetKind(kClientHostData);
      if (channel == 1) AClient->SetKind(kClientHostIdle);
      bool allow = true;
      if (OnConnectRequest) OnConnectRequest(AClient, AMsg.StringParam2, "", false, allow);
      if (!allow || !BindHostChannel(AClient)) {
        ServerCounters().Refuse(allow ? TRefusal::Other : TRefusal::Access);
        AClient->SetKind(kClientClosing);
        return;
      }
      AClient->SetInternetId(version.ID);
      break;
    }
    case kKindViewer: {
      AClient->SetInternetId(version.ID);
      if (channel == 2) {
        AClient->SetKind(kClientViewerMessage);
      } else if (channel == 0) {
        if (LinkToHolder(AClient, AMsg.StringParam, ABody)) return;
        bool allow = true;
        if (OnConnectRequest) {
          OnConnectRequest(AClient, AMsg.StringParam2, AMsg.StringParam3, true, allow);
        }
        if (!allow) {
          ServerCounters().Refuse(TRefusal::Access);
          AClient->SetKind(kClientClosing);
          return;
        }
        AClient->ConnectTo = AMsg.StringParam;
        AClient->SetKind(kClientViewerRequest);
      }
      break;
    }
    case kKindEcho:
      AClient->SetKind(kClientEcho);
      break;
    case kKindAddressBookClient:
      if (LinkToBooks(AClient, ABody)) return;
      AClient->SetKind(kClientAddressBook);
      AClient->IsAddressBookClient = true;
      ServerCounters().AddressBookSessionsOpened.Add();
      if (OnConnectAddressBook) OnConnectAddressBook(*this, AClient);
      break;
    default:
      break;  // unidentified: waits for a new hello
  }
  const int kind = AClient->Kind();
  if (kind >= 0 && kind < static_cast<int>(kHelloKinds)) ServerCounters().Hellos.Add(kind);
}

// A viewer (or a host's data channel) for a host whose idle channel another server of the
// cluster holds goes there as it came (see uNodeLinkOpener.h); that server decides everything
// about it. Called with the connection's lock
// held, the hello's body taken off the input.
bool TMySocketManager::LinkToHolder(const TMyIOCPClientPtr& AClient, const std::string& AHostId,
                                    const std::string& ABody) {
  if (!FOptions.NodeLinks || AHostId.empty() || FChannels->FindOnline(AHostId)) return false;
  return HandOverToLink(AClient, ABody, [&](std::string AReceived) {
    return FOptions.NodeLinks->Open(AClient, AHostId, std::move(AReceived));
  });
}

// An address-book client of a cluster goes to the server that holds the books.
bool TMySocketManager::LinkToBooks(const TMyIOCPClientPtr& AClient, const std::string& ABody) {
  if (!FOptions.NodeLinks) return false;
  return HandOverToLink(AClient, ABody, [&](std::string AReceived) {
    return FOptions.NodeLinks->OpenToBooks(AClient, std::move(AReceived));
  });
}

// Hands everything the connection sent (the hello's length and body, and what followed) to the
// link AOpen makes; false, and nothing changed, when it makes none.
bool TMySocketManager::HandOverToLink(
    const TMyIOCPClientPtr& AClient, const std::string& ABody,
    const std::function<std::shared_ptr<IViewerLink>(std::string)>& AOpen) {
  std::string received = EncodeFrameLength(static_cast<std::int64_t>(ABody.size())) + ABody;
  received += AClient->InputBuffer;
  auto link = AOpen(std::move(received));
  if (!link) return false;
  AClient->InputBuffer.clear();
  AClient->InputBuffer.shrink_to_fit();
  AClient->Link = std::move(link);
  AClient->SetKind(kClientLinked);
  return true;
}

// An admitted host channel and its Internet-ID's binding to the host's machine fingerprint (see
// uInternetIdDirectory.h): an idle channel claims the ID, a data channel must match its holder.
// Called with the connection's lock held; false refuses the channel.
bool TMySocketManager::BindHostChannel(const TMyIOCPClientPtr& AClient) {
  const std::string& id = AClient->Version.ID;
  const std::string& fingerprint = AClient->Version.SystemHash;
  const int kind = AClient->Kind();
  if (id.empty() || (kind != kClientHostIdle && kind != kClientHostData)) return true;
  bool granted = true;
  if (kind == kClientHostData) {
    granted = FInternetIdDirectory->Admits(id, fingerprint);
  } else {
    auto claim = FInternetIdDirectory->Claim(id, fingerprint, AClient);
    granted = claim.Granted;
    if (granted) AClient->HoldsInternetId = true;
    if (claim.Replaced) {
      // The same machine again: its new channel takes over and the old one goes.
      claim.Replaced->SetKind(kClientClosing);
      claim.Replaced->Disconnect();
    }
  }
  if (!granted) {
    TMyLogCore::Log(std::string(kind == kClientHostIdle ? "Host" : "Host data channel") +
                    " refused: Internet-ID " + id + " is online from another machine (" +
                    AClient->PeerIP() + ").");
  }
  return granted;
}

// ---- Status queries ----

void TMySocketManager::ViewerMsgTransportProcessor(TQvexMessage& AMsg,
                                                   const TMyIOCPClientPtr& AClient,
                                                   std::uint64_t ASequence) {
  if (AMsg.Code != MsgCheckIds) return;
  FViewerCheckIdThread->AddClient(AClient, AMsg.Data, ASequence);
}

bool TMySocketManager::DefaultViewerWait(const TMyIOCPClientPtr& AClient) {
  return TMyWaitDataChannelThread::Start(*this, AClient->ConnectTo, AClient, CurrentVersionData());
}

}  // namespace tarvox
