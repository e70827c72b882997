/*
 * Makes text from elsewhere fit for one log line by shortening it and replacing characters that
 * could break or disguise the line. Both the cutter and the escaper step through the text with the
 * same UTF-8 decoder, which reports malformed input as length 0; each then treats that byte as a
 * unit of its own. LogLineText joins the two, cutting first.
 */
#include "uLogText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace tarvox {
namespace {

bool IsContinuation(unsigned char AByte) { return (AByte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at the start of AText (overlong forms, surrogates
// and code points above U+10FFFF are not well-formed), 0 when there is none, and its code point.
std::size_t DecodeUtf8(std::string_view AText, std::uint32_t& ACodePoint) {
  const auto byte = [&](std::size_t AIndex) { return static_cast<unsigned char>(AText[AIndex]); };
  // The text must not be empty, as the first byte is read unchecked.
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    ACodePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    ACodePoint = lead & 0x0F;
    // These limits on the second byte rule out overlong forms (E0, F0), surrogates (ED) and values
    // above U+10FFFF (F4).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    ACodePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (AText.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
    // Each further byte adds six bits: E2 80 A8 starts as 2, becomes 80 and ends as 2028 in hex.
    // After a return of 0 the code point may be half built and must not be used.
    ACodePoint = (ACodePoint << 6) | (byte(i) & 0x3F);
  }
  return length;
}

// Characters that end, break or reorder a line in a text viewer without being C0 controls.
bool IsLineBreakingCodePoint(std::uint32_t ACodePoint) {
  return (ACodePoint >= 0x80 && ACodePoint <= 0x9F) || ACodePoint == 0x200E ||
         ACodePoint == 0x200F || (ACodePoint >= 0x2028 && ACodePoint <= 0x202E) ||
         (ACodePoint >= 0x2066 && ACodePoint <= 0x2069);
}

void AppendHex(std::string& AOut, const char* AFormat, unsigned AValue) {
  char text[8];
  std::snprintf(text, sizeof text, AFormat, AValue);
  AOut += text;
}

}  // namespace

std::string EscapeLogText(std::string_view AText, std::string_view AAlsoEscape) {
  std::string out;
  out.reserve(AText.size());
  std::size_t at = 0;
  while (at < AText.size()) {
    const unsigned char byte = static_cast<unsigned char>(AText[at]);
    if (byte < 0x80) {
      const char Char = static_cast<char>(byte);
      if (Char == '\\') {
        // Doubling keeps the output unambiguous: a typed backslash and "n" becomes "\\n", a real
        // line feed "\n".
        out += "\\\\";
      } else if (Char == '\r') {
        out += "\\r";
      } else if (Char == '\n') {
        out += "\\n";
      } else if (Char == '\t') {
        out += "\\t";
      } else if (byte < 0x20 || byte == 0x7F || AAlsoEscape.find(Char) != std::string_view::npos) {
        AppendHex(out, "\\x%02X", byte);
      } else {
        out += Char;
      }
      ++at;
      continue;
    }
    std::uint32_t codePoint = 0;
    const std::size_t length = DecodeUtf8(AText.substr(at), codePoint);
    if (length == 0) {
      AppendHex(out, "\\x%02X", byte);
      // Moves on by one byte only, so a valid sequence right after a damaged one is still
      // recognised.
      ++at;
    } else if (IsLineBreakingCodePoint(codePoint)) {
      AppendHex(out, "\\u%04X", codePoint);
      at += length;
    } else {
      out.append(AText.substr(at, length));
      at += length;
    }
  }
  return out;
}

std::string CutPeerText(std::string_view AText, std::size_t AMaxChars) {
  std::size_t at = 0;
  for (std::size_t chars = 0; at < AText.size(); ++chars) {
    // Tested only while text remains, so with a limit of 3 "abc" comes back whole and "abcd"
    // becomes "abc...".
    if (chars == AMaxChars) return std::string(AText.substr(0, at)) + "...";
    std::uint32_t codePoint = 0;
    // The minimum of 1 covers ASCII and malformed bytes, for which the decoder returns 0; without
    // it the loop would never advance.
    at += std::max<std::size_t>(DecodeUtf8(AText.substr(at), codePoint), 1);
  }
  return std::string(AText);
}

std::string LogLineText(std::string_view AText) {
  // Cutting after escaping could split an escape in two. The result may therefore be longer than
  // the limit.
  return EscapeLogText(CutPeerText(AText, kMaxLogLineChars));
}

}  // namespace tarvox
