#pragma once
// Reading a fuzzed document the way the server does: a text that does not convert raises
// EConvertError, an expected outcome; anything else escapes and stops the run.
#include <string_view>

#include "uMyXmlObject.h"

namespace tarvox::fuzz {

// True when AObject read ADocument.
template <class T>
bool ReadDocument(T& AObject, std::string_view ADocument) {
  try {
    AObject.UnSerialize(ADocument);
    return true;
  } catch (const tarvox::EConvertError&) {
    return false;
  }
}

}  // namespace tarvox::fuzz
