#include "uMyXmlObject.h"

#include <cxxabi.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "uAsciiCase.h"
#include "uDefEncryption.h"
#include "uHashAndBase64.h"
#include "uLogText.h"
#include "uTextTrim.h"
#include "uUserAccess.h"

namespace tarvox {
namespace {

// Whitespace in text is kept, and so are carriage returns: a value written with CR LF (as typed on
// a Windows peer) reads back unchanged instead of being folded to LF.
constexpr unsigned kParseOptions = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_eol;

// Collects the saved document straight into a string.
class TStringWriter : public pugi::xml_writer {
 public:
  explicit TStringWriter(std::string& AOut) : FOut(AOut) {}
  void write(const void* AData, std::size_t ASize) override {
    FOut.append(static_cast<const char*>(AData), ASize);
  }

 private:
  std::string& FOut;
};

// A document holding the declaration and an empty root that carries the version attribute.
pugi::xml_node PrepareDocument(pugi::xml_document& ADocument, const std::string& ARootName) {
  pugi::xml_node declaration = ADocument.append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  declaration.append_attribute("encoding").set_value("UTF-8");
  pugi::xml_node root = ADocument.append_child(ARootName.c_str());
  root.append_attribute("version").set_value(kSystemVersion);
  return root;
}

std::string SaveDocument(const pugi::xml_document& ADocument) {
  std::string out;
  out.reserve(1024);
  TStringWriter writer(out);
  // Raw format adds no indentation or line breaks; the parser keeps blank text nodes, so such
  // padding would come back as content.
  ADocument.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return out;
}

std::string ClassName(const TMyXmlBase& AObject) {
  const char* mangled = typeid(AObject).name();
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free as the deleter; if it fails,
  // the raw type name is returned.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? demangled.get() : mangled;
}

// The element's text, or nullptr when it holds no text node.
const char* ElementText(pugi::xml_node AElement) {
  // A null element gives an empty text object in pugixml, so callers may pass the result of
  // child() unchecked.
  pugi::xml_text text = AElement.text();
  return text.empty() ? nullptr : text.get();
}

// The text of AParent's child AName, empty when there is no such child or it holds no text: what
// every reader takes for a coded text or a list (read in place, without a copy).
std::string_view TextOf(pugi::xml_node AParent, const char* AName) {
  const char* text = ElementText(AParent.child(AName));
  return text ? std::string_view(text) : std::string_view();
}

constexpr double kPi = 3.141592653589793;

// "%.15g" without the locale: the decimal separator is always ".".
std::string FormatReal(double AValue) {
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof(buffer), AValue, std::chars_format::general, 15);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

// A text that is not a finite number with "." as separator gives 0.
double ParseReal(std::string_view AText) {
  AText = Trim(AText, " ");
  if (!AText.empty() && AText.front() == '+') AText.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  if (AText.empty() || ec != std::errc() || end != AText.data() + AText.size() ||
      !std::isfinite(value)) {
    return 0;
  }
  return value;
}

// Surrounding blanks are tolerated around numbers; anything else in the text is an error.
std::string_view TrimBlanks(std::string_view AText) { return Trim(AText, " \t\r\n"); }

// from_chars takes no leading plus, so it is removed first, and the whole text must be consumed: "
// +42 " gives 42, "4x2" stops at the x and throws, and "3000000000" throws for a 32-bit T because
// it is out of range.
template <typename T>
T ParseInteger(std::string_view AText, const char* ANodeName) {
  std::string_view text = TrimBlanks(AText);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    throw EConvertError("'" + CutPeerText(AText) + "' is not a valid integer value of <" +
                        ANodeName + ">");
  }
  return value;
}

// The text of AParentNode's child ANodeName; nullptr when either is missing or the text is empty,
// which reads as the default.
const char* ValueText(pugi::xml_node AParentNode, const char* ANodeName) {
  if (!AParentNode) return nullptr;
  const char* text = ElementText(AParentNode.child(ANodeName));
  return text && *text ? text : nullptr;
}

template <typename T>
T ReadIntegerOr(pugi::xml_node AParentNode, const char* ANodeName, T ADefValue) {
  const char* text = ValueText(AParentNode, ANodeName);
  return text ? ParseInteger<T>(text, ANodeName) : ADefValue;
}

}  // namespace

// pugixml's load_buffer copies the bytes, so the document stays valid after AData is gone.
bool LoadXmlDocument(pugi::xml_document& ADocument, std::string_view AData) {
  if (AData.empty()) return false;
  pugi::xml_parse_result result =
      ADocument.load_buffer(AData.data(), AData.size(), kParseOptions, pugi::encoding_auto);
  return static_cast<bool>(result);
}

