// The plain `key = value` settings files.
#include <gtest/gtest.h>

#include <fstream>

#include "TestSupport.h"
#include "uKeyValueSettings.h"

namespace tarvox {
namespace {

// Binary mode keeps "\n" and "\r\n" exactly as given. The stream is a temporary, so the file is
// flushed and closed before the next statement hands it to Load.
void WriteFile(const std::filesystem::path& APath, const std::string& AText) {
  std::ofstream(APath, std::ios::binary) << AText;
}

TEST(KeyValueSettings, ReadsValuesSkippingCommentsAndBlankLines) {
  TKeyValueSettings settings;
  std::string error;
  // Blanks around key and value and the "\r" before the line end are dropped, while the blank
  // inside "node one" stays.
  ASSERT_TRUE(
      settings.Parse("# metrics\n\n  metrics_port = 9100 \r\nname=node one\nempty =\n", error))
      << error;
  EXPECT_EQ(settings.Text("metrics_port"), "9100");
  EXPECT_EQ(settings.Text("name"), "node one");
  EXPECT_TRUE(settings.Has("empty"));
  // A key with nothing after "=" counts as given, so its empty value wins over the fallback "x".
  EXPECT_EQ(settings.Text("empty", "x"), "");
  EXPECT_EQ(settings.Text("missing", "fallback"), "fallback");
  // Keys come in file order; sorted, "empty" would be first.
  EXPECT_EQ(settings.Keys(), (std::vector<std::string>{"metrics_port", "name", "empty"}));
}

TEST(KeyValueSettings, RefusesMalformedLinesAndRepeatedKeysWithTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"a = 1\nno equals sign\n", "line 2: expected key = value"},
      {"= 5\n", "line 1: expected key = value"},
      {"Upper = 1\n", "line 1: expected key = value"},
      {"a = 1\n# note\na = 2\n", "line 3: \"a\" is given twice"},
  };
  for (const auto& [text, expected] : cases) {
    TKeyValueSettings settings;
    std::string error;
    EXPECT_FALSE(settings.Parse(text, error)) << text;
    EXPECT_EQ(error, expected) << text;
    // Two of the texts hold a valid "a = 1" before the bad line, so this fails if Parse keeps what
    // it read before the error.
    EXPECT_TRUE(settings.Keys().empty()) << "a refused file holds nothing";
  }
}

TEST(KeyValueSettings, NumbersFlagsAndLists) {
  TKeyValueSettings settings;
  std::string error;
  ASSERT_TRUE(
      settings.Parse("port = 9100\nbig = 99999999999999999999\nneg = -1\nword = ten\n"
                     "on = Yes\noff = 0\nodd = maybe\nlist = 10.0.0.0/8, ::1  192.0.2.1,,\n",
                     error));
  std::uint64_t value = 7;
  EXPECT_TRUE(settings.Number("absent", 1, 10, value, error));
  EXPECT_EQ(value, 7u) << "an absent key keeps the default";
  EXPECT_TRUE(settings.Number("port", 1, 65535, value, error));
  EXPECT_EQ(value, 9100u);
  // "big" has twenty digits and exceeds 2^64 - 1 (18446744073709551615), so it must be refused,
  // not wrapped. The error has to name the key.
  for (const char* key : {"big", "neg", "word"}) {
    EXPECT_FALSE(settings.Number(key, 0, 65535, value, error)) << key;
    EXPECT_NE(error.find(key), std::string::npos) << error;
  }
  // 9100 was accepted above, so only the upper bound of 1024 can refuse it here.
  EXPECT_FALSE(settings.Number("port", 1, 1024, value, error)) << "out of range";
  bool flag = false;
  EXPECT_TRUE(settings.Flag("on", flag, error));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(settings.Flag("off", flag, error));
  EXPECT_FALSE(flag);
  EXPECT_FALSE(settings.Flag("odd", flag, error));
  // Commas and blanks both separate items, and runs such as ", " or ",," yield no empty ones.
  EXPECT_EQ(settings.List("list"), (std::vector<std::string>{"10.0.0.0/8", "::1", "192.0.2.1"}));
  EXPECT_TRUE(settings.List("absent").empty());
}

TEST(KeyValueSettings, LoadTellsAMissingFileFromAnUnreadableOne) {
  TTempFolder temp;
  std::string error;
  // Load returns nothing in both failing cases; the caller tells them apart by whether error holds
  // text.
  EXPECT_FALSE(TKeyValueSettings::Load(temp.Path() / "none", error));
  EXPECT_TRUE(error.empty()) << "no file is not an error";
  WriteFile(temp.Path() / "bad", "x\n");
  EXPECT_FALSE(TKeyValueSettings::Load(temp.Path() / "bad", error));
  EXPECT_NE(error.find("line 1"), std::string::npos) << error;
  WriteFile(temp.Path() / "good", "a = b\n");
  auto loaded = TKeyValueSettings::Load(temp.Path() / "good", error);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Text("a"), "b");
}

}  // namespace
}  // namespace tarvox
