#include "uAddressBookContexts.h"

#include <mutex>

#include "uAddressBookNodes.h"
#include "uIdLists.h"

namespace tarvox {
namespace {

// Puts the context's options on a part for the duration of one node operation, under the part's
// own Locker.
template <typename T>
void WithOptions(T& APart, const TMySerializeOptions& AOptions, auto&& AOperation) {
  std::lock_guard lock(APart.Locker());
  TOptionsScope scope(APart, AOptions);
  AOperation();
}

}  // namespace

TMyABContext::TMyABContext() : TMyXmlBase("ab_context") { ResetDefault(); }

void TMyABContext::ResetDefault() {
  std::lock_guard lock(Locker());
  ABListContext.ResetDefault();
  UserAccessContext.ResetDefault();
}

TMyABConnectionEntity* TMyABContext::GetConnectionByInternetId(std::string_view AInternetId) {
  std::lock_guard lock(Locker());
  return ABListContext.GetConnectionByInternetId(AInternetId);
}

void TMyABContext::SerializeToNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  pugi::xml_node list = abnode::FindOrAdd(ANode, "ab_list");
  WithOptions(ABListContext, SerializeOptions, [&] { ABListContext.SerializeToNode(list); });
  pugi::xml_node users = abnode::FindOrAdd(ANode, "user_access_context");
  WithOptions(UserAccessContext, SerializeOptions,
              [&] { UserAccessContext.SerializeToNode(users); });
}

void TMyABContext::UnSerializeFromNode(pugi::xml_node ANode) {
  std::lock_guard lock(Locker());
  // Resetting first means that a document lacking one of the two children leaves that part at its
  // defaults.
  ResetDefault();
  if (pugi::xml_node list = ANode.child("ab_list")) {
    WithOptions(ABListContext, SerializeOptions, [&] { ABListContext.UnSerializeFromNode(list); });
  }
  if (pugi::xml_node users = ANode.child("user_access_context")) {
    WithOptions(UserAccessContext, SerializeOptions,
                [&] { UserAccessContext.UnSerializeFromNode(users); });
  }
}

void TMyABContext::Assign(TMyXmlBase& ASource) {
  TMyABContext* source = AssignSource<TMyABContext>(ASource);
  if (source == nullptr) return;
  std::scoped_lock lock(Locker(), source->Locker());
  SerializeOptions = source->SerializeOptions;
  for (TMyABContext* side : {source, this}) {
    side->ABListContext.SerializeOptions = SerializeOptions;
    side->UserAccessContext.SerializeOptions = SerializeOptions;
  }
  ABListContext.Assign(source->ABListContext);
  UserAccessContext.Assign(source->UserAccessContext);
}

// The options must be set before parsing, and they stay on AContext afterwards.
void LoadContextHeaders(TMyABContext& AContext, std::string_view AXml) {
  AContext.SerializeOptions.Content = false;
  AContext.SerializeOptions.ForPublic = false;
  AContext.UnSerialize(AXml);
}

}  // namespace tarvox
