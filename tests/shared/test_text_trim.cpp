#include <gtest/gtest.h>

#include <string>

#include "uTextTrim.h"

namespace tarvox {
namespace {

// The bytes of UTF-8 text above ASCII are never blanks: a signed comparison would cut them.
TEST(TextTrim, ControlsAndSpaceGoOtherBytesStay) {
  struct TCase {
    std::string In, Both, Left;
  };
  const TCase cases[] = {
      {"", "", ""},
      {" \t\r\n", "", ""},
      {"\x01 a b \x1f", "a b", "a b \x1f"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\x7F"
       "x"
       "\x7F",
       "\x7F"
       "x"
       "\x7F",
       "\x7F"
       "x"
       "\x7F"},
      {std::string("\0 id\0", 5), "id", std::string("id\0", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Trim(c.In), c.Both) << c.In;
    EXPECT_EQ(TrimLeft(c.In), c.Left) << c.In;
  }
  EXPECT_EQ(Trim(std::u16string_view(u"\u3000 \u00E9 \t")), u"\u3000 \u00E9");
}

TEST(TextTrim, NamedBlanksOnly) {
  EXPECT_EQ(Trim("\v key = 1 \r", " \t\r"), "\v key = 1");
  EXPECT_EQ(Trim(" \t\r ", " \t\r"), "");
}

}  // namespace
}  // namespace tarvox
