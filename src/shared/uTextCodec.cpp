#include "uTextCodec.h"

#include <cstdint>

#include "uByteOrder.h"

namespace tarvox {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from AText at APos and advances APos. Overlong forms, surrogates,
// values above U+10FFFF and truncated sequences give U+FFFD and consume one byte.
char32_t DecodeUtf8(std::string_view AText, std::size_t& APos) {
  auto byte = [&](std::size_t AIndex) { return static_cast<unsigned char>(AText[AIndex]); };
  unsigned char lead = byte(APos);
  if (lead < 0x80) {
    ++APos;
    return lead;
  }
  int extra;
  char32_t cp;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    ++APos;
    return kReplacement;
  }
  if (AText.size() - APos <= static_cast<std::size_t>(extra)) {
    ++APos;
    return kReplacement;
  }
  for (int i = 1; i <= extra; ++i) {
    unsigned char next = byte(APos + i);
    if ((next & 0xC0) != 0x80) {
      ++APos;
      return kReplacement;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++APos;
    return kReplacement;
  }
  APos += extra + 1;
  return cp;
}

void AppendUtf8(std::string& AOut, char32_t ACp) {
  if (ACp < 0x80) {
    AOut += static_cast<char>(ACp);
  } else if (ACp < 0x800) {
    AOut += static_cast<char>(0xC0 | (ACp >> 6));
    AOut += static_cast<char>(0x80 | (ACp & 0x3F));
  } else if (ACp < 0x10000) {
    AOut += static_cast<char>(0xE0 | (ACp >> 12));
    AOut += static_cast<char>(0x80 | ((ACp >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACp & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | (ACp >> 18));
    AOut += static_cast<char>(0x80 | ((ACp >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((ACp >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACp & 0x3F));
  }
}

// Calls AEmit with each UTF-16 code unit of AText.
template <typename F>
void ForEachUtf16Unit(std::string_view AText, F&& AEmit) {
  std::size_t pos = 0;
  while (pos < AText.size()) {
    char32_t cp = DecodeUtf8(AText, pos);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten bits DE00.
      cp -= 0x10000;
      AEmit(static_cast<char16_t>(0xD800 + (cp >> 10)));
      AEmit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      AEmit(static_cast<char16_t>(cp));
    }
  }
}

// Converts a sequence of UTF-16 code units (read through AUnit) to UTF-8.
template <typename F>
std::string FromUtf16Units(std::size_t ACount, F&& AUnit) {
  std::string out;
  out.reserve(ACount);
  for (std::size_t i = 0; i < ACount; ++i) {
    char32_t unit = AUnit(i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < ACount) {
      char32_t low = AUnit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // The reverse of the split above: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A high surrogate without its partner is replaced alone; the unit after it is handled in the
    // next round.
    if (unit >= 0xD800 && unit <= 0xDFFF) unit = kReplacement;
    AppendUtf8(out, unit);
  }
  return out;
}

}  // namespace

std::string Utf8ToUtf16LE(std::string_view AText) {
  std::string out;
  // An upper bound: no UTF-8 byte yields more than one unit, as four bytes make at most two.
  out.reserve(AText.size() * 2);
  ForEachUtf16Unit(AText, [&](char16_t AUnit) {
    out += static_cast<char>(AUnit & 0xFF);
    out += static_cast<char>(AUnit >> 8);
  });
  return out;
}

std::string Utf16LEToUtf8(std::string_view ABytes) {
  return FromUtf16Units(ABytes.size() / 2, [&](std::size_t AIndex) -> char32_t {
    return LoadLittleEndian<std::uint16_t>(ABytes.substr(2 * AIndex));
  });
}

std::u16string Utf8ToUtf16(std::string_view AText) {
  std::u16string out;
  out.reserve(AText.size());
  ForEachUtf16Unit(AText, [&](char16_t AUnit) { out += AUnit; });
  return out;
}

std::string Utf16ToUtf8(std::u16string_view AText) {
  return FromUtf16Units(AText.size(),
                        [&](std::size_t AIndex) -> char32_t { return AText[AIndex]; });
}

}  // namespace tarvox
