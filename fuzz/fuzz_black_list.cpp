// The black-list file black_ip_address.txt as an operator may leave it: any bytes give entries
// without line ends, and screening an address against them does not fault.
#include "FuzzCommon.h"
#include "uViewerScreening.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const auto entries = tarvox::ParseBlackListFile(tarvox::fuzz::AsView(AData, ASize));
  for (const auto& entry : entries) {
    if (entry.empty()) tarvox::fuzz::Fail("empty black-list entry");
    if (entry.find_first_of("\r\n") != std::string::npos) {
      tarvox::fuzz::Fail("line end in a black-list entry", entry);
    }
    const std::string address = tarvox::NormalizeScreenedAddress(entry);
    if (address != tarvox::NormalizeScreenedAddress(address)) {
      tarvox::fuzz::Fail("address normalisation is not stable", entry);
    }
    (void)tarvox::SameIgnoreCase(address, entry);
  }
  return 0;
}
