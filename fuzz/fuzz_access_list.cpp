// Access lists and the users-and-groups context as stored and as sent by the console; then an
// access check against what was read.
#include "FuzzCommon.h"
#include "FuzzRead.h"
#include "uUserAccess.h"

using tarvox::fuzz::ReadDocument;

// The lowest bit of the first byte picks the document type, odd for an access list and even for
// the users-and-groups context.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize < 1) return 0;
  const std::string_view document = tarvox::fuzz::AsView(AData + 1, ASize - 1);
  if ((AData[0] & 1) != 0) {
    tarvox::TMyACL acl;
    if (!ReadDocument(acl, document)) return 0;
    tarvox::fuzz::CheckStableRoundTrip(acl, [](tarvox::TMyACL&) {});
    tarvox::TMyUserAccessContext context;
    // Each entry is checked with its own Sid and mask, so the lookup meets values that occur in
    // the list.
    for (const auto& ace : acl.ACL) {
      (void)context.AccessCheck(ace->Sid, &acl, ace->AccessMask);
    }
    tarvox::TMyACL child;
    tarvox::TMyUserAccessContext::SetNewInheritedACL(acl, child, false);
  } else {
    tarvox::TMyUserAccessContext context;
    // Set before reading; the round trip sets it again because it builds a fresh context.
    context.SerializeOptions.Content = true;
    if (!ReadDocument(context, document)) return 0;
    tarvox::fuzz::CheckStableRoundTrip(context, [](tarvox::TMyUserAccessContext& AContext) {
      AContext.SerializeOptions.Content = true;
    });
    // Stored names and hashes serve as the credentials; results are ignored.
    for (const auto& user : context.Users()) {
      (void)context.AuthUser(user->Name, user->PasswordHash);
      (void)context.GetObjectBySid(user->ID);
    }
  }
  return 0;
}