TMyXmlBase::TMyXmlBase(std::string ARootName, TMyXmlParserType AXmlParserType)
    : FXmlRootName(std::move(ARootName)), FXmlParserType(AXmlParserType) {}

TMyXmlBase::~TMyXmlBase() = default;

// The DOM engine holds the object's lock for the whole conversion; the tree engine leaves
// locking to its classes. Both write the same document.
std::string TMyXmlBase::Serialize() {
  pugi::xml_document document;
  if (FXmlParserType == TMyXmlParserType::ptNativeXML) {
    SerializeToNode(PrepareDocument(document, FXmlRootName));
    return SaveDocument(document);
  }
  std::lock_guard lock(FLocker);
  SerializeToNode(PrepareDocument(document, FXmlRootName));
  return SaveDocument(document);
}

// Parsing only touches the document, so it runs before the lock is taken; reading the fields
// runs under it.
void TMyXmlBase::UnSerialize(std::string_view ASourceXmlData) {
  if (FXmlParserType == TMyXmlParserType::ptNativeXML) {
    ResetDefault();
    pugi::xml_document document;
    if (!LoadXmlDocument(document, ASourceXmlData)) return;
    if (pugi::xml_node root = document.document_element()) UnSerializeFromNode(root);
    return;
  }
  pugi::xml_document document;
  bool loaded = LoadXmlDocument(document, ASourceXmlData);
  std::lock_guard lock(FLocker);
  // Reset and read share one hold of the lock, so a thread that takes Locker does not meet the
  // defaults in between. Malformed input still resets the fields.
  ResetDefault();
  if (!loaded) return;
  // The root's name is not checked. An EConvertError passes through and can leave the fields read
  // before it already changed.
  if (pugi::xml_node root = document.document_element()) UnSerializeFromNode(root);
}

std::string TMyXmlBase::SerializeToBase64() { return TMyHashUtils::DataToBase64(Serialize()); }

void TMyXmlBase::UnSerializeFromBase64(std::string_view ASourceBase64) {
  if (ASourceBase64.empty()) {
    std::lock_guard lock(FLocker);
    ResetDefault();
    return;
  }
  UnSerialize(TMyHashUtils::Base64ToData(ASourceBase64));
}

// The root name and version are part of the compared documents. Each object is serialised in its
// own complete call, so this method does not itself hold both locks together.
bool TMyXmlBase::IsSameAs(TMyXmlBase& AObj) {
  return TMyHashUtils::MD5(SerializeToBase64()) == TMyHashUtils::MD5(AObj.SerializeToBase64());
}

void TMyXmlBase::CheckSameClass(TMyXmlBase& ASource) const {
  if (typeid(ASource) != typeid(*this)) {
    throw std::invalid_argument("Cannot assign a " + ClassName(ASource) + " to a " +
                                ClassName(*this));
  }
}

// Always copies through the DOM pair under a root named "temp", whatever the engine.
void TMyXmlBase::Assign(TMyXmlBase& ASource) {
  CheckSameClass(ASource);
  if (&ASource == this) return;
  pugi::xml_document document;
  pugi::xml_node root = PrepareDocument(document, "temp");
  {
    std::lock_guard lock(ASource.FLocker);
    ASource.SerializeToNode(root);
  }
  std::lock_guard lock(FLocker);
  UnSerializeFromNode(root);
}

std::string TMyXmlBase::ReadStringNodeValue(pugi::xml_node AParentNode, const char* ANodeName,
                                            std::string ADefValue) const {
  if (!AParentNode) return ADefValue;
  pugi::xml_node child = AParentNode.child(ANodeName);
  if (!child) return ADefValue;
  const char* text = ElementText(child);
  return text ? std::string(text) : ADefValue;
}

std::int32_t TMyXmlBase::ReadIntegerNodeValue(pugi::xml_node AParentNode, const char* ANodeName,
                                              std::int32_t ADefValue) const {
  return ReadIntegerOr(AParentNode, ANodeName, ADefValue);
}

std::int64_t TMyXmlBase::ReadInt64NodeValue(pugi::xml_node AParentNode, const char* ANodeName,
                                            std::int64_t ADefValue) const {
  return ReadIntegerOr(AParentNode, ANodeName, ADefValue);
}

bool TMyXmlBase::ReadBooleanNodeValue(pugi::xml_node AParentNode, const char* ANodeName,
                                      bool ADefValue) const {
  const char* text = ValueText(AParentNode, ANodeName);
  if (!text) return ADefValue;
  std::string_view value = TrimBlanks(text);
  if (SameIgnoreCase(value, "true")) return true;
  if (SameIgnoreCase(value, "false")) return false;
  try {
    return ParseInteger<std::int64_t>(value, ANodeName) != 0;
  } catch (const EConvertError&) {
    throw EConvertError("'" + CutPeerText(text) + "' is not a valid Boolean value of <" +
                        ANodeName + ">");
  }
}

