/*
 * Converts text between UTF-8 and little-endian UTF-16 and compares the exact bytes. Valid text
 * must survive the way there and back, while malformed input in either direction must give U+FFFD
 * in place of an error.
 */
#include <gtest/gtest.h>

#include <string>

#include "uTextCodec.h"

namespace tarvox {
namespace {

struct CodecCase {
  const char* Name;
  std::string Utf8;
  std::string Utf16LE;
};

TEST(TextCodec, Utf8ToUtf16LETable) {
  // Strings that contain zero bytes carry explicit lengths, since a plain literal would end at the
  // first one. For the pair, U+1F600 minus 0x10000 is 0xF600, whose halves give D83D and DE00,
  // stored low byte first.
  const CodecCase cases[] = {
      {"empty", "", ""},
      {"ascii", "Ab", std::string("A\0b\0", 4)},
      {"latin1", "\xC3\xA9", std::string("\xE9\0", 2)},
      {"euro", "\xE2\x82\xAC", "\xAC\x20"},
      {"surrogate pair", "\xF0\x9F\x98\x80", std::string("\x3D\xD8\x00\xDE", 4)},
      {"embedded nul", std::string("a\0", 2), std::string("a\0\0\0", 4)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16LE(c.Utf8), c.Utf16LE) << c.Name;
    EXPECT_EQ(Utf16LEToUtf8(c.Utf16LE), c.Utf8) << c.Name;
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(c.Utf8)), c.Utf8) << c.Name;
  }
}

TEST(TextCodec, InvalidUtf8BecomesReplacementCharacters) {
  // U+FFFD in little-endian order. In these cases each rejected byte yields its own replacement,
  // so the two bytes of a truncated sequence give two.
  const std::string replacement = "\xFD\xFF";
  const struct {
    const char* Name;
    std::string Input;
    std::string Expected;
  } cases[] = {
      {"lone continuation", "\x80", replacement},
      {"truncated three-byte", "\xE2\x82", replacement + replacement},
      {"overlong slash", "\xC0\xAF", replacement + replacement},
      {"encoded surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80",
       replacement + replacement + replacement + replacement},
      {"bad byte then ascii",
       "\xFF"
       "A",
       replacement + std::string("A\0", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16LE(c.Input), c.Expected) << c.Name;
}

TEST(TextCodec, BrokenUtf16LE) {
  // A trailing odd byte is ignored; unpaired surrogates become U+FFFD.
  EXPECT_EQ(Utf16LEToUtf8(std::string("A\0B", 3)), "A");
  EXPECT_EQ(Utf16LEToUtf8("\x3D\xD8"), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16LEToUtf8(std::string("\x00\xDE"
                                      "A\0",
                                      4)),
            "\xEF\xBF\xBD"
            "A");
  // The unit after an unpaired high surrogate is not swallowed with it: the A is kept.
  EXPECT_EQ(Utf16LEToUtf8(std::string("\x3D\xD8"
                                      "A\0",
                                      4)),
            "\xEF\xBF\xBD"
            "A");
}

}  // namespace
}  // namespace tarvox
