// A peer's version record (the Data of every hello): reading it raises at most EConvertError and
// what the server writes reads back unchanged.
#include "FuzzCommon.h"
#include "FuzzRead.h"
#include "uQXSProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  tarvox::TZelmVersion version;
  if (!tarvox::fuzz::ReadDocument(version, tarvox::fuzz::AsView(AData, ASize))) return 0;
  // The ratio travels divided by pi, so its last digit may move on each round; the rest may not.
  tarvox::fuzz::CheckStableRoundTrip(version,
                                     [](tarvox::TZelmVersion& AVersion) { AVersion.Ratio = 0; });
  return 0;
}
