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
#include "uLogCore.h"
#include "uLogText.h"
#include "uProgramPaths.h"
#include "uRelayFraming.h"
#include "uServThread.h"
#include "uTickSource.h"
#include "uWaitDataChannelThread.h"

namespace tarvox {

namespace {

// Status messages decoded at once, and queued behind them.
constexpr std::size_t kMessagePoolThreads = 4;
constexpr std::size_t kMessagePoolQueue = 10000;

std::string UpperAscii(std::string_view AText) {
  std::string result(AText);
  for (auto& ch : result) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return result;
}

template <typename TList>
bool RemoveFrom(TList& AList, const TMyIOCPClientPtr& AClient) {
  auto it = std::find(AList.begin(), AList.end(), AClient);
  if (it == AList.end()) return false;
  AList.erase(it);
  return true;
}

}  // namespace

bool TryLockYielding(std::recursive_mutex& ALock) {
  constexpr int kYields = 64;
  for (int i = 0; i < kYields; ++i) {
    if (ALock.try_lock()) return true;
    std::this_thread::yield();
  }
  return false;
}

bool TryLockFor(std::recursive_mutex& ALock, unsigned ATimeoutMs, unsigned ASleepMs) {
  if (TryLockYielding(ALock)) return true;
  const auto start = std::chrono::steady_clock::now();
  while (!ALock.try_lock()) {
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(ATimeoutMs)) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ASleepMs));
  }
  return true;
}

TMySocketManager::TMySocketManager(TSimpleIocpTcpServer* AIOCPServer,
                                   TMySocketManagerOptions AOptions)
    : TMyXmlBase(TMyXmlParserType::ptNativeXML),
      FIOCPServer(AIOCPServer),
      FOptions(std::move(AOptions)) {
  SetXmlRootName("server_connection_list");
  FHome = FOptions.Home.empty() ? TProgramPaths::Home() : FOptions.Home;
  FInternetIdDirectory = FOptions.InternetIdDirectory
                             ? FOptions.InternetIdDirectory
                             : std::make_shared<TLocalInternetIdDirectory>();
  LoadBlackList();
  FStatLog = std::make_unique<TMyStatLog>(FHome / "stat", FOptions.RunStatWriterThread);
  FMessagePool = std::make_unique<TMyBoundedTaskPool>(kMessagePoolThreads, kMessagePoolQueue);
  // A wait task per admitted viewer: the manager starts none beyond the 200 limit, so the pool
  // only needs room for a burst that passes it by a few.
  FWaitPool = std::make_unique<TMyBoundedTaskPool>(kMaxWaitDataChannelThreads + 16,
                                                   kMaxWaitDataChannelThreads + 16);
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
  }
  // Break the links between paired connections so every object can go back to the kit.
  std::lock_guard work(FWorkLocker);
  for (auto& client : FWorkChannelList) client->SetPeerClient(nullptr);
}

void TMySocketManager::StopWorkers() {
  FStopping = true;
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
}

void TMySocketManager::LoadBlackList() {
  const auto path = FHome / "black_ip_address.txt";
  std::ifstream file(path, std::ios::binary);
  if (!file) return;
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto list = ParseBlackListFile(bytes);
  std::string text;
  for (const auto& entry : list) text += entry + "\n";
  tarvox::DebugOutput(text);
  SetBlackIPList(std::move(list));
}

std::vector<std::string> TMySocketManager::BlackIPList() {
  std::lock_guard lock(FIpBlackListLocker);
  return FBlackIPList;
}

void TMySocketManager::SetBlackIPList(std::vector<std::string> AList) {
  std::lock_guard lock(FIpBlackListLocker);
  FBlackIPList = std::move(AList);
}

std::string TMySocketManager::CurrentVersionData() {
  std::lock_guard lock(FCurrentVersionDataLocker);
  return FCurrentVersionData;
}

// ---------------------------------------------------------------------------------------------
// The kit's events

