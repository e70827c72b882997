/*
 * Pins the XML form of the two records that peers exchange: TQvexMessage, a code with optional
 * parameters, and TZelmVersion, which describes a program and its machine. Exact documents fix
 * what Serialize writes, round trips feed that text back through UnSerialize, and tables of
 * hand-written XML fix how absent, oversized or malformed values are read. The last tests fill
 * records with SetCurrent and use the one shared record behind CurrentVersion, whose UserData is
 * filled in the background. That record is read under its lock, because other threads may be
 * writing it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "uHashAndBase64.h"
#include "uQXSProtocol.h"

namespace tarvox {
namespace {

constexpr double kPi = 3.141592653589793;
// Serialize puts this in front of both kinds of document, with no line break after it.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

TEST(QvexMessage, DocumentsByteForByte) {
  TQvexMessage onlyCode(5);
  EXPECT_EQ(onlyCode.Serialize(),
            kDeclaration + "<qvex_message version=\"69110\"><code>5</code></qvex_message>");

  // With all fields set, the order of the elements is fixed as well. "<" is escaped as "&lt;", and
  // the bytes 01 02 03 become "AQID" in base64.
  TQvexMessage full(10);
  full.StringParam = "123456789";
  full.StringParam2 = "a<b";
  full.StringParam3 = "s";
  full.IntParam = 1;
  full.Int32Param = -1;
  full.Data = std::string("\x01\x02\x03", 3);
  EXPECT_EQ(full.Serialize(),
            kDeclaration +
                "<qvex_message version=\"69110\"><code>10</code>"
                "<string_param>123456789</string_param><string_param_2>a&lt;b</string_param_2>"
                "<string_param_3>s</string_param_3><int_param>1</int_param>"
                "<int_32_param>-1</int_32_param><data>AQID</data></qvex_message>");
}

TEST(QvexMessage, RoundTripKeepsEveryField) {
  // 4000000000 is above 2147483647, so the code must be read as unsigned; -9000000000 likewise
  // needs more than 32 bits.
  TQvexMessage source(4000000000u);
  source.StringParam = "  blanks kept  ";
  source.StringParam2 = std::string(128, 'F');
  source.StringParam3 = "\xE2\x82\xAC secret";
  source.IntParam = -9000000000LL;
  source.Int32Param = 2147483647;
  // The length is passed because the data starts with a NUL byte, where a plain C string would
  // end.
  source.Data = std::string("\x00\xFF\x10", 3);
  TQvexMessage copy;
  copy.UnSerialize(source.Serialize());
  EXPECT_EQ(copy.Code, source.Code);
  EXPECT_EQ(copy.StringParam, source.StringParam);
  EXPECT_EQ(copy.StringParam2, source.StringParam2);
  EXPECT_EQ(copy.StringParam3, source.StringParam3);
  EXPECT_EQ(copy.IntParam, source.IntParam);
  EXPECT_EQ(copy.Int32Param, source.Int32Param);
  EXPECT_EQ(copy.Data, source.Data);
}

TEST(QvexMessage, ReadingTable) {
  // The numbers wrap instead of failing: 4294967301 is 2^32 + 5 and reads as 5, and 4294967295 has
  // all 32 bits set and reads as -1. The root element's name does not matter, as the "<m>" rows
  // show.
  const struct {
    const char* Name;
    const char* Xml;
    std::uint32_t Code;
    std::int32_t Int32Param;
    std::string Data;
  } cases[] = {
      {"zero params are absent and read 0", "<qvex_message><code>1</code></qvex_message>", 1, 0,
       ""},
      {"code keeps its low 32 bits", "<m><code>4294967301</code></m>", 5, 0, ""},
      {"int_32_param keeps its low 32 bits", "<m><int_32_param>4294967295</int_32_param></m>", 0,
       -1, ""},
      {"empty data", "<m><code>2</code><data></data></m>", 2, 0, ""},
      {"invalid base64 data", "<m><data>!!!</data></m>", 0, 0, ""},
      {"data", "<m><data>AQID</data></m>", 0, 0, std::string("\x01\x02\x03", 3)},
  };
  for (const auto& c : cases) {
    // The old code 99 and data "old" must not survive: an element that is absent resets its field
    // instead of leaving it alone.
    TQvexMessage message(99);
    message.Data = "old";
    message.UnSerialize(c.Xml);
    EXPECT_EQ(message.Code, c.Code) << c.Name;
    EXPECT_EQ(message.Int32Param, c.Int32Param) << c.Name;
    EXPECT_EQ(message.Data, c.Data) << c.Name;
  }
  TQvexMessage noParams(1);
  std::string xml = noParams.Serialize();
  // Zero parameters are left out when writing and read back as 0, so a receiver cannot tell a sent
  // 0 from none.
  EXPECT_EQ(xml.find("int_param"), std::string::npos);
  EXPECT_EQ(xml.find("int_32_param"), std::string::npos);
}

TEST(QvexMessage, BadPeerInput) {
  // Non-numeric integers raise to the caller, who treats the peer as bad.
  for (const char* xml : {"<m><code>abc</code></m>", "<m><int_param>1e3</int_param></m>",
                          "<m><int_32_param>x</int_32_param></m>"}) {
    TQvexMessage message;
    EXPECT_THROW(message.UnSerialize(xml), EConvertError) << xml;
  }
  // Malformed documents give code 0, which no handler uses.
  for (const char* xml : {"", "<qvex_message><code>5</code>", "\xFF\xFE<"}) {
    // Starting from 7 shows that a failed parse resets the code. In the second text the code
    // element is complete and only the root is left open, yet 5 must not come through.
    TQvexMessage message(7);
    message.UnSerialize(xml);
    EXPECT_EQ(message.Code, 0u) << xml;
  }
}

// Uses fixed values rather than SetCurrent, so the expected documents do not depend on the
// machine's name or hash. Fields not set here, such as IsAdmin and Ratio, keep the defaults of a
// new record.
TZelmVersion& FillViewerRecord(TZelmVersion& AVersion) {
  AVersion.Product = "QVX";
  AVersion.Version = 69110;
  AVersion.TextVersion = "6.10.10.0";
  AVersion.ProtocolVersion = 6;
  AVersion.Kind = kKindViewer;
  AVersion.ID = "123456789";
  AVersion.DeviceName = "pc.example.org";
  AVersion.SystemHash = "AB";
  AVersion.SyncData = "CD";
  AVersion.OSInfo.GetInfo();
  return AVersion;
}

TEST(ZelmVersion, DocumentByteForByte) {
  TZelmVersion version;
  FillViewerRecord(version);
  // Unlike TQvexMessage, this record writes its zero and empty fields too: beta_version appears as
  // 0 and the empty UserData as "<user_data/>".
  EXPECT_EQ(version.Serialize(),
            kDeclaration +
                "<zelm_version version=\"69110\"><product>QVX</product><version>69110</version>"
                "<text_version>6.10.10.0</text_version><beta_version>0</beta_version>"
                "<protocol_version>6</protocol_version><kind>2</kind><id>123456789</id>"
                "<device_name>pc.example.org</device_name><country_code>0</country_code>"
                "<user_data/><system_hash>AB</system_hash><is_agent>False</is_agent>"
                "<is_admin>True</is_admin><sync_data>CD</sync_data><ratio>0</ratio>"
                "<bph_version>False</bph_version><my_os_info><client_os>1</client_os>"
                "</my_os_info></zelm_version>");
}

TEST(ZelmVersion, RoundTrip) {
  TZelmVersion source;
  FillViewerRecord(source);
  source.UserData = "D41D8CD98F00B204E9800998ECF8427E";
  source.IsAgent = true;
  source.Ratio = 2.5;
  TZelmVersion copy;
  copy.UnSerialize(source.Serialize());
  EXPECT_EQ(copy.Serialize(), source.Serialize());
  // 2.5 travels as 2.5 / pi, about 0.7958, rounded to decimal text. The value read back can differ
  // in its last bits, which this comparison tolerates and plain equality would not.
  EXPECT_DOUBLE_EQ(copy.Ratio, 2.5);
}

TEST(ZelmVersion, RatioIsWrittenDividedByPi) {
  // The text has at most 15 significant digits, hence fifteen threes for a third. Whole values
  // carry no decimal point, and very large ones use an exponent.
  const struct {
    double Ratio;
    const char* Text;
  } cases[] = {
      {kPi, "1"},
      {0, "0"},
      {kPi / 2, "0.5"},
      {-kPi * 4, "-4"},
      {kPi * 1e20, "1e+20"},
      {kPi / 3, "0.333333333333333"},
  };
  for (const auto& c : cases) {
    TZelmVersion version;
    version.Ratio = c.Ratio;
    std::string xml = version.Serialize();
    EXPECT_NE(xml.find("<ratio>" + std::string(c.Text) + "</ratio>"), std::string::npos)
        << c.Text << " in " << xml;
  }
}

TEST(ZelmVersion, RatioIsReadMultipliedByPi) {
  // A ratio that is no finite number with a decimal point reads as 0 and does not throw, unlike
  // the integer fields. "1,5" is refused as a whole, not read as 1.
  const struct {
    const char* Xml;
    double Ratio;
  } cases[] = {
      {"<z><ratio>0.5</ratio></z>", kPi / 2},
      {"<z><ratio>1</ratio></z>", kPi},
      {"<z><ratio>-2e-1</ratio></z>", -0.2 * kPi},
      {"<z><ratio>abc</ratio></z>", 0},
      {"<z><ratio>1,5</ratio></z>", 0},
      {"<z><ratio>inf</ratio></z>", 0},
      {"<z><ratio></ratio></z>", 0},
      {"<z/>", 0},
  };
  for (const auto& c : cases) {
    TZelmVersion version;
    // A start value other than 0 proves that the zeros in the table come from reading.
    version.Ratio = 42;
    version.UnSerialize(c.Xml);
    EXPECT_DOUBLE_EQ(version.Ratio, c.Ratio) << c.Xml;
  }
}

TEST(ZelmVersion, ReadingDefaults) {
  TZelmVersion version;
  FillViewerRecord(version);
  version.IsAgent = true;
  // Reading replaces the record filled above instead of merging into it: absent texts become
  // empty, numbers 0 and flags False. OSInfo is the exception.
  version.UnSerialize("<zelm_version><kind>6</kind></zelm_version>");
  EXPECT_EQ(version.Kind, 6);
  EXPECT_EQ(version.Product, "");
  EXPECT_EQ(version.Version, 0);
  EXPECT_EQ(version.SystemHash, "");
  EXPECT_FALSE(version.IsAgent);
  EXPECT_FALSE(version.IsAdmin);          // absent reads False, although a new record says True
  EXPECT_EQ(version.OSInfo.ClientOS, 1);  // no "my_os_info": kept as it was

  version.UnSerialize(
      "<zelm_version><my_os_info><client_os>3</client_os></my_os_info></zelm_version>");
  EXPECT_EQ(version.OSInfo.ClientOS, 3);
  EXPECT_THROW(version.UnSerialize("<zelm_version><version>6.1</version></zelm_version>"),
               EConvertError);
}

TEST(ZelmVersion, NewRecordIsAdmin) {
  TZelmVersion version;
  EXPECT_TRUE(version.IsAdmin);
  EXPECT_EQ(version.OSInfo.ClientOS, 0);
}

// An empty text passes as well, so callers check the length separately. Lower-case digits fail.
bool IsUpperHex(const std::string& AText) {
  return AText.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

TEST(ZelmVersion, SetCurrentIsStable) {
  TZelmVersion first, second;
  first.Kind = kKindConsole;
  first.UserData = "kept";
  first.SetCurrent();
  second.SetCurrent();
  // Two separate records agree, so neither value may depend on time or chance.
  EXPECT_EQ(first.SystemHash, second.SystemHash);
  EXPECT_EQ(first.SyncData, second.SyncData);
  EXPECT_EQ(first.SystemHash.size(), 128u);
  EXPECT_TRUE(IsUpperHex(first.SystemHash));
  EXPECT_EQ(first.SyncData.size(), 32u);
  EXPECT_TRUE(IsUpperHex(first.SyncData));
  // SyncData follows from the other two fields, joined in exactly this order, so a change to
  // SystemHash or DeviceName changes it too.
  EXPECT_EQ(first.SyncData,
            TMyHashUtils::MD5(first.SystemHash + first.DeviceName + "TarvoxSyncSalt"));
  EXPECT_EQ(first.Product, "QVX");
  EXPECT_EQ(first.Version, 69110);
  EXPECT_EQ(first.TextVersion, "6.10.10.0");
  EXPECT_EQ(first.ProtocolVersion, 6);
  EXPECT_EQ(first.OSInfo.ClientOS, 1);
  // SetCurrent must leave Kind and UserData alone; in the shared record UserData holds the
  // executable's digest, which a refill would otherwise wipe.
  EXPECT_EQ(first.Kind, kKindConsole);  // left as it was
  EXPECT_EQ(first.UserData, "kept");
}

TEST(ZelmVersion, CurrentVersionAndExecutableDigest) {
  TZelmVersion& current = CurrentVersion();
  EXPECT_EQ(&current, &CurrentVersion());
  EXPECT_EQ(current.ProtocolVersion, 6);
  EXPECT_EQ(current.SystemHash.size(), 128u);

  // On Linux this path leads to the running binary, so the expected digest is that of the test
  // program itself.
  std::ifstream self("/proc/self/exe", std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  const std::string expected = TMyHashUtils::MD5FromData(content);

  StartOwnExecutableDigest();
  StartOwnExecutableDigest();  // a second call starts nothing new
  std::string digest;
  // The digest arrives from the background, so it is polled for at most 500 times 20 ms, about 10
  // seconds. If it never comes, digest stays empty and the comparison below fails.
  for (int i = 0; i < 500 && digest.empty(); ++i) {
    {
      // The inner block releases the lock before the sleep, so the thread that stores the digest
      // can get in.
      std::lock_guard lock(current.Locker());
      digest = current.UserData;
    }
    if (digest.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(digest, expected);
  // Serialising the shared record takes its lock and carries the digest.
  EXPECT_NE(current.Serialize().find("<user_data>" + expected + "</user_data>"), std::string::npos);
}

// Readers serialise the shared record while a writer refills it: every document they get is whole.
TEST(ZelmVersion, ConcurrentSerialiseAndSetCurrent) {
  TZelmVersion shared;
  shared.SetCurrent();
  // Copied before the threads start, since reading the field directly during SetCurrent would be a
  // race. Every refill yields the same hash, so one copy serves for all comparisons.
  const std::string hash = shared.SystemHash;
  std::atomic<bool> broken{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Each reader parses into its own copy, leaving shared as the only contended record. A
        // document caught halfway through a refill would show up as a different hash or a ClientOS
        // other than 1.
        TZelmVersion copy;
        copy.UnSerialize(shared.Serialize());
        if (copy.SystemHash != hash || copy.OSInfo.ClientOS != 1) broken = true;
      }
    });
  }
  for (int i = 0; i < 5; ++i) shared.SetCurrent();
  // The readers use shared, hash and broken by reference, so they must end before these go out of
  // scope; only then is the flag final.
  for (auto& reader : readers) reader.join();
  EXPECT_FALSE(broken);
}

}  // namespace
}  // namespace tarvox
