// Address-book documents: the stored context (data.xml with its books), a single book (ab_*.xml)
// and the request bodies viewers send. Reading raises at most EConvertError; what the server
// writes reads back unchanged; filtering a context for a user does not fault.
#include "FuzzCommon.h"
#include "FuzzRead.h"
#include "uAddressBookContexts.h"

using tarvox::fuzz::ReadDocument;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize < 1) return 0;
  const std::string_view document = tarvox::fuzz::AsView(AData + 1, ASize - 1);
  switch (AData[0] & 3) {
    case 0: {
      tarvox::TMyABContext context;
      if (!ReadDocument(context, document)) return 0;
      tarvox::fuzz::CheckStableRoundTrip(context, [](tarvox::TMyABContext&) {});
      // Each user's view of the books.
      for (const auto& user : context.UserAccessContext.Users()) {
        tarvox::TMyABList view;
        view.Assign(context.ABListContext);
        (void)view.PrepareForUser(user->ID, context.UserAccessContext);
      }
      break;
    }
    case 1: {
      tarvox::TMyABEntity book;
      if (!ReadDocument(book, document)) return 0;
      tarvox::fuzz::CheckStableRoundTrip(book, [](tarvox::TMyABEntity&) {});
      break;
    }
    case 2: {
      tarvox::TMyABConnectionEntity connection;
      if (!ReadDocument(connection, document)) return 0;
      tarvox::fuzz::CheckStableRoundTrip(connection, [](tarvox::TMyABConnectionEntity&) {});
      break;
    }
    default: {
      tarvox::TMyABOperationInfo info;
      if (!ReadDocument(info, document)) return 0;
      tarvox::fuzz::CheckStableRoundTrip(info, [](tarvox::TMyABOperationInfo&) {});
      tarvox::TMyABList list;
      (void)ReadDocument(list, info.Data1);
      tarvox::TMyABGroupEntity group;
      (void)ReadDocument(group, info.Data2);
      break;
    }
  }
  return 0;
}
