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
      AClient->SetInternetId(version.ID);
      break;
    }
    case kKindViewer: {
      AClient->SetInternetId(version.ID);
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
    TMyLogCore::Log(std::string(idle ? "Host" : "Host data channel") +
                    " refused: Internet-ID " + id + " is online from another machine (" +
                    AClient->PeerIP() + ").");
  }
  return granted;
}

}  // namespace tarvox
