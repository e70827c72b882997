// One host entry of a book ("qxs_ab_connection").
#include <mutex>

#include "uAddressBookCommon.h"
#include "uAddressBookNodes.h"
#include "uCommonUtils.h"

namespace tarvox {

using namespace abnode;

namespace {

using TEntry = TMyABConnectionEntity;
constexpr auto kConnectionFields = std::make_tuple(
    Field("comment", &TEntry::Comment), Field("sort_order", &TEntry::SortOrder, 0),
    Field("peer_host", &TEntry::PeerHost), Field("port", &TEntry::Port, 5650),
    Field("use_ip_v6", &TEntry::UseIPv6, false),
    Field("use_cascade_connect", &TEntry::UseCascadeConnect, false),
    Field("cascade_host", &TEntry::CascadeHost),
    Field("allow_callback", &TEntry::AllowCallback, false),
    Field("use_internet_id", &TEntry::UseInternetId, false), Field("peer_id", &TEntry::PeerId),
    Field("use_custom_server", &TEntry::UseCustomServer, false),
    Field("custom_server_address", &TEntry::CustomServerAddress),
    Field("custom_server_port", &TEntry::CustomServerPort, 5655),
    Field("use_inet_id_ip_v6", &TEntry::UseInetIdIPv6, false),
    Field("inet_id_use_pin", &TEntry::InetIdUsePin, false),
    Field("inet_id_pin", &TEntry::InetIdPin).As(TFieldCoding::Base64Text),
    Field("proxy_settings", &TEntry::ProxySettings), Field("auto_logon", &TEntry::AutoLogon, false),
    Field("save_password", &TEntry::SavePassword, false),
    Field("enc_pwd", &TEntry::Pwd).As(TFieldCoding::Base64Text),
    Field("need_my_user_name", &TEntry::NeedMyUserName, false),
    Field("my_user_name", &TEntry::MyUserName),
    Field("my_user_password", &TEntry::MyUserPassword).As(TFieldCoding::Base64Text),
    Field("my_user_save_password", &TEntry::MyUserSavePassword, false),
    Field("need_authority_host", &TEntry::NeedAuthorityHost, false),
    Field("authority_host_code", &TEntry::AuthorityHostCode));

}  // namespace

// The delegated constructor finishes before this body runs. It resets all fields, leaving ID
// empty, so the fresh ID has to be assigned here, afterwards.
TMyABConnectionEntity::TMyABConnectionEntity() : TMyABConnectionEntity(TMyNoFreshId{}) {
  ID = TMyCommonUtils::GenerateUID();
}

TMyABConnectionEntity::TMyABConnectionEntity(TMyNoFreshId) : TMyABTreeEntity("qxs_ab_connection") {
  ResetDefault();
}

void TMyABConnectionEntity::ResetDefault() {
  ResetTreeFields();
  Modified = false;
  ResetFields(*this, kConnectionFields);
}

// AddConnection calls this while holding the book's Locker, so the lock order is book first, then
// entry.
void TMyABConnectionEntity::SetModified() {
  std::lock_guard lock(Locker());
  Modified = true;
}

void TMyABConnectionEntity::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  RemoveChildren(ANode);
  WriteTreeFields(ANode);
  WriteFields(ANode, *this, kConnectionFields);
  if (!SerializeOptions.ForPublic) WriteAcl(ANode, ACL);
  Modified = false;
}

void TMyABConnectionEntity::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  ResetDefault();
  ReadTreeFields(ANode);
  ReadFields(ANode, *this, kConnectionFields);
  if (!SerializeOptions.ForPublic) ReadAcl(ANode, ACL);
}

void TMyABConnectionEntity::Assign(TMyXmlBase& ASource) {
  TMyABConnectionEntity* source = AssignSource<TMyABConnectionEntity>(ASource);
  if (source == nullptr) return;
  std::scoped_lock lock(Locker(), source->Locker());
  AssignTreeFields(*source);
  CopyFields(*this, *source, kConnectionFields);
  if (!SerializeOptions.ForPublic) ACL.Assign(source->ACL);
}

}  // namespace tarvox