void TMyXmlBase::WriteStringNode(pugi::xml_node AParentNode, const char* ANodeName,
                                 std::string_view AValue) {
  pugi::xml_node child = AParentNode.append_child(ANodeName);
  // An empty value leaves the element without a text node, which ReadStringNodeValue turns into
  // its default.
  if (!AValue.empty())
    child.append_child(pugi::node_pcdata).set_value(AValue.data(), AValue.size());
}

void TMyXmlBase::WriteIntegerNode(pugi::xml_node AParentNode, const char* ANodeName,
                                  std::int64_t AValue) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), AValue);
  (void)ec;  // 24 characters hold every 64-bit value
  // The longest value, -9223372036854775808, takes 20 characters; to_chars adds no terminator, so
  // the length is passed.
  AParentNode.append_child(ANodeName)
      .append_child(pugi::node_pcdata)
      .set_value(buffer, static_cast<std::size_t>(end - buffer));
}

void TMyXmlBase::WriteBooleanNode(pugi::xml_node AParentNode, const char* ANodeName, bool AValue) {
  AParentNode.append_child(ANodeName)
      .append_child(pugi::node_pcdata)
      .set_value(AValue ? "True" : "False");
}

std::string TMyXmlBase::ReadFieldText(pugi::xml_node AParentNode, const char* ANodeName,
                                      std::string ADefValue) const {
  return ReadStringNodeValue(AParentNode, ANodeName, std::move(ADefValue));
}

std::int32_t TMyXmlBase::ReadFieldInt(pugi::xml_node AParentNode, const char* ANodeName,
                                      std::int32_t ADefValue) const {
  return ReadIntegerNodeValue(AParentNode, ANodeName, ADefValue);
}

bool TMyXmlBase::ReadFieldBool(pugi::xml_node AParentNode, const char* ANodeName,
                               bool ADefValue) const {
  return ReadBooleanNodeValue(AParentNode, ANodeName, ADefValue);
}

void TMyXmlBase::PutInPlaceOf(pugi::xml_node AHeld, pugi::xml_node AFresh) {
  pugi::xml_node parent = AHeld.parent();
  parent.insert_move_before(AFresh, AHeld);
  parent.remove_child(AHeld);
}

void TMyXmlBase::WriteField(pugi::xml_node ANode, const char* AName, const std::string& AValue,
                            TFieldCoding ACoding) {
  switch (ACoding) {
    case TFieldCoding::Trimmed:
      return WriteStringNode(ANode, AName, Trim(AValue));
    case TFieldCoding::Base64Text:
      return WriteStringNode(ANode, AName, TMyHashUtils::StringToBase64(AValue));
    case TFieldCoding::Base64Data:
      return WriteStringNode(ANode, AName, TMyHashUtils::DataToBase64(AValue));
    case TFieldCoding::Cipher:
      return WriteStringNode(ANode, AName, TMyDefEncryption::DefEncryptString(AValue));
    case TFieldCoding::Plain:
    case TFieldCoding::Exact:
    case TFieldCoding::Low32Bits:  // number codings
    case TFieldCoding::FractionOfPi:
      break;
  }
  WriteStringNode(ANode, AName, AValue);
}

void TMyXmlBase::WriteField(pugi::xml_node ANode, const char* AName,
                            const std::vector<std::string>& AValue, TFieldCoding ACoding) {
  const std::string text = ToCommaText(AValue);
  WriteStringNode(ANode, AName, ACoding == TFieldCoding::Trimmed ? Trim(text) : text);
}

void TMyXmlBase::WriteField(pugi::xml_node ANode, const char* AName, std::int32_t AValue,
                            TFieldCoding) {
  WriteIntegerNode(ANode, AName, AValue);
}

void TMyXmlBase::WriteField(pugi::xml_node ANode, const char* AName, std::uint32_t AValue,
                            TFieldCoding) {
  WriteIntegerNode(ANode, AName, AValue);
}

void TMyXmlBase::WriteField(pugi::xml_node ANode, const char* AName, std::int64_t AValue,
                            TFieldCoding) {
  WriteIntegerNode(ANode, AName, AValue);
}

void TMyXmlBase::WriteField(pugi::xml_node ANode, const char* AName, std::uint64_t AValue,
                            TFieldCoding) {
  WriteStringNode(ANode, AName, std::to_string(AValue));
}

void TMyXmlBase::WriteField(pugi::xml_node ANode, const char* AName, bool AValue, TFieldCoding) {
  WriteBooleanNode(ANode, AName, AValue);
}

