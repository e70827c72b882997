#include "uIocpSocketClient.h"

#include <cstring>

#include "uCommonUtils.h"
#include "uRelayFraming.h"
#include "uTickSource.h"

namespace tarvox {

TMyIOCPClient::TMyIOCPClient() { Init(); }

TMyIOCPClient::~TMyIOCPClient() {
  if (IsAddressBookClient && AddressBookThread) AddressBookThread->Terminate();
}

void TMyIOCPClient::Initialize() { TIocpSocketConnection::Initialize(); }

void TMyIOCPClient::Finalize() {
  // The kit's last reference is gone: no thread runs this connection any more.
  std::shared_ptr<TMyAddressBookWorker> worker = std::move(AddressBookThread);
  AddressBookThread.reset();
  IsAddressBookClient = false;
  FPeerClient = std::weak_ptr<TMyIOCPClient>();
  InputBuffer.clear();
  InputBuffer.shrink_to_fit();
  InputWatermark.Unwatch();
  InputWatermark.Update(0);
  Link.reset();
  if (worker) worker->Terminate();
  TIocpSocketConnection::Finalize();
}

void TMyIOCPClient::Init() {
  const std::string id = TMyCommonUtils::GenerateUID();
  id.copy(FId.data(), FId.size());
  FState = kStateIdentified;
  FKind = kClientUnidentified;
  FPeerClient = std::weak_ptr<TMyIOCPClient>();
  NeedDataSize = 0;
  SetInternetId(std::string());
  ViewerRole.reset();
  const auto now = TTickSource::Now();
  FLastWriteCompletion = now;
  FLastKeepAlive = now;
  InputBuffer.clear();
  // A pooled object must not keep the previous peer's record: a later hello whose body does not
  // read would otherwise take that peer's role and Internet-ID.
  Version.Reset();
  PairingClaimed = false;
  MessageRole.reset();
  KeepAliveQueued = false;
  ListedOnline = false;
  ProxyPreludeDone = false;
  AdmissionDeferred = false;
  IdleBytesHeld = 0;
}

void TMyIOCPClient::WriteBuffer(const void* ABuffer, std::size_t ASize) {
  InputBuffer.append(static_cast<const char*>(ABuffer), ASize);
}

bool TMyIOCPClient::SendControlFrame(std::string_view ABody) {
  return Send(BuildControlFrame(ABody)) >= 0;
}

std::size_t TMyIOCPClient::ReadBuffer(void* ABuffer, std::size_t ASize) {
  if (ASize == 0 || ASize > kMaxReadBufferSize) return 0;
  const std::size_t n = std::min(ASize, InputBuffer.size());
  std::memcpy(ABuffer, InputBuffer.data(), n);
  InputBuffer.erase(0, n);
  return n;
}

void TMyIOCPClient::AssignToInfo(TMyIOCPClientInfo& ADest) const {
  std::lock_guard destLock(ADest.Locker());
  ADest.ResetDefault();
  ADest.ID = ID();
  ADest.InternetId = InternetId();
  ADest.IP = PeerIP();
  ADest.DeviceName = Version.DeviceName();
  ADest.BytesRead = BytesRead();
  ADest.BytesWritten = BytesWritten();
  ADest.Kind = Kind();
  ADest.VersionBase64 = Version.SerializeToBase64();
}

void TMyIOCPClient::Unlink() {
  SetKind(kClientClosing);
  Post([self = Self()] { self->SetPeerClient(nullptr); });
}

}  // namespace tarvox
