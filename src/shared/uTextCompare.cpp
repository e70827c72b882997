// Text helpers of the access documents (declared in uUserAccess.h): case-insensitive comparison
// of names and IDs with the Unicode mapping, and comma text.
#include <locale.h>

#include <clocale>
#include <cwctype>

#include "uAsciiCase.h"
#include "uTextCodec.h"
#include "uUserAccess.h"

namespace tarvox {
namespace {

// The process's C locale lowers ASCII only; names and IDs need the Unicode mapping.
locale_t UnicodeLocale() {
  // Built once on first use and kept for the life of the process.
  static locale_t locale = [] {
    locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // Where the system has no "C.UTF-8" locale, the plain "C" locale takes its place, so lowering
    // still has a valid locale to work with.
    return made ? made : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }();
  return locale;
}

bool IsAscii(std::string_view AText) {
  for (char c : AText) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string TMyTextCompare::Lower(std::string_view AText) {
  if (IsAscii(AText)) {
    return LowerAscii(AText);
  }
  std::u16string wide = Utf8ToUtf16(AText);
  for (char16_t& c : wide) {
    // The mapping works on single units, so the halves of a surrogate pair are left alone and
    // characters above U+FFFF keep their case.
    if (c < 0xD800 || c > 0xDFFF) {
      c = static_cast<char16_t>(towlower_l(static_cast<wint_t>(c), UnicodeLocale()));
    }
  }
  return Utf16ToUtf8(wide);
}

bool TMyTextCompare::SameText(std::string_view A, std::string_view B) {
  if (IsAscii(A) && IsAscii(B)) {
    return SameIgnoreCase(A, B);
  }
  // One non-ASCII side is enough to send both through the Unicode mapping.
  return Lower(A) == Lower(B);
}

std::string ToCommaText(const std::vector<std::string>& AList) {
  // Without the quotes a list of one empty entry would be written as empty text, which reads back
  // as a list with no entries.
  if (AList.size() == 1 && AList[0].empty()) return "\"\"";
  std::string out;
  for (std::size_t i = 0; i < AList.size(); ++i) {
    const std::string& item = AList[i];
    bool quote = false;
    for (char c : item) {
      // Blanks, control characters, commas and quotes would be taken as syntax on reading. The
      // entry a"b is therefore written as "a""b".
      if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',') quote = true;
    }
    if (i > 0) out += ',';
    if (!quote) {
      out += item;
      continue;
    }
    out += '"';
    for (char c : item) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::vector<std::string> FromCommaText(std::string_view AText) {
  std::vector<std::string> list;
  auto blank = [](char AChar) { return static_cast<unsigned char>(AChar) <= ' '; };
  std::size_t i = 0;
  while (i < AText.size() && blank(AText[i])) ++i;
  while (i < AText.size()) {
    std::string item;
    if (AText[i] == '"') {
      ++i;
      while (i < AText.size()) {
        if (AText[i] == '"') {
          if (i + 1 < AText.size() && AText[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += AText[i++];
      }
    } else {
      while (i < AText.size() && AText[i] != ',' && !blank(AText[i])) item += AText[i++];
    }
    list.push_back(std::move(item));
    while (i < AText.size() && blank(AText[i])) ++i;
    if (i < AText.size() && AText[i] == ',') {
      ++i;
      // A comma at the very end stands for one more, empty entry.
      if (i == AText.size()) list.emplace_back();
      while (i < AText.size() && blank(AText[i])) ++i;
    }
  }
  return list;
}

}  // namespace tarvox
