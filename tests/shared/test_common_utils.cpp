/*
 * Checks the helpers for internet ids, digit strings and unique ids, and those that read facts
 * about the machine. The id helpers are pure text functions tested from tables with UTF-8 input,
 * including letters and digits outside ASCII. The machine tests compare with what the system
 * itself reports or check only the form, so they pass on different hosts.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "ZelmUtils.h"
#include "uCommonUtils.h"

namespace tarvox {
namespace {

// Blanks, hyphens, colons, semicolons and quotes drop out anywhere in the text, while a tab goes
// only at the ends.
TEST(CommonUtils, NormalizeInternetId) {
  const struct {
    const char* Input;
    const char* Expected;
  } cases[] = {
      {" 123-456 789 ", "123456789"},
      {"s-ab:cd", "SABCD"},
      {"", ""},
      {"\t\"12';34\"\r\n", "1234"},
      {"---", ""},
      {"\xC3\xA4\xD0\xB1-x", "\xC3\x84\xD0\x91X"},  // umlaut and Cyrillic upper-cased
      {"a\tb", "A\tB"},                             // inner tab is not a separator
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TMyCommonUtils::NormalizeInternetId(c.Input), c.Expected) << c.Input;
  }
}

// Only 9 or 12 digits are grouped, counted after separators are removed: 123 456 789 012 has 12
// and gets hyphens, while 8 or 10 digits come back as given. Digits are counted as characters, not
// bytes.
TEST(CommonUtils, DecorateInternetId) {
  const struct {
    const char* Input;
    const char* Expected;
  } cases[] = {
      {"123456789", "123-456-789"},
      {"123 456 789 012", "123-456-789-012"},
      {" 123-456-789 ", "123-456-789"},
      {"12345678", "12345678"},
      {"1234567890", "1234567890"},
      {"S-1A2B", "S-1A2B"},  // unchanged, not normalised
      {"abc-def-ghi", "abc-def-ghi"},
      {"", ""},
      {"\xD9\xA1\xD9\xA2\xD9\xA3"
       "456789",
       "\xD9\xA1\xD9\xA2\xD9\xA3-456-789"},  // Arabic-Indic
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TMyCommonUtils::DecorateInternetId(c.Input), c.Expected) << c.Input;
  }
}

// Nothing is trimmed, so one leading blank is enough to fail, and empty text is not a number.
TEST(CommonUtils, IsDigitString) {
  const struct {
    const char* Input;
    bool Expected;
  } cases[] = {
      {"   ", false}, {" 12", false}, {"0012", true},
      {"", false},    {"12a", false}, {"\xEF\xBC\x91\xEF\xBC\x92", true},  // full-width 1 2
      {"1.5", false}, {"-1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TMyCommonUtils::IsDigitString(c.Input), c.Expected) << c.Input;
}

TEST(CommonUtils, GenerateUID) {
  const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = TMyCommonUtils::GenerateUID();
    // 32 digits, 4 hyphens and 2 braces.
    ASSERT_EQ(id.size(), 38u);
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(MachineUtils, VolumeSerial) {
  const std::regex form("[0-9A-F]{8}");
  std::string root = TMyUtils::GetVolumeSerial("/");
  EXPECT_TRUE(std::regex_match(root, form)) << root;
  EXPECT_EQ(TMyUtils::GetVolumeSerial("/"), root);
  // A path that cannot be examined gives an empty text, not an exception.
  EXPECT_EQ(TMyUtils::GetVolumeSerial("/no/such/folder/anywhere"), "");
  EXPECT_EQ(TMyUtils::GetVolumeSerial(""), "");
}

TEST(MachineUtils, IdentitySources) {
  std::ifstream machineId("/etc/machine-id");
  std::string expected;
  // The comparison is skipped on hosts without this file. getline drops the line break, so the id
  // must come without one.
  if (machineId && std::getline(machineId, expected)) {
    EXPECT_EQ(TMyUtils::GetComputerSID(), expected);
  }
  std::string name = TMyUtils::GetFullComputerName();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find_first_of(" \t\r\n"), std::string::npos);
  EXPECT_EQ(TMyUtils::GetCurrentGeoId(false), 0);
  EXPECT_EQ(TMyUtils::GetFriendlyNameByGeoId(0), "");
  // An unnamed region falls back to its number as text, but 0 gives nothing.
  EXPECT_EQ(TMyUtils::GetFriendlyNameByGeoId(94), "94");
  EXPECT_EQ(TImpersonateUtils::IsAdmin(), ::geteuid() == 0);
}

}  // namespace
}  // namespace tarvox
