#pragma once
// Base of every object that is stored in a file or sent over a connection: one XML element per
// object, one child element per field. Byte streams are std::string used as a byte buffer.
#include <cstdint>
#include <mutex>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "uRecordFields.h"

namespace tarvox {

// The release number; also the `version` attribute of every document root.
inline constexpr int kSystemVersion = 69110;

enum class TMyXmlParserType { ptMSXML = 0, ptNativeXML = 1 };

// Selects what users, groups and address-book objects write: `ForPublic` leaves out access lists
// and other private fields, `Content` writes contained lists.
struct TMySerializeOptions {
  bool ForPublic = false;
  bool Content = false;
};

// A value in a document that does not convert to its field's type. Readers of peer data catch it.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TMyXmlBase {
 public:
  // ARootName: the document's root element, the record's name in a container's document.
  explicit TMyXmlBase(std::string ARootName,
                      TMyXmlParserType AXmlParserType = TMyXmlParserType::ptMSXML);
  virtual ~TMyXmlBase();
  TMyXmlBase(const TMyXmlBase&) = delete;
  TMyXmlBase& operator=(const TMyXmlBase&) = delete;

  const std::string& XmlRootName() const { return FXmlRootName; }
  TMyXmlParserType XmlParserType() const { return FXmlParserType; }
  // Re-entrant lock guarding the fields; containers lock a nested object's Locker around its
  // node operations (outer object before nested object).
  std::recursive_mutex& Locker() const { return FLocker; }

  // The subclass writes its fields as children of ANode, and reads them back. Both engines share
  // these two operations; the engine only decides how the whole document is written and locked.
  virtual void SerializeToNode(pugi::xml_node ANode) = 0;
  virtual void UnSerializeFromNode(pugi::xml_node ANode) = 0;
  // Brings every field to its default. Subclass constructors call it once they are complete
  // (a base constructor cannot reach the subclass).
  virtual void ResetDefault() {}

  // The whole UTF-8 document.
  std::string Serialize();
  // Resets to the defaults, then reads the document. Malformed XML leaves the defaults; a value
  // that does not convert raises EConvertError.
  void UnSerialize(std::string_view ASourceXmlData);
  std::string SerializeToBase64();
  void UnSerializeFromBase64(std::string_view ASourceBase64);
  // True when both objects serialise to the same document (compared by MD5).
  bool IsSameAs(TMyXmlBase& AObj);
  // Copies the fields of an object of exactly the same class through XML; any other class raises
  // std::invalid_argument naming both classes.
  virtual void Assign(TMyXmlBase& ASource);

 protected:
  // What an Assign that copies member by member copies from: ASource as this record's own class,
  // or null when ASource is this record (nothing to copy). Another class raises
  // std::invalid_argument naming both classes, as Assign does.
  template <typename TSelf>
  TSelf* AssignSource(TMyXmlBase& ASource) {
    CheckSameClass(ASource);
    return &ASource == this ? nullptr : static_cast<TSelf*>(&ASource);
  }

  // Value readers for UnSerializeFromNode: the first child named ANodeName, else the default. A
  // string element without any text gives the default, one with text gives it unchanged (blanks,
  // tabs and line ends included). Numbers may carry blanks around them.
  // Integers are signed decimal, Booleans "True"/"False" in any case or a number (non-zero is
  // True); a text that does not convert raises EConvertError. An empty integer or Boolean element
  // keeps the default.
  std::string ReadStringNodeValue(pugi::xml_node AParentNode, const char* ANodeName,
                                  std::string ADefValue) const;
  std::int32_t ReadIntegerNodeValue(pugi::xml_node AParentNode, const char* ANodeName,
                                    std::int32_t ADefValue) const;
  std::int64_t ReadInt64NodeValue(pugi::xml_node AParentNode, const char* ANodeName,
                                  std::int64_t ADefValue) const;
  bool ReadBooleanNodeValue(pugi::xml_node AParentNode, const char* ANodeName,
                            bool ADefValue) const;

  // Writers that follow the conventions: a child element holding the value as text.
  static void WriteStringNode(pugi::xml_node AParentNode, const char* ANodeName,
                              std::string_view AValue);
  static void WriteIntegerNode(pugi::xml_node AParentNode, const char* ANodeName,
                               std::int64_t AValue);
  static void WriteBooleanNode(pugi::xml_node AParentNode, const char* ANodeName, bool AValue);
  // The readers a field table reads with; a record family with other reading rules (the
  // settings' tolerant reading) overrides them.
  virtual std::string ReadFieldText(pugi::xml_node AParentNode, const char* ANodeName,
                                    std::string ADefValue) const;
  virtual std::int32_t ReadFieldInt(pugi::xml_node AParentNode, const char* ANodeName,
                                    std::int32_t ADefValue) const;
  virtual bool ReadFieldBool(pugi::xml_node AParentNode, const char* ANodeName,
                             bool ADefValue) const;

