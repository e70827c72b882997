#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "uHashAndBase64.h"
#include "uMyXmlObject.h"
#include "uTextCodec.h"

namespace tarvox {
namespace {

class TInner : public TMyXmlBase {
 public:
  TInner() : TMyXmlBase("inner") { ResetDefault(); }
  std::string Value;
  void ResetDefault() override { Value = "inner default"; }
  void SerializeToNode(pugi::xml_node ANode) override { WriteStringNode(ANode, "value", Value); }
  void UnSerializeFromNode(pugi::xml_node ANode) override {
    Value = ReadStringNodeValue(ANode, "value", "inner default");
  }
};

// A record with one field of every kind, the way subclasses of the system write them.
class TSample : public TMyXmlBase {
 public:
  explicit TSample(TMyXmlParserType AType = TMyXmlParserType::ptMSXML)
      : TMyXmlBase("sample", AType) {
    ResetDefault();
  }
  std::string Name;
  std::int32_t Count = 0;
  std::int64_t Big = 0;
  bool Flag = false;
  TInner Inner;

  void ResetDefault() override {
    Name = "unnamed";
    Count = 7;
    Big = 0;
    Flag = false;
    Inner.ResetDefault();
  }
  // The order of the calls is the order of the elements, and kFilledDocument depends on it.
  void SerializeToNode(pugi::xml_node ANode) override {
    WriteStringNode(ANode, "name", Name);
    WriteIntegerNode(ANode, "count", Count);
    // Zero is left out of the document. That loses nothing, because the reader falls back to 0
    // when the element is absent.
    if (Big != 0) WriteIntegerNode(ANode, "big", Big);
    WriteBooleanNode(ANode, "flag", Flag);
    WriteNestedNode(ANode, Inner);
  }
  void UnSerializeFromNode(pugi::xml_node ANode) override {
    Name = ReadStringNodeValue(ANode, "name", "unnamed");
    Count = ReadIntegerNodeValue(ANode, "count", 7);
    Big = ReadInt64NodeValue(ANode, "big", 0);
    Flag = ReadBooleanNodeValue(ANode, "flag", false);
    // Changes Inner only if its element is present. Unlike the fields above it gets no fallback
    // here, so defaults for a missing one depend on an earlier reset.
    ReadNestedNode(ANode, Inner);
  }
};

class TOther : public TMyXmlBase {
 public:
  TOther() : TMyXmlBase("other") {}
  void SerializeToNode(pugi::xml_node) override {}
  void UnSerializeFromNode(pugi::xml_node) override {}
};

// Each value differs from its default and tests something: markup characters that need escaping, a
// negative number, and 9000000000, which does not fit into 32 bits.
void Fill(TSample& ASample) {
  ASample.Name = "Alpha & <Beta>";
  ASample.Count = -12;
  ASample.Big = 9000000000LL;
  ASample.Flag = true;
  ASample.Inner.Value = "deep";
}

// The exact expected text, with no blanks or line breaks between elements. Any change to the field
// order, escaping or version attribute breaks the tests that compare with it.
const char* const kFilledDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sample version=\"69110\">"
    "<name>Alpha &amp; &lt;Beta&gt;</name><count>-12</count><big>9000000000</big>"
    "<flag>True</flag><inner><value>deep</value></inner></sample>";

TEST(XmlObject, BothEnginesWriteTheSameDocument) {
  for (auto type : {TMyXmlParserType::ptMSXML, TMyXmlParserType::ptNativeXML}) {
    TSample sample(type);
    Fill(sample);
    EXPECT_EQ(sample.Serialize(), kFilledDocument);
  }
}

TEST(XmlObject, RoundTripThroughBothEnginesAndBase64) {
  for (auto type : {TMyXmlParserType::ptMSXML, TMyXmlParserType::ptNativeXML}) {
    TSample source(type);
    Fill(source);
    // The copy starts at its defaults, so a field that is not read back changes the text compared
    // below.
    TSample copy(type);
    copy.UnSerialize(source.Serialize());
    EXPECT_EQ(copy.Serialize(), kFilledDocument);
    TSample fromBase64(type);
    fromBase64.UnSerializeFromBase64(source.SerializeToBase64());
    EXPECT_EQ(fromBase64.Serialize(), kFilledDocument);
  }
}

// Inputs that carry no readable document leave the object exactly at its defaults.
TEST(XmlObject, UnreadableInputLeavesDefaults) {
  TSample fresh;
  const std::string defaults = fresh.Serialize();
  const struct {
    const char* Name;
    std::string Xml;
  } cases[] = {
      {"empty", ""},
      {"not xml", "this is not xml"},
      {"unclosed", "<sample><name>x</name>"},
      {"mismatched", "<sample><name>x</nome></sample>"},
      {"binary", std::string("\x00\x01\x02\xFF", 4)},
      {"no element", "<?xml version=\"1.0\"?>"},
  };
  for (const auto& c : cases) {
    TSample sample;
    // Filled first, so an UnSerialize that merely returned early would fail: unreadable input must
    // clear the old values.
    Fill(sample);
    EXPECT_NO_THROW(sample.UnSerialize(c.Xml)) << c.Name;
    EXPECT_EQ(sample.Serialize(), defaults) << c.Name;
  }
  for (const char* base64 : {"", "not base64!", "PHNhbXBsZT4="}) {  // last: "<sample>"
    TSample sample;
    Fill(sample);
    sample.UnSerializeFromBase64(base64);
    EXPECT_EQ(sample.Serialize(), defaults) << base64;
  }
}

TEST(XmlObject, ReadsAnyRootNameAndIgnoresUnknownChildren) {
  TSample sample;
  sample.UnSerialize("<whatever version=\"1\"><extra>1</extra><name>n</name></whatever>");
  // The root is named neither "sample" nor anything registered, and the unknown child comes first;
  // neither may stop the known child from being found.
  EXPECT_EQ(sample.Name, "n");
  EXPECT_EQ(sample.Count, 7);  // absent child keeps the default
  EXPECT_EQ(sample.Inner.Value, "inner default");
}

TEST(XmlObject, WhitespaceInValuesSurvives) {
  // A raw carriage return is turned into a line feed by XML line-end rules, so "\r" can only
  // survive if it is written as a character reference. Values of nothing but whitespace must not
  // be dropped as formatting either.
  const std::string values[] = {"  padded  ",       " ",      "\tTab\t", "line\nbreak",
                                "crlf\r\nline\rcr", "   \n  "};
  for (const auto& value : values) {
    TSample source;
    source.Name = value;
    source.Inner.Value = value;
    TSample copy;
    copy.UnSerialize(source.Serialize());
    EXPECT_EQ(copy.Name, value);
    EXPECT_EQ(copy.Inner.Value, value);
  }
}

TEST(XmlObject, DetectsEncodingWithAndWithoutByteOrderMark) {
  // The "e" is written as \x65 because a plain "e" is a hex digit and would be taken as part of
  // the \x9F escape before it.
  const std::string body = "<sample><name>Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC</name></sample>";
  const std::string expected = "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC";
  // Used with and without its byte order mark; without one, the encoding has to be recognised from
  // the bytes themselves.
  const std::string utf16Body = Utf8ToUtf16LE(body);
  const struct {
    const char* Name;
    std::string Xml;
  } cases[] = {
      {"utf-8", body},
      {"utf-8 with declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body},
      {"utf-8 with bom", "\xEF\xBB\xBF" + body},
      {"utf-16le with bom", "\xFF\xFE" + utf16Body},
      {"utf-16le without bom", utf16Body},
      {"latin-1 declared",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><sample><name>Gr\xFC\xDF"
       "e</name></sample>"},
  };
  for (const auto& c : cases) {
    TSample sample;
    sample.UnSerialize(c.Xml);
    // Latin-1 has no euro sign, so that case carries a shorter text and needs its own expected
    // value. The conversion to std::string makes this compare the text and not the pointers.
    EXPECT_EQ(sample.Name, c.Name == std::string("latin-1 declared") ? "Gr\xC3\xBC\xC3\x9F"
                                                                       "e"
                                                                     : expected)
        << c.Name;
  }
}

TEST(XmlObject, ValueReaders) {
  // Each row lists the expected fields after reading, with 7, 0 and false for whatever is absent
  // or empty. The lowest 32-bit value is written as -2147483647 - 1 because 2147483648 does not
  // fit an int literal. For booleans, a number other than zero such as -3 reads as true.
  const struct {
    const char* Name;
    const char* Xml;
    std::int32_t Count;
    std::int64_t Big;
    bool Flag;
  } cases[] = {
      {"absent", "<s/>", 7, 0, false},
      {"empty elements keep defaults", "<s><count/><big></big><flag/></s>", 7, 0, false},
      {"signs and blanks", "<s><count> -5 </count><big>+42</big><flag> TRUE </flag></s>", -5, 42,
       true},
      {"limits", "<s><count>-2147483648</count><big>9223372036854775807</big></s>", -2147483647 - 1,
       9223372036854775807LL, false},
      {"boolean false any case", "<s><flag>fAlSe</flag></s>", 7, 0, false},
      {"boolean as number", "<s><flag>-3</flag></s>", 7, 0, true},
      {"boolean zero", "<s><flag>0</flag></s>", 7, 0, false},
      {"first match wins", "<s><count>1</count><count>2</count></s>", 1, 0, false},
  };
  for (const auto& c : cases) {
    TSample sample;
    sample.UnSerialize(c.Xml);
    EXPECT_EQ(sample.Count, c.Count) << c.Name;
    EXPECT_EQ(sample.Big, c.Big) << c.Name;
    EXPECT_EQ(sample.Flag, c.Flag) << c.Name;
  }
}

TEST(XmlObject, UnconvertibleValuesRaiseAndReleaseTheLock) {
  // Conversion must use the whole text and stay in range: "12x" is not read as 12, and 2147483648
  // is one more than Count can hold.
  const char* cases[] = {
      "<s><count>abc</count></s>",
      "<s><count>12x</count></s>",
      "<s><count>1.5</count></s>",
      "<s><count>2147483648</count></s>",
      "<s><big>99999999999999999999</big></s>",
      "<s><big>0x10</big></s>",
      "<s><flag>yes</flag></s>",
      "<s><count>- 1</count></s>",
  };
  for (const char* xml : cases) {
    TSample sample;
    EXPECT_THROW(sample.UnSerialize(xml), EConvertError) << xml;
    // The lock was released on the way out: another thread can take it.
    bool taken = false;
    // The attempt is made from another thread because a recursive lock could be taken again by its
    // owner, which would hide a lock still held. The join comes before taken is read, so the two
    // threads never access it at once.
    std::thread([&] {
      taken = sample.Locker().try_lock();
      if (taken) sample.Locker().unlock();
    }).join();
    EXPECT_TRUE(taken) << xml;
  }
}

TEST(XmlObject, IsSameAs) {
  TSample a, b;
  EXPECT_TRUE(a.IsSameAs(b));
  Fill(a);
  Fill(b);
  EXPECT_TRUE(a.IsSameAs(b));
  // Only the nested object differs here, so the comparison has to reach into Inner.
  b.Inner.Value = "changed";
  EXPECT_FALSE(a.IsSameAs(b));
  b.Inner.Value = a.Inner.Value;
  b.Flag = false;
  EXPECT_FALSE(a.IsSameAs(b));
}

TEST(XmlObject, AssignCopiesSameClassAndRefusesOthers) {
  TSample source;
  Fill(source);
  for (auto type : {TMyXmlParserType::ptMSXML, TMyXmlParserType::ptNativeXML}) {
    // The source uses the default engine, so the second round also copies between objects with
    // different engines.
    TSample target(type);
    target.Assign(source);
    EXPECT_EQ(target.SerializeToBase64(), source.SerializeToBase64());
  }
  // Were the target reset before the source is read, self-assignment would wipe the fields.
  source.Assign(source);  // self-assignment keeps the fields
  EXPECT_EQ(source.Serialize(), kFilledDocument);

  TOther other;
  try {
    other.Assign(source);
    FAIL() << "Assign from another class must raise";
  } catch (const std::invalid_argument& e) {
    // The message must name both classes, source and target, so that a wrong assignment can be
    // traced.
    EXPECT_NE(std::string(e.what()).find("TSample"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("TOther"), std::string::npos) << e.what();
  }
}

TEST(XmlObject, NestedObjectMissingIsLeftAsItWas) {
  TSample sample;
  sample.Inner.Value = "kept";
  // Must outlive the node passed below, since a pugi node is only a handle into its document.
  pugi::xml_document document;
  ASSERT_TRUE(LoadXmlDocument(document, "<sample><name>x</name></sample>"));
  // Called directly, without the reset that UnSerialize brings. The missing inner element
  // therefore leaves "kept" in place, while an absent plain field would still get its fallback.
  sample.UnSerializeFromNode(document.document_element());
  EXPECT_EQ(sample.Name, "x");
  EXPECT_EQ(sample.Inner.Value, "kept");
}

}  // namespace
}  // namespace tarvox
