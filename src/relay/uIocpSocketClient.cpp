#include "uIocpSocketClient.h"

#include <cstring>

#include "uChannelRoles.h"
#include "uCommonUtils.h"
#include "uRelayFraming.h"
#include "uTickSource.h"

namespace tarvox {

TMyIOCPClient::TMyIOCPClient() { Init(); }

TMyIOCPClient::~TMyIOCPClient() = default;

void TMyIOCPClient::Initialize() { TIocpSocketConnection::Initialize(); }

void TMyIOCPClient::Finalize() {
  // The kit's last reference is gone: no thread runs this connection any more. The role goes
  // with what it holds (an address-book worker is told to stop).
  FRole = TChannelRole::Unidentified;
  FRoleState.reset();
  InputBuffer.clear();
  InputBuffer.shrink_to_fit();
  InputWatermark.Unwatch();
  InputWatermark.Update(0);
  TIocpSocketConnection::Finalize();
}

void TMyIOCPClient::Init() {
  const std::string id = TMyCommonUtils::GenerateUID();
  id.copy(FId.data(), FId.size());
  FRole = TChannelRole::Unidentified;
  FRoleState = std::make_unique<THelloRole>();
  FState = TChannelStep::Started;
  FClosing = false;
  InputBuffer.clear();
  // A pooled object must not keep the previous peer's record: a later hello whose body does not
  // read would otherwise take that peer's role and Internet-ID.
  Version.Reset();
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
  ADest.Kind = KindNumber();
  ADest.VersionBase64 = Version.SerializeToBase64();
}

TRelaySide* TMyIOCPClient::Relay() const {
  return Role() == TChannelRole::Unidentified ? nullptr : FRoleState->Relay();
}

std::shared_ptr<TMyIOCPClient> TMyIOCPClient::PeerClient() const {
  const TRelaySide* side = Relay();
  return side ? side->Partner().lock() : nullptr;
}

void TMyIOCPClient::SetPeerClient(const std::shared_ptr<TMyIOCPClient>& APeer) {
  if (TRelaySide* side = Relay()) side->SetPartner(APeer);
}

bool TMyIOCPClient::HasPeerClient() const {
  const TRelaySide* side = Relay();
  return side && !side->Partner().expired();
}

void TMyIOCPClient::Unlink() {
  MarkClosing();
  Post([self = Self()] { self->SetPeerClient(nullptr); });
}

TAddressBookRole::~TAddressBookRole() {
  if (Worker) Worker->Terminate();
}

}  // namespace tarvox
