// A message document from a peer: reading it raises at most EConvertError, and a message the
// server writes reads back unchanged.
#include "FuzzCommon.h"
#include "FuzzRead.h"
#include "uQXSProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  tarvox::TQvexMessage message;
  if (!tarvox::fuzz::ReadDocument(message, tarvox::fuzz::AsView(AData, ASize))) return 0;
  tarvox::fuzz::CheckStableRoundTrip(message, [](tarvox::TQvexMessage&) {});
  // The Base64 form carries the same document.
  tarvox::TQvexMessage viaBase64;
  viaBase64.UnSerializeFromBase64(message.SerializeToBase64());
  if (!viaBase64.IsSameAs(message)) tarvox::fuzz::Fail("Base64 form differs");
  return 0;
}
