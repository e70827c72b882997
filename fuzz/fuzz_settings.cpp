// The stored settings documents (security and config), read both strictly (the administration
// channel) and tolerantly (the settings files). The first byte picks the record and the reader.
#include "FuzzCommon.h"
#include "FuzzRead.h"
#include "InternetIdSettings.h"

namespace {

template <class T>
void Exercise(std::string_view ADocument, bool ATolerant) {
  T settings;
  if (ATolerant) {
    settings.UnSerializeTolerant(ADocument);  // never raises
  } else if (!tarvox::fuzz::ReadDocument(settings, ADocument)) {
    return;
  }
  tarvox::fuzz::CheckStableRoundTrip(settings, [](T&) {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize < 1) return 0;
  const std::string_view document = tarvox::fuzz::AsView(AData + 1, ASize - 1);
  const bool tolerant = (AData[0] & 1) != 0;
  if ((AData[0] & 2) != 0) {
    Exercise<tarvox::TInetIdSecuritySettings>(document, tolerant);
  } else {
    Exercise<tarvox::TInetIdConfigSettings>(document, tolerant);
    tarvox::TInetIdConfigSettings config;
    config.UnSerializeTolerant(document);
    (void)config.Ports();
  }
  return 0;
}
