// The hello: how a new relay connection says what it is. A PROXY header first where a policy
// expects or believes one, then hellos until one gives the connection a role (viewer request,
// host idle or data channel, address-book client, echo, status channel), the Internet-ID bound to
// its machine, and a connection for a host or the books that another node of a cluster holds
// handed to a link. These are members of the facade: they read its lists, directory, policies and
// events, which stay private to it.
#include <typeinfo>

#include "uCommonUtils.h"
#include "uIocpSocketManager.h"
#include "uLogCore.h"
#include "uLogText.h"
#include "uRelayFraming.h"
#include "uServThread.h"
#include "uServerCounters.h"

namespace tarvox {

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
  if (AClient->AwaitingDirectory) return false;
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
  if (AwaitsDirectory(AClient, message, body)) return false;
  ClassifyHello(AClient, message, body);
  if (AClient->InputBuffer.empty()) AClient->InputBuffer.shrink_to_fit();
  if (RefusedFromReserve(AClient)) return false;
  const int kind = AClient->Kind();
  if (kind == kClientClosing) return false;
  if (kind != kClientUnidentified)
    AClient->HelloSlot.Give(FUnidentifiedPerAddress, AClient->PeerIP());
  // A role starts at once; an unidentified connection reads its next hello if one is here.
  return kind != kClientUnidentified || AClient->InputBuffer.size() >= 8;
}

// A PROXY header before the hello; false while it has not all arrived or when it was refused.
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
  // Without a header the socket's address is the peer's, and its connection rate is charged now
  // (AdmitSocket left it for the header). A believed header's connection was charged to the one
  // it stands for where that one connected.
  if (!hadHeader && FProxyPolicies.MayCarryHeader(AClient->PeerIP()) &&
      !TakeConnectionRate(AClient->PeerIP())) {
    AClient->SetKind(kClientClosing);
    return false;
  }
  if (hadHeader && !header.Local) {
    AClient->HelloSlot.Give(FUnidentifiedPerAddress, AClient->PeerIP());
    AClient->AddressSlot.Give(FConnectionsPerAddress, AClient->PeerIP());
    AClient->SetPeerAddress(header.SourceAddress, header.SourcePort);
    AClient->AdmissionDeferred = true;  // admitted again by the address that now stands for it
  }
  if (!AClient->AddressSlot.Held() && !TakeAddressShare(AClient)) {
    AClient->SetKind(kClientClosing);
    return false;
  }
  // A believed header's connection counts for the address it names from now on; one admitted
  // beyond its address's unfinished hellos without a believed header takes one now or goes.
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

// A hello whose classification needs the cluster's directory (a host's claim, a viewer's or a
// data channel's host that is not here) asks it first without waiting: the hello goes back in front
// of the input and the connection reads nothing more until the answer is in; then the step runs
// again on the connection's own thread and the directory answers at once. So a slow store holds
// up only the hellos that need it, never the I/O thread.
bool TMySocketManager::AwaitsDirectory(const TMyIOCPClientPtr& AClient, const TQvexMessage& AMsg,
                                       const std::string& ABody) {
  if (AClient->DirectoryAnswered) {
    AClient->DirectoryAnswered = false;
    return false;
  }
  TZelmVersion version;
  AClient->Version.CopyTo(version);
  version.UnSerialize(AMsg.Data);
  const std::string id = TMyCommonUtils::NormalizeInternetId(version.ID);
  using TQuestion = IInternetIdDirectory::TQuestion;
  TQuestion question;
  std::string about = id;
  if (version.Kind == kKindHost && AMsg.IntParam == 1) {
    question = TQuestion::Claim;
  } else if (version.Kind == kKindHost && AMsg.IntParam == 0) {
    // With its idle channel here, this node's own binding decides; else it may be linked there.
    if (FChannels->FindOnline(id)) return false;
    question = TQuestion::Holder;
  } else if (version.Kind == kKindViewer && AMsg.IntParam == 0 && FOptions.NodeLinks) {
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
  AClient->SetState(kStateIdentified);
  AClient->AwaitingDirectory = true;
  return true;
}

void TMySocketManager::ResumeAfterDirectory(const TMyIOCPClientPtr& AClient) {
  AClient->AwaitingDirectory = false;
  AClient->DirectoryAnswered = true;
  ProcessClientData(AClient);
}

void TMySocketManager::ClassifyHello(const TMyIOCPClientPtr& AClient, TQvexMessage& AMsg,
                                     const std::string& ABody) {
  // Read over the record the connection holds: a body that does not parse leaves it as it was.
  TZelmVersion version;
  AClient->Version.CopyTo(version);
  version.UnSerialize(AMsg.Data);
  version.ID = TMyCommonUtils::NormalizeInternetId(version.ID);
  AClient->Version.Assign(version);
  AMsg.StringParam = TMyCommonUtils::NormalizeInternetId(AMsg.StringParam);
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
        AClient->MessageRole = std::make_unique<TViewerMessageRole>();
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
        AClient->ViewerRole = std::make_unique<TViewerRequestRole>();
        AClient->ViewerRole->ConnectTo = AMsg.StringParam;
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
// False refuses the channel.
bool TMySocketManager::BindHostChannel(const TMyIOCPClientPtr& AClient) {
  const std::string id(AClient->Version.ID());
  const std::string fingerprint(AClient->Version.SystemHash());
  const int kind = AClient->Kind();
  if (id.empty() || (kind != kClientHostIdle && kind != kClientHostData)) return true;
  bool granted = true;
  if (kind == kClientHostData) {
    granted = FInternetIdDirectory->Admits(id, fingerprint, *AClient);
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

}  // namespace tarvox