  // Writes the fields of a table as children of ANode, in table order; APublic leaves out those
  // written in private documents only.
  template <typename TSelf, typename TFields>
  static void WriteFields(pugi::xml_node ANode, const TSelf& ASelf, const TFields& AFields,
                          bool APublic = false) {
    ForEachField(AFields, [&](const auto& AField) {
      const auto& value = ASelf.*(AField.Member);
      using TValue = std::remove_cvref_t<decltype(value)>;
      if (AField.OmittedWhenEmpty && value == TValue{}) return;
      if (APublic && AField.PrivateOnly) return;
      WriteField(ANode, AField.Name, value, AField.Coding);
    });
  }
  // Writes the fields of a table into an element that may hold them from an earlier write: each
  // is replaced where it stands, a missing one is added at the end.
  template <typename TSelf, typename TFields>
  static void UpdateFields(pugi::xml_node ANode, const TSelf& ASelf, const TFields& AFields) {
    ForEachField(AFields, [&](const auto& AField) {
      pugi::xml_node held = ANode.child(AField.Name);
      WriteField(ANode, AField.Name, ASelf.*(AField.Member), AField.Coding);
      if (held) PutInPlaceOf(held, ANode.last_child());
    });
  }
  // Reads the fields of a table.
  template <typename TSelf, typename TFields>
  void ReadFields(pugi::xml_node ANode, TSelf& ASelf, const TFields& AFields,
                  TAbsentField AAbsent = TAbsentField::KeepsValue) const {
    ForEachField(AFields, [&](const auto& AField) {
      auto& value = ASelf.*(AField.Member);
      // The plain readers and numbers fall back to the value held; coded texts and lists, whose
      // readers decode an empty text, are skipped when missing unless the default is what they
      // take.
      using TValue = std::remove_reference_t<decltype(value)>;
      constexpr bool kText = std::is_same_v<TValue, std::string>;
      constexpr bool kList = std::is_same_v<TValue, std::vector<std::string>>;
      if (AAbsent == TAbsentField::TakesDefault || AField.DefaultWhenAbsent) {
        value = AField.Default;
      } else if ((kList || (kText && AField.Coding != TFieldCoding::Plain)) &&
                 !ANode.child(AField.Name)) {
        return;
      }
      ReadField(ANode, AField.Name, value, AField.Coding);
    });
  }

  // The node operations of a record whose elements are all on one table, under the record's
  // lock: writing it, and reading it, which starts from the defaults (ResetDefault).
  template <typename TSelf, typename TFields>
  static void WriteRecordFields(pugi::xml_node ANode, const TSelf& ASelf, const TFields& AFields) {
    std::lock_guard lock(ASelf.Locker());
    WriteFields(ANode, ASelf, AFields);
  }
  template <typename TSelf, typename TFields>
  static void ReadRecordFields(pugi::xml_node ANode, TSelf& ASelf, const TFields& AFields) {
    std::lock_guard lock(ASelf.Locker());
    ASelf.ResetDefault();
    ASelf.ReadFields(ANode, ASelf, AFields);
  }

  // Writes ANested under a child element named by its root name, holding its Locker.
  static void WriteNestedNode(pugi::xml_node AParentNode, TMyXmlBase& ANested);
  // Reads ANested from the first child named by its root name, holding its Locker; false when
  // there is no such child (ANested is then left as it was).
  static bool ReadNestedNode(pugi::xml_node AParentNode, TMyXmlBase& ANested);

 private:
  void CheckSameClass(TMyXmlBase& ASource) const;
  // Moves AFresh to where AHeld stands and removes AHeld (both children of one element).
  static void PutInPlaceOf(pugi::xml_node AHeld, pugi::xml_node AFresh);
  static void WriteField(pugi::xml_node ANode, const char* AName, const std::string& AValue,
                         TFieldCoding ACoding);
  static void WriteField(pugi::xml_node ANode, const char* AName,
                         const std::vector<std::string>& AValue, TFieldCoding ACoding);
  static void WriteField(pugi::xml_node ANode, const char* AName, std::int32_t AValue,
                         TFieldCoding ACoding);
  static void WriteField(pugi::xml_node ANode, const char* AName, std::uint32_t AValue,
                         TFieldCoding ACoding);
  static void WriteField(pugi::xml_node ANode, const char* AName, std::int64_t AValue,
                         TFieldCoding ACoding);
  static void WriteField(pugi::xml_node ANode, const char* AName, std::uint64_t AValue,
                         TFieldCoding ACoding);
  static void WriteField(pugi::xml_node ANode, const char* AName, bool AValue,
                         TFieldCoding ACoding);
  static void WriteField(pugi::xml_node ANode, const char* AName, double AValue,
                         TFieldCoding ACoding);
  void ReadField(pugi::xml_node ANode, const char* AName, std::string& AValue,
                 TFieldCoding ACoding) const;
  void ReadField(pugi::xml_node ANode, const char* AName, std::vector<std::string>& AValue,
                 TFieldCoding ACoding) const;
  void ReadField(pugi::xml_node ANode, const char* AName, std::int32_t& AValue,
                 TFieldCoding ACoding) const;
  // Plain: unsigned decimal digits only, up to 2^32 - 1.
  void ReadField(pugi::xml_node ANode, const char* AName, std::uint32_t& AValue,
                 TFieldCoding ACoding) const;
  void ReadField(pugi::xml_node ANode, const char* AName, std::int64_t& AValue,
                 TFieldCoding ACoding) const;
  // Unsigned decimal without a sign, blanks and tabs around it allowed.
  void ReadField(pugi::xml_node ANode, const char* AName, std::uint64_t& AValue,
                 TFieldCoding ACoding) const;
  void ReadField(pugi::xml_node ANode, const char* AName, bool& AValue, TFieldCoding ACoding) const;
  void ReadField(pugi::xml_node ANode, const char* AName, double& AValue,
                 TFieldCoding ACoding) const;

  const std::string FXmlRootName;
  TMyXmlParserType FXmlParserType;
  mutable std::recursive_mutex FLocker;
};

// Parses an XML document from bytes as the readers do: whitespace and carriage returns in text
// kept, encoding detected (UTF-8, UTF-16, UTF-32 and Latin-1, with or without a byte-order mark).
// False on a parse error or empty data.
bool LoadXmlDocument(pugi::xml_document& ADocument, std::string_view AData);

}  // namespace tarvox
