// One host entry of a book ("qxs_ab_connection").
#include <mutex>

#include "uAddressBookCommon.h"
#include "uAddressBookNodes.h"
#include "uCommonUtils.h"
#include "uHashAndBase64.h"

namespace tarvox {

using namespace abnode;

// The delegated constructor finishes before this body runs. It resets all fields, leaving ID
// empty, so the fresh ID has to be assigned here, afterwards.
TMyABConnectionEntity::TMyABConnectionEntity() : TMyABConnectionEntity(TMyNoFreshId{}) {
  ID = TMyCommonUtils::GenerateUID();
}

// Leaves ID empty for callers that fill it themselves: the book uses this form when it reads
// entries from a document and when it copies them from another book. The virtual ResetDefault
// called here resolves to this class's own version, because a constructor never dispatches to a
// derived class.
TMyABConnectionEntity::TMyABConnectionEntity(TMyNoFreshId) {
  SetXmlRootName("qxs_ab_connection");
  ResetDefault();
}

// Takes no lock itself, so a caller sharing the entry must hold its Locker, as UnSerializeFromNode
// does. The port defaults 5650 and 5655 also stand in the class declaration and in the read calls
// below; all three places must agree, or a new entry and one read from a sparse document would
// differ.
void TMyABConnectionEntity::ResetDefault() {
  ResetTreeFields();
  Modified = false;
  Comment.clear();
  SortOrder = 0;
  PeerHost.clear();
  Port = 5650;
  UseIPv6 = UseCascadeConnect = AllowCallback = UseInternetId = UseCustomServer = false;
  CascadeHost.clear();
  PeerId.clear();
  CustomServerAddress.clear();
  CustomServerPort = 5655;
  UseInetIdIPv6 = InetIdUsePin = AutoLogon = SavePassword = false;
  InetIdPin.clear();
  ProxySettings.clear();
  Pwd.clear();
  NeedMyUserName = MyUserSavePassword = NeedAuthorityHost = false;
  MyUserName.clear();
  MyUserPassword.clear();
  AuthorityHostCode.clear();
}

// AddConnection calls this while holding the book's Locker, so the lock order is book first, then
// entry.
void TMyABConnectionEntity::SetModified() {
  std::lock_guard lock(Locker());
  Modified = true;
}

void TMyABConnectionEntity::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  // Old children go first, so writing twice into one node does not leave two sets of elements.
  RemoveChildren(ANode);
  SetAttribute(ANode, "id", ID);
  SetAttribute(ANode, "parent_id", ParentID);
  WriteStringNode(ANode, "ab_id", ABID);
  WriteStringNode(ANode, "caption", Caption);
  WriteBooleanNode(ANode, "read_only", ReadOnly);
  WriteStringNode(ANode, "comment", Comment);
  WriteIntegerNode(ANode, "sort_order", SortOrder);
  WriteStringNode(ANode, "peer_host", PeerHost);
  WriteIntegerNode(ANode, "port", Port);
  WriteBooleanNode(ANode, "use_ip_v6", UseIPv6);
  WriteBooleanNode(ANode, "use_cascade_connect", UseCascadeConnect);
  WriteStringNode(ANode, "cascade_host", CascadeHost);
  WriteBooleanNode(ANode, "allow_callback", AllowCallback);
  WriteBooleanNode(ANode, "use_internet_id", UseInternetId);
  WriteStringNode(ANode, "peer_id", PeerId);
  WriteBooleanNode(ANode, "use_custom_server", UseCustomServer);
  WriteStringNode(ANode, "custom_server_address", CustomServerAddress);
  WriteIntegerNode(ANode, "custom_server_port", CustomServerPort);
  WriteBooleanNode(ANode, "use_inet_id_ip_v6", UseInetIdIPv6);
  WriteBooleanNode(ANode, "inet_id_use_pin", InetIdUsePin);
  // This value, Pwd and MyUserPassword are written as Base64 and must be decoded under the same
  // names when read. A pin of 1234 becomes MTIzNA== in the document.
  WriteStringNode(ANode, "inet_id_pin", TMyHashUtils::StringToBase64(InetIdPin));
  WriteStringNode(ANode, "proxy_settings", ProxySettings);
  WriteBooleanNode(ANode, "auto_logon", AutoLogon);
  WriteBooleanNode(ANode, "save_password", SavePassword);
  WriteStringNode(ANode, "enc_pwd", TMyHashUtils::StringToBase64(Pwd));
  WriteBooleanNode(ANode, "need_my_user_name", NeedMyUserName);
  WriteStringNode(ANode, "my_user_name", MyUserName);
  WriteStringNode(ANode, "my_user_password", TMyHashUtils::StringToBase64(MyUserPassword));
  WriteBooleanNode(ANode, "my_user_save_password", MyUserSavePassword);
  WriteBooleanNode(ANode, "need_authority_host", NeedAuthorityHost);
  WriteStringNode(ANode, "authority_host_code", AuthorityHostCode);
  if (!SerializeOptions.ForPublic) WriteAcl(ANode, ACL);
  // Cleared last, so an exception during writing leaves the entry marked. It is cleared whatever
  // the options are, so code that needs the flag must look at it before serialising.
  Modified = false;
}

