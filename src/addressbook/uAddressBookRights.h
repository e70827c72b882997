#pragma once
// What the request handlers share: one user's address-book rights on the objects of the live
// context ("Read" and "Modify", masks 2 and 1), and the identifiers that a request lists one a
// line.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uAccessMaps.h"
#include "uTextTrim.h"
#include "uUserAccess.h"

namespace tarvox {

// The caller holds the context's lock.
class TMyABRights {
 public:
  TMyABRights(TMyUserAccessContext& AUsers, std::string ASid)
      : FUsers(AUsers), FSid(std::move(ASid)) {}
  bool Read(TMyACL& AACL) { return FUsers.AccessCheck(FSid, &AACL, kAccessRead); }
  bool Modify(TMyACL& AACL) { return FUsers.AccessCheck(FSid, &AACL, kAccessModify); }

 private:
  TMyUserAccessContext& FUsers;
  std::string FSid;
};

// The lines that are not blank, with blanks and control characters around them removed.
inline std::vector<std::string> RequestIdentifiers(const std::vector<std::string>& ALines) {
  std::vector<std::string> ids;
  for (const auto& line : ALines) {
    const std::string_view id = Trim(line);
    if (!id.empty()) ids.emplace_back(id);
  }
  return ids;
}

}  // namespace tarvox
