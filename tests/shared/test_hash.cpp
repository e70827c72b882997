#include <gtest/gtest.h>

#include <string>

#include "uHashAndBase64.h"

namespace tarvox {
namespace {

TEST(HashUtils, DigestsOverUtf16LE) {
  const struct {
    const char* Text;
    const char* Md5;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"abc", "CE1473CF80C6B3FDA8E3DFC006ADC315"},  // of 61 00 62 00 63 00
      {"Tarvox \xE2\x82\xAC", "FB7D4E76944051709DA738487883D632"},
  };
  for (const auto& c : cases) EXPECT_EQ(TMyHashUtils::MD5(c.Text), c.Md5) << c.Text;
  // The text digest is the digest of the UTF-16LE bytes, not of the ASCII bytes.
  EXPECT_EQ(TMyHashUtils::MD5("abc"), TMyHashUtils::MD5FromData(std::string("a\0b\0c\0", 6)));
  EXPECT_EQ(TMyHashUtils::MD5FromData("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(TMyHashUtils::MD5FromData(""), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(HashUtils, Sha512) {
  EXPECT_EQ(TMyHashUtils::SHA512(""), "");  // not the digest of zero bytes
  EXPECT_EQ(TMyHashUtils::SHA512("abc"),
            "ADD8B8154DF7A734D2947A981F4E61C5366710D610040E5B54894D1006E89283"
            "CBA082287ED5DD4C25CDAA5AF56D24AB9FBEDC56897130B0B5F3E50C7F9EE6DF");
}

TEST(HashUtils, Base64OfTextAndBytes) {
  const struct {
    const char* Text;
    const char* Base64;
  } texts[] = {
      {"", ""},
      {"A", "QQA="},
      {"Tarvox \xE2\x82\xAC", "VABhAHIAdgBvAHgAIACsIA=="},
  };
  for (const auto& c : texts) {
    EXPECT_EQ(TMyHashUtils::StringToBase64(c.Text), c.Base64) << c.Text;
    EXPECT_EQ(TMyHashUtils::Base64ToString(c.Base64), c.Text) << c.Base64;
  }
  const struct {
    std::string Bytes;
    const char* Base64;
  } data[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\x00", 3), "+/8A"},
  };
  for (const auto& c : data) {
    EXPECT_EQ(TMyHashUtils::DataToBase64(c.Bytes), c.Base64);
    EXPECT_EQ(TMyHashUtils::Base64ToData(c.Base64), c.Bytes) << c.Base64;
  }
}

// The decoder is strict: anything that is not canonical RFC 4648 text decodes to nothing.
TEST(HashUtils, InvalidBase64DecodesToEmpty) {
  const char* cases[] = {
      "Zg",           // missing padding
      "Zg=",          // length not a multiple of four
      "Zm9v\n",       // line break
      " Zm9v",        // blank
      "Zm9v====",     // padding only block
      "Z===",         // three padding characters
      "Zg=a",         // padding inside the block
      "Zg==Zm9v",     // padding before the end
      "Zm-v",         // URL alphabet
      "Zm9\xC3\xA9",  // non-ASCII
      "Zh==",         // non-zero bits left over by the padding
      "Zm9=",         // the same for one padding character
  };
  for (const char* c : cases) {
    EXPECT_EQ(TMyHashUtils::Base64ToData(c), "") << c;
    EXPECT_EQ(TMyHashUtils::Base64ToString(c), "") << c;
  }
}

TEST(HashUtils, ToHexIsUpperCase) {
  EXPECT_EQ(TMyHashUtils::ToHex(std::string("\x00\x0A\xAB\xFF", 4)), "000AABFF");
}

// Either case reads back; an odd count or a stray character is refused and leaves the output.
TEST(HashUtils, FromHexReadsEitherCaseAndRefusesTheRest) {
  std::string bytes = "kept";
  EXPECT_TRUE(TMyHashUtils::FromHex("000aAbfF", bytes));
  EXPECT_EQ(bytes, std::string("\x00\x0A\xAB\xFF", 4));
  for (const char* bad : {"0", "0G", "0 0A", "+1", "1g2"}) {
    bytes = "kept";
    EXPECT_FALSE(TMyHashUtils::FromHex(bad, bytes)) << bad;
    EXPECT_EQ(bytes, "kept") << bad;
  }
  EXPECT_TRUE(TMyHashUtils::FromHex("", bytes));
  EXPECT_EQ(bytes, "");
}

TEST(HashUtils, CompressWritesLevel9ZlibAndInflatesBack) {
  const std::string plain = std::string(10000, 'x') + "tail";
  std::string packed = TMyHashUtils::Compress(plain);
  ASSERT_GE(packed.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x78);
  EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0xDA);
  EXPECT_LT(packed.size(), plain.size());
  EXPECT_EQ(TMyHashUtils::Inflate(packed, plain.size()), plain);
  EXPECT_EQ(TMyHashUtils::Inflate(TMyHashUtils::Compress(""), 0), "");
}

TEST(HashUtils, InflateRefusesBadOrOversizedData) {
  const std::string plain(1 << 20, '\0');
  const std::string packed = TMyHashUtils::Compress(plain);
  // A small block that claims far more than its bound stops at the bound.
  EXPECT_THROW(TMyHashUtils::Inflate(packed, plain.size() - 1), EZlibError);
  EXPECT_THROW(TMyHashUtils::Inflate(packed, 1000), EZlibError);
  EXPECT_EQ(TMyHashUtils::Inflate(packed, plain.size()).size(), plain.size());

  std::string corrupt = packed;
  corrupt[corrupt.size() - 1] ^= 0x55;  // Adler-32 trailer
  const struct {
    const char* Name;
    std::string Data;
  } cases[] = {
      {"empty", ""},
      {"not zlib", "hello world, not compressed"},
      {"truncated", packed.substr(0, packed.size() / 2)},
      {"header only", packed.substr(0, 2)},
      {"bad checksum", corrupt},
      {"raw deflate without header", packed.substr(2)},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(TMyHashUtils::Inflate(c.Data, 10u << 20), EZlibError) << c.Name;
  }
}

TEST(HashUtils, Crc32) {
  EXPECT_EQ(TMyHashUtils::CRC32("123456789"), 0xCBF43926u);
  EXPECT_EQ(TMyHashUtils::CRC32(""), 0u);
}

}  // namespace
}  // namespace tarvox