// Resets first, then reads each element with the same default, so nothing from the entry's earlier
// contents survives a missing element. A document without "port" gives 5650. Modified ends up
// false.
void TMyABConnectionEntity::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  ResetDefault();
  ReadTreeFields(ANode);
  Comment = ReadStringNodeValue(ANode, "comment", "");
  SortOrder = ReadIntegerNodeValue(ANode, "sort_order", 0);
  PeerHost = ReadStringNodeValue(ANode, "peer_host", "");
  Port = ReadIntegerNodeValue(ANode, "port", 5650);
  UseIPv6 = ReadBooleanNodeValue(ANode, "use_ip_v6", false);
  UseCascadeConnect = ReadBooleanNodeValue(ANode, "use_cascade_connect", false);
  CascadeHost = ReadStringNodeValue(ANode, "cascade_host", "");
  AllowCallback = ReadBooleanNodeValue(ANode, "allow_callback", false);
  UseInternetId = ReadBooleanNodeValue(ANode, "use_internet_id", false);
  PeerId = ReadStringNodeValue(ANode, "peer_id", "");
  UseCustomServer = ReadBooleanNodeValue(ANode, "use_custom_server", false);
  CustomServerAddress = ReadStringNodeValue(ANode, "custom_server_address", "");
  CustomServerPort = ReadIntegerNodeValue(ANode, "custom_server_port", 5655);
  UseInetIdIPv6 = ReadBooleanNodeValue(ANode, "use_inet_id_ip_v6", false);
  InetIdUsePin = ReadBooleanNodeValue(ANode, "inet_id_use_pin", false);
  InetIdPin = TMyHashUtils::Base64ToString(ReadStringNodeValue(ANode, "inet_id_pin", ""));
  ProxySettings = ReadStringNodeValue(ANode, "proxy_settings", "");
  AutoLogon = ReadBooleanNodeValue(ANode, "auto_logon", false);
  SavePassword = ReadBooleanNodeValue(ANode, "save_password", false);
  Pwd = TMyHashUtils::Base64ToString(ReadStringNodeValue(ANode, "enc_pwd", ""));
  NeedMyUserName = ReadBooleanNodeValue(ANode, "need_my_user_name", false);
  MyUserName = ReadStringNodeValue(ANode, "my_user_name", "");
  MyUserPassword = TMyHashUtils::Base64ToString(ReadStringNodeValue(ANode, "my_user_password", ""));
  MyUserSavePassword = ReadBooleanNodeValue(ANode, "my_user_save_password", false);
  NeedAuthorityHost = ReadBooleanNodeValue(ANode, "need_authority_host", false);
  AuthorityHostCode = ReadStringNodeValue(ANode, "authority_host_code", "");
  // With ForPublic set, neither the reset nor this line touches the access list, so the entry
  // keeps the one it had before the read.
  if (!SerializeOptions.ForPublic) ReadAcl(ANode, ACL);
}

void TMyABConnectionEntity::Assign(TMyXmlBase& Source) {
  auto* source = dynamic_cast<TMyABConnectionEntity*>(&Source);
  // Only an object of exactly the same class is copied field by field; others go to the base
  // class.
  if (!source || typeid(Source) != typeid(*this)) return TMyXmlBase::Assign(Source);
  if (source == this) return;
  // Takes both locks together with deadlock avoidance, so two threads copying the same pair in
  // opposite directions cannot block each other. The self-assignment test above must come first,
  // since otherwise one Locker would be passed twice.
  std::scoped_lock lock(Locker(), source->Locker());
  ID = source->ID;
  ParentID = source->ParentID;
  ABID = source->ABID;
  Caption = source->Caption;
  ReadOnly = source->ReadOnly;
  Comment = source->Comment;
  SortOrder = source->SortOrder;
  PeerHost = source->PeerHost;
  Port = source->Port;
  UseIPv6 = source->UseIPv6;
  UseCascadeConnect = source->UseCascadeConnect;
  CascadeHost = source->CascadeHost;
  AllowCallback = source->AllowCallback;
  UseInternetId = source->UseInternetId;
  PeerId = source->PeerId;
  UseCustomServer = source->UseCustomServer;
  CustomServerAddress = source->CustomServerAddress;
  CustomServerPort = source->CustomServerPort;
  UseInetIdIPv6 = source->UseInetIdIPv6;
  InetIdUsePin = source->InetIdUsePin;
  InetIdPin = source->InetIdPin;
  ProxySettings = source->ProxySettings;
  AutoLogon = source->AutoLogon;
  SavePassword = source->SavePassword;
  Pwd = source->Pwd;
  NeedMyUserName = source->NeedMyUserName;
  MyUserName = source->MyUserName;
  MyUserPassword = source->MyUserPassword;
  MyUserSavePassword = source->MyUserSavePassword;
  NeedAuthorityHost = source->NeedAuthorityHost;
  AuthorityHostCode = source->AuthorityHostCode;
  // This entry's option decides, not the source's, so a caller copying access lists must set
  // ForPublic to false on the target.
  if (!SerializeOptions.ForPublic) ACL.Assign(source->ACL);
}

}  // namespace tarvox
