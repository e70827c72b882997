// The text that goes into log lines and CSV fields: escaped so that no peer's text starts a line
// of its own or hides part of one, and cut so that no peer fills the disk.
#include <gtest/gtest.h>

#include <string>

#include "uLogText.h"

namespace tarvox {
namespace {

struct TEscapeCase {
  const char* Name;
  std::string Text;
  std::string Escaped;
};

TEST(LogText, EscapesWhatBreaksOrDisguisesALine) {
  const TEscapeCase Cases[] = {
      {"plain", "Server started. 123 456 789", "Server started. 123 456 789"},
      {"utf8 kept",
       "Sesam \xC3\xB6"
       "ffne \xE2\x82\xAC \xF0\x9F\x98\x80",
       "Sesam \xC3\xB6"
       "ffne \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"crlf", "id\r\n12-00-00 01-01-2026 T: forged", "id\\r\\n12-00-00 01-01-2026 T: forged"},
      {"tab and backslash", "a\tb\\n", "a\\tb\\\\n"},
      {"other c0, nul and del", std::string("a\0b\x1b[2J\x7f", 8), "a\\x00b\\x1B[2J\\x7F"},
      {"c1 next-line",
       "a\xC2\x85"
       "b",
       "a\\u0085b"},
      {"line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a\\u2028b\\u2029"},
      {"bidi override",
       "abc\xE2\x80\xAE"
       "fed",
       "abc\\u202Efed"},
      {"bidi isolate", "\xE2\x81\xA6x\xE2\x81\xA9", "\\u2066x\\u2069"},
      {"stray continuation byte",
       "a\x80"
       "b",
       "a\\x80b"},
      {"truncated sequence", "a\xE2\x82", "a\\xE2\\x82"},
      {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"encoded surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(EscapeLogText(Case.Text), Case.Escaped) << Case.Name;
  }
}

TEST(LogText, CsvSeparatorIsEscapedOnlyWhenAsked) {
  EXPECT_EQ(EscapeLogText("1;2", ";"), "1\\x3B2");
  EXPECT_EQ(EscapeLogText("1;2"), "1;2");
}

TEST(LogText, PeerTextIsCutAtWholeCharacters) {
  EXPECT_EQ(CutPeerText(std::string(256, 'a')), std::string(256, 'a'));
  EXPECT_EQ(CutPeerText(std::string(257, 'a')), std::string(256, 'a') + "...");
  EXPECT_EQ(CutPeerText(std::string(1 << 20, 'a')).size(), 259u);
  // Characters, not bytes: 256 two-byte characters are kept whole.
  std::string Umlauts;
  for (int I = 0; I < 300; ++I) Umlauts += "\xC3\xB6";
  EXPECT_EQ(CutPeerText(Umlauts), Umlauts.substr(0, 512) + "...");
  // A run of bytes that are no UTF-8 counts one character per byte.
  EXPECT_EQ(CutPeerText(std::string(300, '\x80')), std::string(256, '\x80') + "...");
  EXPECT_EQ(CutPeerText("abc", 2), "ab...");
}

TEST(LogText, OneLogLineIsBoundedWhateverItHolds) {
  const std::string Line = LogLineText(std::string(1 << 20, '\n'));
  EXPECT_EQ(Line.find('\n'), std::string::npos);
  EXPECT_EQ(Line.size(), 2 * kMaxLogLineChars + 3);
}

}  // namespace
}  // namespace tarvox