void TMyXmlBase::WriteField(pugi::xml_node ANode, const char* AName, double AValue,
                            TFieldCoding ACoding) {
  WriteStringNode(ANode, AName,
                  FormatReal(ACoding == TFieldCoding::FractionOfPi ? AValue / kPi : AValue));
}

void TMyXmlBase::ReadField(pugi::xml_node ANode, const char* AName, std::string& AValue,
                           TFieldCoding ACoding) const {
  switch (ACoding) {
    case TFieldCoding::Trimmed:
      AValue = Trim(TextOf(ANode, AName));
      return;
    case TFieldCoding::Base64Text:
      AValue = TMyHashUtils::Base64ToString(TextOf(ANode, AName));
      return;
    case TFieldCoding::Base64Data:
      AValue = TMyHashUtils::Base64ToData(TextOf(ANode, AName));
      return;
    case TFieldCoding::Cipher:
      AValue = TMyDefEncryption::DefDecryptString(TextOf(ANode, AName));
      return;
    case TFieldCoding::Exact:
      AValue = TextOf(ANode, AName);
      return;
    case TFieldCoding::Plain:
    case TFieldCoding::Low32Bits:  // number codings
    case TFieldCoding::FractionOfPi:
      break;
  }
  AValue = ReadFieldText(ANode, AName, AValue);
}

void TMyXmlBase::ReadField(pugi::xml_node ANode, const char* AName,
                           std::vector<std::string>& AValue, TFieldCoding ACoding) const {
  const std::string_view text = TextOf(ANode, AName);
  AValue = FromCommaText(ACoding == TFieldCoding::Trimmed ? Trim(text) : text);
}

void TMyXmlBase::ReadField(pugi::xml_node ANode, const char* AName, std::int64_t& AValue,
                           TFieldCoding) const {
  AValue = ReadInt64NodeValue(ANode, AName, AValue);
}

void TMyXmlBase::ReadField(pugi::xml_node ANode, const char* AName, std::uint64_t& AValue,
                           TFieldCoding) const {
  const char* text = ElementText(ANode.child(AName));
  if (!text || !*text) return;
  const std::string_view digits = Trim(text, " \t");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    throw EConvertError("'" + CutPeerText(text) + "' is not a valid value of <" + AName + ">");
  }
  AValue = value;
}

void TMyXmlBase::ReadField(pugi::xml_node ANode, const char* AName, std::int32_t& AValue,
                           TFieldCoding ACoding) const {
  if (ACoding == TFieldCoding::Low32Bits) {
    AValue = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(ReadInt64NodeValue(ANode, AName, AValue)));
    return;
  }
  AValue = ReadFieldInt(ANode, AName, AValue);
}

void TMyXmlBase::ReadField(pugi::xml_node ANode, const char* AName, std::uint32_t& AValue,
                           TFieldCoding ACoding) const {
  if (ACoding == TFieldCoding::Low32Bits) {
    AValue = static_cast<std::uint32_t>(ReadInt64NodeValue(ANode, AName, AValue));
    return;
  }
  const char* text = ElementText(ANode.child(AName));
  if (!text || !*text) return;
  const std::string_view digits(text);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    throw EConvertError("'" + CutPeerText(text) + "' is not a valid value of <" + AName + ">");
  }
  AValue = value;
}

void TMyXmlBase::ReadField(pugi::xml_node ANode, const char* AName, bool& AValue,
                           TFieldCoding) const {
  AValue = ReadFieldBool(ANode, AName, AValue);
}

void TMyXmlBase::ReadField(pugi::xml_node ANode, const char* AName, double& AValue,
                           TFieldCoding ACoding) const {
  const double value = ParseReal(TextOf(ANode, AName));
  AValue = ACoding == TFieldCoding::FractionOfPi ? value * kPi : value;
}

void TMyXmlBase::WriteNestedNode(pugi::xml_node AParentNode, TMyXmlBase& ANested) {
  const char* name = ANested.XmlRootName().c_str();
  // An existing child is filled rather than a second one added, because ReadNestedNode looks only
  // at the first child of that name.
  pugi::xml_node child = AParentNode.child(name);
  if (!child) child = AParentNode.append_child(name);
  std::lock_guard lock(ANested.FLocker);
  ANested.SerializeToNode(child);
}

bool TMyXmlBase::ReadNestedNode(pugi::xml_node AParentNode, TMyXmlBase& ANested) {
  if (!AParentNode) return false;
  pugi::xml_node child = AParentNode.child(ANested.XmlRootName().c_str());
  if (!child) return false;
  std::lock_guard lock(ANested.FLocker);
  // A conversion error leaves through the lock guard, which releases the nested lock.
  ANested.UnSerializeFromNode(child);
  return true;
}

}  // namespace tarvox
