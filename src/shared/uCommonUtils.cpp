#include "uCommonUtils.h"

#include <openssl/rand.h>

#include <algorithm>
#include <random>

#include "uHashAndBase64.h"
#include "uTextCodec.h"
#include "uTextTrim.h"

namespace tarvox {
namespace {

// The first code unit of every run of ten decimal digits (Unicode category Nd) in the Basic
// Multilingual Plane.
constexpr char16_t kDigitZeros[] = {0x0030, 0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6,
                                    0x0B66, 0x0BE6, 0x0C66, 0x0CE6, 0x0D66, 0x0DE6, 0x0E50, 0x0ED0,
                                    0x0F20, 0x1040, 0x1090, 0x17E0, 0x1810, 0x1946, 0x19D0, 0x1A80,
                                    0x1A90, 0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620, 0xA8D0, 0xA900,
                                    0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10};

// A unit counts when it lies within ten of a listed zero: 0x0665 belongs to the run from 0x0660.
// Surrogates match no run, so digits outside the Basic Multilingual Plane are refused.
bool IsDecimalDigit(char16_t AUnit) {
  return std::any_of(std::begin(kDigitZeros), std::end(kDigitZeros),
                     [AUnit](char16_t AZero) { return AUnit >= AZero && AUnit < AZero + 10; });
}

// Upper case for the scripts in which IDs may plausibly be typed: ASCII, Latin-1, Greek and
// Cyrillic. Other characters are kept.
char16_t ToUpper(char16_t AUnit) {
  if (AUnit >= u'a' && AUnit <= u'z') return AUnit - 0x20;
  // The division sign 0x00F7 sits among the letters and has no upper case.
  if (AUnit >= 0x00E0 && AUnit <= 0x00FE && AUnit != 0x00F7) return AUnit - 0x20;
  // The capital of this letter lies outside Latin-1, so no fixed offset fits.
  if (AUnit == 0x00FF) return 0x0178;
  // Final sigma is left out because 0x20 below it there is no letter.
  if (AUnit >= 0x03B1 && AUnit <= 0x03C9 && AUnit != 0x03C2) return AUnit - 0x20;
  if (AUnit >= 0x0430 && AUnit <= 0x044F) return AUnit - 0x20;
  // This row has its capitals 0x50 lower: 0x0451 becomes 0x0401.
  if (AUnit >= 0x0450 && AUnit <= 0x045F) return AUnit - 0x50;
  return AUnit;
}

bool IsSeparator(char16_t AUnit) {
  return AUnit == u'-' || AUnit == u' ' || AUnit == u';' || AUnit == u':' || AUnit == u'"' ||
         AUnit == u'\'';
}

// Trimming serves the emptiness test alone; the digit test sees the whole text, so " 12" gives
// false.
bool IsDigitText(std::u16string_view AText) {
  if (Trim(AText).empty()) return false;
  return std::all_of(AText.begin(), AText.end(), IsDecimalDigit);
}

std::u16string Normalize(std::u16string_view AText) {
  std::u16string out;
  out.reserve(AText.size());
  for (char16_t unit : Trim(AText)) {
    if (!IsSeparator(unit)) out += ToUpper(unit);
  }
  return out;
}

}  // namespace

std::string TMyCommonUtils::NormalizeInternetId(std::string_view AId) {
  if (AId.empty()) return {};
  return Utf16ToUtf8(Normalize(Utf8ToUtf16(AId)));
}

std::string TMyCommonUtils::DecorateInternetId(std::string_view AId) {
  std::u16string id = Normalize(Utf8ToUtf16(AId));
  // Length and digits are judged after normalising: "123 456 789" gives "123-456-789", while
  // "12-34" comes back exactly as passed.
  if ((id.size() != 9 && id.size() != 12) || !IsDigitText(id)) return std::string(AId);
  std::u16string out;
  for (std::size_t i = 0; i < id.size(); i += 3) {
    if (i > 0) out += u'-';
    out.append(id, i, 3);
  }
  return Utf16ToUtf8(out);
}

bool TMyCommonUtils::IsDigitString(std::string_view AText) {
  return IsDigitText(Utf8ToUtf16(AText));
}

// A random (version 4) GUID from the cryptographic generator.
std::string TMyCommonUtils::GenerateUID() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  const std::string hex =
      TMyHashUtils::ToHex(std::string_view(reinterpret_cast<char*>(bytes), sizeof(bytes)));
  // Appended in place: g++ 12 at -O3 reports a false -Wrestrict overlap on a chain of
  // operator+ over substrings here.
  std::string uid = "{";
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) uid += '-';
    uid += hex[i];
  }
  uid += '}';
  return uid;
}

}  // namespace tarvox
