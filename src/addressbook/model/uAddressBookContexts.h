#pragma once
// Everything the address-book service persists as one unit: the books and the users and groups
// that their access lists name.
#include <string_view>

#include "uAddressBookCommon.h"
#include "uUserAccess.h"

namespace tarvox {

// Root "ab_context": child "ab_list" (the books), then "user_access_context" (users and groups).
class TMyABContext : public TMyXmlBase {
 public:
  TMyABContext();
  TMyABList ABListContext;
  TMyUserAccessContext UserAccessContext;
  TMySerializeOptions SerializeOptions{false, true};

  // Under the context's Locker: the first connection of any book with that Internet-ID.
  TMyABConnectionEntity* GetConnectionByInternetId(std::string_view AInternetId);

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
  void ResetDefault() override;
  // Takes the source's options (and puts them on both sides' parts), then copies both parts.
  void Assign(TMyXmlBase& ASource) override;
};

// Reads the headers document ("data.xml": the book list, users and groups) into AContext; the
// books' entries live in their own files. Raises what parsing raises.
void LoadContextHeaders(TMyABContext& AContext, std::string_view AXml);

}  // namespace tarvox
