#pragma once
// Helpers shared by the fuzz targets.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tarvox::fuzz {

inline std::string_view AsView(const std::uint8_t* AData, std::size_t ASize) {
  return {reinterpret_cast<const char*>(AData), ASize};
}

// Stops the run with a message; libFuzzer keeps the input that led here.
[[noreturn]] inline void Fail(const char* AWhat, std::string_view ADetail = {}) {
  std::fprintf(stderr, "fuzz check failed: %s\n%.*s\n", AWhat, static_cast<int>(ADetail.size()),
               ADetail.data());
  std::abort();
}

// A document written by the object must read back into the same document: what the server
// stores or sends once, it can read again.
template <class T, class TPrepare>
void CheckStableRoundTrip(T& AObject, TPrepare APrepare) {
  APrepare(AObject);
  const std::string first = AObject.Serialize();
  T again;
  APrepare(again);
  again.UnSerialize(first);  // must not raise: we wrote it ourselves
  APrepare(again);
  const std::string second = again.Serialize();
  if (first != second) Fail("document changed on a second round", first + "\n----\n" + second);
}

}  // namespace tarvox::fuzz