void TMySocketManager::IocpClientConnectedHandler(const TMyIOCPClientPtr& AClient) {
  AClient->Init();
  // One address may keep only so many connections busy before their hello is parsed.
  if (!AClient->HelloSlot.Take(FUnidentifiedPerAddress, AClient->PeerIP())) {
    AClient->SetKind(kClientClosing);
    AClient->Disconnect();
    return;
  }
  AddWorkClient(AClient);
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
  if (AClient->IsAddressBookClient && OnDisconnectAddressBook) {
    OnDisconnectAddressBook(*this, AClient);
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
  if (RelayArrival(AClient, std::string_view(ABuf, static_cast<std::size_t>(ALen)))) {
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
// read while it holds more than a hello (relaying resumes it, see RelayStep).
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

// ---------------------------------------------------------------------------------------------
// Registries

void TMySocketManager::AddWorkClient(const TMyIOCPClientPtr& AClient) {
  std::lock_guard lock(FWorkLocker);
  if (AClient->InWorkList.exchange(true)) return;
  FWorkChannelList.push_back(AClient);
}

void TMySocketManager::DeleteWorkClient(const TMyIOCPClientPtr& AClient) {
  std::lock_guard lock(FWorkLocker);
  if (RemoveFrom(FWorkChannelList, AClient)) AClient->InWorkList = false;
}

bool TMySocketManager::IsWorkClientExists(const TMyIOCPClientPtr& AClient) {
  std::lock_guard lock(FWorkLocker);
  return AClient && AClient->InWorkList.load();
}

TMyIOCPClientPtr TMySocketManager::GetWorkClientById(const std::string& AID) {
  std::lock_guard lock(FWorkLocker);
  for (const auto& client : FWorkChannelList) {
    if (client->ID == AID) return client;
  }
  return nullptr;
}

void TMySocketManager::AddIdleClient(const TMyIOCPClientPtr& AClient) {
  std::lock_guard lock(FIdleLocker);
  if (AClient->InIdleList.exchange(true)) return;
  FIdleChannelList.push_back(AClient);
}

bool TMySocketManager::DeleteIdleClient(const TMyIOCPClientPtr& AClient) {
  std::lock_guard lock(FIdleLocker);
  if (!RemoveFrom(FIdleChannelList, AClient)) return false;
  AClient->InIdleList = false;
  return true;
}

TMyIOCPClientPtr TMySocketManager::GetIdleClientById(const std::string& AID) {
  std::lock_guard lock(FIdleLocker);
  for (const auto& client : FIdleChannelList) {
    if (client->ID == AID) return client;
  }
  return nullptr;
}

TMyIOCPClientPtr TMySocketManager::GetIdleIdCached(const std::string& AID) {
  if (AID.empty()) return nullptr;
  if (!TryLockFor(FIdleIdListLocker, 5000)) return nullptr;
  std::lock_guard lock(FIdleIdListLocker, std::adopt_lock);
  const std::string key = UpperAscii(AID);
  auto it = std::lower_bound(
      FIdleIdList.begin(), FIdleIdList.end(), key,
      [](const TMyIdleIdEntry& AEntry, const std::string& AKey) { return AEntry.Key < AKey; });
  if (it == FIdleIdList.end() || it->Key != key) return nullptr;
  return it->Client;
}

void TMySocketManager::ReplaceIdleIdList(std::vector<TMyIdleIdEntry> AList) {
  for (auto& entry : AList) entry.Key = UpperAscii(entry.InternetId);
  std::stable_sort(AList.begin(), AList.end(),
                   [](const TMyIdleIdEntry& A, const TMyIdleIdEntry& B) { return A.Key < B.Key; });
  std::lock_guard lock(FIdleIdListLocker);
  FIdleIdList.swap(AList);
}

std::vector<std::string> TMySocketManager::IdleIdTexts() {
  std::lock_guard lock(FIdleIdListLocker);
  std::vector<std::string> result;
  result.reserve(FIdleIdList.size());
  for (const auto& entry : FIdleIdList) result.push_back(entry.InternetId);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Console lists

void TMySocketManager::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  const bool idle = SerializeIdle.load();
  std::vector<TMyIOCPClientPtr> chosen;
  {
    std::lock_guard listLock(idle ? FIdleLocker : FWorkLocker);
    const auto& list = idle ? FIdleChannelList : FWorkChannelList;
    const std::size_t count = std::min(list.size(), kMaxConsoleListEntries);
    for (std::size_t i = 0; i < count; ++i) {
      const int kind = list[i]->Kind();
      if (kind == kClientViewerRequest || kind == kClientHostIdle || kind == kClientHostData) {
        chosen.push_back(list[i]);
      }
    }
  }
  // Snapshots are taken outside the list's lock: a connection lock is never waited for while a
  // list lock is held by a thread that may hold it in the other order.
  for (const auto& client : chosen) {
    TMyIOCPClientInfo info;
    client->AssignToInfo(info);
    info.SerializeToNode(ANode.append_child(info.XmlRootName().c_str()));
  }
}

void TMySocketManager::UnSerializeFromNode(pugi::xml_node) {}

// ---------------------------------------------------------------------------------------------
// The hello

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
  ClassifyHello(AClient, message);
  if (AClient->InputBuffer.empty()) AClient->InputBuffer.shrink_to_fit();
  const int kind = AClient->Kind();
  if (kind == kClientClosing) return false;
  if (kind != kClientUnidentified)
    AClient->HelloSlot.Give(FUnidentifiedPerAddress, AClient->PeerIP());
  // A role starts at once; an unidentified connection reads its next hello if one is here.
  return kind != kClientUnidentified || AClient->InputBuffer.size() >= 8;
}

// Called with the connection's lock held.
void TMySocketManager::ClassifyHello(const TMyIOCPClientPtr& AClient, TQvexMessage& AMsg) {
  auto& version = AClient->Version;
  version.UnSerialize(AMsg.Data);
  version.ID = TMyCommonUtils::NormalizeInternetId(version.ID);
  AMsg.StringParam = TMyCommonUtils::NormalizeInternetId(AMsg.StringParam);
  AClient->FriendlyCountryName = TMyUtils::GetWineAvail()
                                     ? std::to_string(version.CountryCode)
                                     : TMyUtils::GetFriendlyNameByGeoId(version.CountryCode);
  AClient->SetState(kStateIdentified);
  const std::int64_t channel = AMsg.IntParam;
  switch (version.Kind) {
    case kKindHost: {
      if (channel == 0) AClient->SetKind(kClientHostData);
      if (channel == 1) AClient->SetKind(kClientHostIdle);
      bool allow = true;
      if (OnConnectRequest) OnConnectRequest(AClient, AMsg.StringParam2, "", false, allow);
      if (!allow || !BindHostChannel(AClient)) {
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
        bool allow = true;
        if (OnConnectRequest) {
          OnConnectRequest(AClient, AMsg.StringParam2, AMsg.StringParam3, true, allow);
        }
        if (!allow) {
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
      AClient->SetKind(kClientAddressBook);
      AClient->IsAddressBookClient = true;
      if (OnConnectAddressBook) OnConnectAddressBook(*this, AClient);
      break;
    default:
      break;  // unidentified: waits for a new hello
  }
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

// ---------------------------------------------------------------------------------------------
// Status queries

void TMySocketManager::ViewerMsgTransportProcessor(TQvexMessage& AMsg,
                                                   const TMyIOCPClientPtr& AClient,
                                                   std::uint64_t ASequence) {
  if (AMsg.Code != MsgCheckIds) return;
  FViewerCheckIdThread->AddClient(AClient, AMsg.Data, ASequence);
}

TMyViewer* TMySocketManager::GetOrAddViewer(const std::string& AAddress) {
  std::lock_guard lock(FViewerListLocker);
  for (auto& viewer : FViewerList) {
    if (viewer->Address == AAddress) return viewer.get();
  }
  auto viewer = std::make_unique<TMyViewer>();
  viewer->Address = AAddress;
  viewer->LastCheck = TTickSource::Now();
  FViewerList.push_back(std::move(viewer));
  return FViewerList.back().get();
}

TMyViewer* TMySocketManager::GetViewerByAddress(const std::string& AAddress) {
  std::lock_guard lock(FViewerListLocker);
  for (auto& viewer : FViewerList) {
    if (SameIgnoreCase(viewer->Address, AAddress)) return viewer.get();
  }
  return nullptr;
}

bool TMySocketManager::IsAddressBlackListed(const std::string& AAddress) {
  const std::string subject = NormalizeScreenedAddress(AAddress);
  if (subject.empty()) return false;
  std::lock_guard lock(FIpBlackListLocker);
  for (const auto& entry : FBlackIPList) {
    std::string fragment = entry;
    for (auto& ch : fragment) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    if (!fragment.empty() && subject.find(fragment) != std::string::npos) return true;
  }
  return false;
}

bool TMySocketManager::DefaultViewerWait(const TMyIOCPClientPtr& AClient) {
  return TMyWaitDataChannelThread::Start(*this, AClient->ConnectTo, AClient, CurrentVersionData());
}

}  // namespace tarvox
