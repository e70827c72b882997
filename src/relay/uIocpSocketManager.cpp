// The socket manager: the kit's events for every relay connection (admission, arrivals, close)
// and the hello that gives a connection its role; the roles' steps and the pairing are in
// uChannelRoles.cpp, a paired connection's bytes in uRelayPath.cpp.
#include "uIocpSocketManager.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <typeinfo>

#include "ZelmUtils.h"
#include "uBoundedTaskPool.h"
#include "uChannelRoles.h"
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
  if (!TakeAddressShare(AClient) || !TakeHelloSlotOrAwaitHeader(AClient, hello)) {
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

// Another node's links all come from that node's address, and a burst of them would fill its
// unfinished hellos before their headers are read. So a connection beyond them that may carry a
// header is let in on that condition: a believed header takes it off the address (the address it
// names is charged instead); without one it must still find a slot of its address once its first
// bytes are read (PassProxyPrelude), and it gets kLinkHeaderMs for them.
bool TMySocketManager::TakeHelloSlotOrAwaitHeader(const TMyIOCPClientPtr& AClient,
                                                  THelloRole& AHello) {
  if (AHello.HelloSlot.Take(FUnidentifiedPerAddress, AClient->PeerIP())) return true;
  if (FProxyPolicies.Empty() || !FProxyPolicies.MayCarryHeader(AClient->PeerIP())) return false;
  AClient->PostAfter(kLinkHeaderMs, [AClient] {
    const auto* hello = AClient->As<THelloRole>();
    if (hello && !hello->ProxyPreludeDone) AClient->Disconnect();
  });
  return true;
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

// ---- The hello ----
// How a new relay connection says what it is. A PROXY header first where a policy
// expects or believes one, then hellos until one gives the connection a role (viewer request,
// host idle or data channel, address-book client, echo, status channel), the Internet-ID bound to
// its machine, and a connection for a host or the books that another node of a cluster holds
// handed to a link.

void TMySocketManager::ProcessClientData(const TMyIOCPClientPtr& AClient) {
  // Hellos are read in a loop, not by recursion: a peer may send any number of them.
  while (AClient->Role() == TChannelRole::Unidentified) {
    if (AClient->Closing() || !ProcessHello(AClient, *AClient->As<THelloRole>())) return;
  }
  if (!AClient->Closing()) AClient->RoleState().Step(*this, AClient);
}

// One step of the hello; true when it moved on and the connection should be looked at again.
bool TMySocketManager::ProcessHello(const TMyIOCPClientPtr& AClient, THelloRole& AHello) {
  if (AHello.AwaitingDirectory) return false;
  if (!AHello.ProxyPreludeDone && !PassProxyPrelude(AClient, AHello)) return false;
  if (AClient->State() == TChannelStep::Started) {
    if (AClient->InputBuffer.size() < 8) return false;
    const std::int64_t length = DecodeFrameLength(AClient->InputBuffer);
    AClient->InputBuffer.erase(0, 8);
    if (length < 0 || length > kMaxHelloSize) {
      AClient->MarkClosing();
      return false;
    }
    AHello.BodySize = length;
    AClient->SetState(TChannelStep::HelloBody);
    return true;  // the body may already be here
  }
  if (AClient->State() != TChannelStep::HelloBody) return false;
  const auto need = static_cast<std::size_t>(AHello.BodySize);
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
    tarvox::DebugOutput("AClient.NeedDataSize: " + std::to_string(AHello.BodySize));
    tarvox::DebugOutput("AClient.InputBuffer.Size: " + std::to_string(AClient->InputBuffer.size()));
    throw;
  }
  if (AwaitsDirectory(AClient, AHello, message, body)) return false;
  // A role given here replaces AHello, which is gone afterwards.
  ClassifyHello(AClient, AHello, message, body);
  if (AClient->InputBuffer.empty()) AClient->InputBuffer.shrink_to_fit();
  if (RefusedFromReserve(AClient)) return false;
  if (AClient->Closing()) return false;
  // A role starts at once; an unidentified connection reads its next hello if one is here.
  return AClient->Role() != TChannelRole::Unidentified || AClient->InputBuffer.size() >= 8;
}

template <class TRole>
TRole& TMySocketManager::GiveRole(const TMyIOCPClientPtr& AClient, THelloRole& AHello) {
  // The share of connections in their hello goes back with the hello.
  AHello.HelloSlot.Give(FUnidentifiedPerAddress, AClient->PeerIP());
  TRole& role = AClient->TakeRole<TRole>();
  ServerCounters().Hellos.Add(static_cast<std::size_t>(TRole::kRole));
  return role;
}

// A PROXY header before the hello; false while it has not all arrived or when it was refused.
bool TMySocketManager::PassProxyPrelude(const TMyIOCPClientPtr& AClient, THelloRole& AHello) {
  if (FProxyPolicies.Empty()) {
    AHello.ProxyPreludeDone = true;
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
      AClient->MarkClosing();
      return false;
    case TProxyPreludeStep::Done:
      break;
  }
  AHello.ProxyPreludeDone = true;
  // Without a header the socket's address is the peer's, and its connection rate is charged now
  // (AdmitSocket left it for the header). A believed header's connection was charged to the one
  // it stands for where that one connected.
  if (!hadHeader && FProxyPolicies.MayCarryHeader(AClient->PeerIP()) &&
      !TakeConnectionRate(AClient->PeerIP())) {
    AClient->MarkClosing();
    return false;
  }
  if (hadHeader && !header.Local) {
    AHello.HelloSlot.Give(FUnidentifiedPerAddress, AClient->PeerIP());
    AClient->AddressSlot.Give(FConnectionsPerAddress, AClient->PeerIP());
    AClient->SetPeerAddress(header.SourceAddress, header.SourcePort);
    AHello.AdmissionDeferred = true;  // admitted again by the address that now stands for it
  }
  if (!AClient->AddressSlot.Held() && !TakeAddressShare(AClient)) {
    AClient->MarkClosing();
    return false;
  }
  // A believed header's connection counts for the address it names from now on; one admitted
  // beyond its address's unfinished hellos without a believed header takes one now or goes.
  if (!AHello.HelloSlot.Held() &&
      !AHello.HelloSlot.Take(FUnidentifiedPerAddress, AClient->PeerIP())) {
    AClient->MarkClosing();
    return false;
  }
  if (AHello.AdmissionDeferred) {
    AHello.AdmissionDeferred = false;
    if (OnClientConnect) OnClientConnect(AClient);
    if (AClient->Closing()) return false;
  }
  return true;
}

// A hello whose classification needs the cluster's directory (a host's claim, a viewer's or a
// data channel's host that is not here) asks it first without waiting: the hello goes back in front
// of the input and the connection reads nothing more until the answer is in; then the step runs
// again on the connection's own thread and the directory answers at once. So a slow store holds
// up only the hellos that need it, never the I/O thread.
bool TMySocketManager::AwaitsDirectory(const TMyIOCPClientPtr& AClient, THelloRole& AHello,
                                       const TQvexMessage& AMsg, const std::string& ABody) {
  if (AHello.DirectoryAnswered) {
    AHello.DirectoryAnswered = false;
    return false;
  }
  TZelmVersion version;
  AClient->Version.CopyTo(version);
  version.UnSerialize(AMsg.Data);
  const std::string id = TMyCommonUtils::NormalizeInternetId(version.ID);
  using TQuestion = IInternetIdDirectory::TQuestion;
  TQuestion question;
  std::string about = id;
  const auto channel = static_cast<THelloChannel>(AMsg.IntParam);
  if (version.Kind == kKindHost && channel == THelloChannel::Idle) {
    question = TQuestion::Claim;
  } else if (version.Kind == kKindHost && channel == THelloChannel::Data) {
    // With its idle channel here, this node's own binding decides; else it may be linked there.
    if (FChannels->FindOnline(id)) return false;
    question = TQuestion::Holder;
  } else if (version.Kind == kKindViewer && channel == THelloChannel::Data && FOptions.NodeLinks) {
    about = TMyCommonUtils::NormalizeInternetId(AMsg.StringParam);
    if (FChannels->FindOnline(about)) return false;
    question = TQuestion::Holder;
  } else {
    return false;
  }
  if (about.empty()) return false;
  std::weak_ptr<TMyIOCPClient> waiting = AClient;
  const bool asked = FInternetIdDirectory->Prepare(
      question, about, std::string(version.SystemHash), AClient, [this, waiting] {
        if (auto client = waiting.lock())
          client->Post([this, client] { ResumeAfterDirectory(client); });
      });
  if (!asked) return false;
  AClient->InputBuffer.insert(0,
                              EncodeFrameLength(static_cast<std::int64_t>(ABody.size())) + ABody);
  AClient->SetState(TChannelStep::Started);
  AHello.AwaitingDirectory = true;
  return true;
}

void TMySocketManager::ResumeAfterDirectory(const TMyIOCPClientPtr& AClient) {
  auto* hello = AClient->As<THelloRole>();
  if (!hello) return;
  hello->AwaitingDirectory = false;
  hello->DirectoryAnswered = true;
  ProcessClientData(AClient);
}

void TMySocketManager::ClassifyHello(const TMyIOCPClientPtr& AClient, THelloRole& AHello,
                                     TQvexMessage& AMsg, const std::string& ABody) {
  // Read over the record the connection holds: a body that does not parse leaves it as it was.
  TZelmVersion version;
  AClient->Version.CopyTo(version);
  version.UnSerialize(AMsg.Data);
  version.ID = TMyCommonUtils::NormalizeInternetId(version.ID);
  AClient->Version.Assign(version);
  AMsg.StringParam = TMyCommonUtils::NormalizeInternetId(AMsg.StringParam);
  AClient->SetState(TChannelStep::Started);
  const auto channel = static_cast<THelloChannel>(AMsg.IntParam);
  // From here on a role given replaces AHello.
  switch (version.Kind) {
    case kKindHost: {
      // A data channel that reached another node than its host's idle channel goes there.
      if (channel == THelloChannel::Data) {
        if (LinkToHolder(AClient, AHello, version.ID, ABody)) return;
        GiveRole<THostDataRole>(AClient, AHello);
      } else if (channel == THelloChannel::Idle) {
        GiveRole<THostIdleRole>(AClient, AHello);
      }
      bool allow = true;
      if (OnConnectRequest) OnConnectRequest(AClient, AMsg.StringParam2, "", false, allow);
      if (!allow || !BindHostChannel(AClient)) {
        ServerCounters().Refuse(allow ? TRefusal::Other : TRefusal::Access);
        AClient->MarkClosing();
        return;
      }
      break;
    }
    case kKindViewer: {
      if (channel == THelloChannel::Messages) {
        GiveRole<TViewerMessageRole>(AClient, AHello);
      } else if (channel == THelloChannel::Data) {
        if (LinkToHolder(AClient, AHello, AMsg.StringParam, ABody)) return;
        bool allow = true;
        if (OnConnectRequest) {
          OnConnectRequest(AClient, AMsg.StringParam2, AMsg.StringParam3, true, allow);
        }
        if (!allow) {
          ServerCounters().Refuse(TRefusal::Access);
          AClient->MarkClosing();
          return;
        }
        GiveRole<TViewerRequestRole>(AClient, AHello).ConnectTo = AMsg.StringParam;
      }
      break;
    }
    case kKindEcho:
      GiveRole<TEchoRole>(AClient, AHello);
      break;
    case kKindAddressBookClient:
      if (LinkToBooks(AClient, AHello, ABody)) return;
      GiveRole<TAddressBookRole>(AClient, AHello);
      ServerCounters().AddressBookSessionsOpened.Add();
      if (OnConnectAddressBook) OnConnectAddressBook(*this, AClient);
      break;
    default:
      break;  // unidentified: waits for a new hello
  }
  const TChannelRole role = AClient->Role();
  if (!AClient->Closing() && static_cast<std::size_t>(role) < kHelloKinds) {
    ServerCounters().Hellos.Add(static_cast<std::size_t>(role));
  }
}

// A viewer (or a host's data channel) for a host whose idle channel another server of the
// cluster holds goes there as it came (see uNodeLinkOpener.h); that server decides everything
// about it. The hello's body is taken off the input.
bool TMySocketManager::LinkToHolder(const TMyIOCPClientPtr& AClient, THelloRole& AHello,
                                    const std::string& AHostId, const std::string& ABody) {
  if (!FOptions.NodeLinks || AHostId.empty() || FChannels->FindOnline(AHostId)) return false;
  return HandOverToLink(AClient, AHello, ABody, [&](std::string AReceived) {
    return FOptions.NodeLinks->Open(AClient, AHostId, std::move(AReceived));
  });
}

// An address-book client of a cluster goes to the server that holds the books.
bool TMySocketManager::LinkToBooks(const TMyIOCPClientPtr& AClient, THelloRole& AHello,
                                   const std::string& ABody) {
  if (!FOptions.NodeLinks) return false;
  return HandOverToLink(AClient, AHello, ABody, [&](std::string AReceived) {
    return FOptions.NodeLinks->OpenToBooks(AClient, std::move(AReceived));
  });
}

// Hands everything the connection sent (the hello's length and body, and what followed) to the
// link AOpen makes; false, and nothing changed, when it makes none.
bool TMySocketManager::HandOverToLink(
    const TMyIOCPClientPtr& AClient, THelloRole& AHello, const std::string& ABody,
    const std::function<std::shared_ptr<IViewerLink>(std::string)>& AOpen) {
  std::string received = EncodeFrameLength(static_cast<std::int64_t>(ABody.size())) + ABody;
  received += AClient->InputBuffer;
  auto link = AOpen(std::move(received));
  if (!link) return false;
  AClient->InputBuffer.clear();
  AClient->InputBuffer.shrink_to_fit();
  GiveRole<TLinkedRole>(AClient, AHello).Link = std::move(link);
  return true;
}

// An admitted host channel and its Internet-ID's binding to the host's machine fingerprint (see
// uInternetIdDirectory.h): an idle channel claims the ID, a data channel must match its holder.
// False refuses the channel.
bool TMySocketManager::BindHostChannel(const TMyIOCPClientPtr& AClient) {
  const std::string id(AClient->Version.ID());
  const std::string fingerprint(AClient->Version.SystemHash());
  auto* idle = AClient->As<THostIdleRole>();
  const bool data = AClient->Role() == TChannelRole::HostData;
  if (id.empty() || (!idle && !data)) return true;
  bool granted = true;
  if (data) {
    granted = FInternetIdDirectory->Admits(id, fingerprint, *AClient);
  } else {
    auto claim = FInternetIdDirectory->Claim(id, fingerprint, AClient);
    granted = claim.Granted;
    if (granted) idle->HoldsInternetId = true;
    if (claim.Replaced) {
      // The same machine again: its new channel takes over and the old one goes.
      claim.Replaced->MarkClosing();
      claim.Replaced->Disconnect();
    }
  }
  if (!granted) {
    TMyLogCore::Log(std::string(idle ? "Host" : "Host data channel") + " refused: Internet-ID " +
                    id + " is online from another machine (" + AClient->PeerIP() + ").");
  }
  return granted;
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
  return TMyWaitDataChannelThread::Start(*this, AClient->As<TViewerRequestRole>()->ConnectTo,
                                         AClient, CurrentVersionData());
}

}  // namespace tarvox
