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
  const auto Byte = [&](std::size_t AIndex) { return static_cast<unsigned char>(AText[AIndex]); };
  const unsigned char Lead = Byte(0);
  std::size_t Length = 0;
  unsigned char Low = 0x80, High = 0xBF;  // the range of the second byte
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2;
    ACodePoint = Lead & 0x1F;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3;
    ACodePoint = Lead & 0x0F;
    if (Lead == 0xE0) Low = 0xA0;
    if (Lead == 0xED) High = 0x9F;
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4;
    ACodePoint = Lead & 0x07;
    if (Lead == 0xF0) Low = 0x90;
    if (Lead == 0xF4) High = 0x8F;
  } else {
    return 0;
  }
  if (AText.size() < Length || Byte(1) < Low || Byte(1) > High) return 0;
  for (std::size_t I = 1; I < Length; ++I) {
    if (!IsContinuation(Byte(I))) return 0;
    ACodePoint = (ACodePoint << 6) | (Byte(I) & 0x3F);
  }
  return Length;
}

// Characters that end, break or reorder a line in a text viewer without being C0 controls.
bool IsLineBreakingCodePoint(std::uint32_t ACodePoint) {
  return (ACodePoint >= 0x80 && ACodePoint <= 0x9F) || ACodePoint == 0x200E ||
         ACodePoint == 0x200F || (ACodePoint >= 0x2028 && ACodePoint <= 0x202E) ||
         (ACodePoint >= 0x2066 && ACodePoint <= 0x2069);
}

void AppendHex(std::string& AOut, const char* AFormat, unsigned AValue) {
  char Text[8];
  std::snprintf(Text, sizeof Text, AFormat, AValue);
  AOut += Text;
}

}  // namespace

std::string EscapeLogText(std::string_view AText, std::string_view AAlsoEscape) {
  std::string Out;
  Out.reserve(AText.size());
  std::size_t At = 0;
  while (At < AText.size()) {
    const unsigned char Byte = static_cast<unsigned char>(AText[At]);
    if (Byte < 0x80) {
      const char Char = static_cast<char>(Byte);
      if (Char == '\\') {
        Out += "\\\\";
      } else if (Char == '\r') {
        Out += "\\r";
      } else if (Char == '\n') {
        Out += "\\n";
      } else if (Char == '\t') {
        Out += "\\t";
      } else if (Byte < 0x20 || Byte == 0x7F || AAlsoEscape.find(Char) != std::string_view::npos) {
        AppendHex(Out, "\\x%02X", Byte);
      } else {
        Out += Char;
      }
      ++At;
      continue;
    }
    std::uint32_t CodePoint = 0;
    const std::size_t Length = DecodeUtf8(AText.substr(At), CodePoint);
    if (Length == 0) {
      AppendHex(Out, "\\x%02X", Byte);
      ++At;
    } else if (IsLineBreakingCodePoint(CodePoint)) {
      AppendHex(Out, "\\u%04X", CodePoint);
      At += Length;
    } else {
      Out.append(AText.substr(At, Length));
      At += Length;
    }
  }
  return Out;
}

std::string CutPeerText(std::string_view AText, std::size_t AMaxChars) {
  std::size_t At = 0;
  for (std::size_t Chars = 0; At < AText.size(); ++Chars) {
    if (Chars == AMaxChars) return std::string(AText.substr(0, At)) + "...";
    std::uint32_t CodePoint = 0;
    At += std::max<std::size_t>(DecodeUtf8(AText.substr(At), CodePoint), 1);
  }
  return std::string(AText);
}

std::string LogLineText(std::string_view AText) {
  return EscapeLogText(CutPeerText(AText, kMaxLogLineChars));
}

}  // namespace tarvox
