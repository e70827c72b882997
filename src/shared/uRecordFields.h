#pragma once
// A record's fields declared once, as a table of element name, member, default and coding. The
// table drives writing (in table order: the order of the document), reading, defaults,
// assignment, comparison and the lists that show a record's fields, so that a new field is one
// line and no operation can miss it.
//
//   constexpr auto kFields = std::make_tuple(
//       Field("port", &TMyRecord::Port, 5650),
//       Field("enc_pwd", &TMyRecord::Pwd).As(TFieldCoding::Base64Text));
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace tarvox {

// How a value stands in its element's text (a list of texts is always comma text).
enum class TFieldCoding {
  Plain,         // text as it is, numbers in decimal, Booleans "True"/"False"
  Exact,         // text as it is, and an empty element reads as empty (Plain: as missing)
  Trimmed,       // text without surrounding blanks and control characters, written and read so
  Base64Text,    // text as Base64 of its UTF-16LE bytes
  Base64Data,    // bytes as Base64
  Cipher,        // text enciphered with the default cipher (passwords)
  Low32Bits,     // a 32-bit number read as a 64-bit one, of which it keeps the low 32 bits
  FractionOfPi,  // a real number as its fraction of pi, "%.15g" with "."; no number reads as 0
};

// What reading does with a field whose element is missing: it keeps the value the record holds
// (after the reset that reading a document starts with: its default), or it takes the field's
// default (records read again in place, whose fields each element replaces).
enum class TAbsentField { KeepsValue, TakesDefault };

// An empty list: the only default a list field has.
struct TEmptyList {
  operator std::vector<std::string>() const { return {}; }
};

template <typename TRecord, typename TValue>
struct TRecordField {
  using TDefault = std::conditional_t<
      std::is_same_v<TValue, std::string>, std::string_view,
      std::conditional_t<std::is_same_v<TValue, std::vector<std::string>>, TEmptyList, TValue>>;

  const char* Name;
  TValue TRecord::*Member;
  TDefault Default{};
  TFieldCoding Coding = TFieldCoding::Plain;
  // Kept by ResetDefault (a document without it keeps the value held); set at construction.
  bool KeptOnReset = false;
  // Left out of the lists that show a record's fields (private keys).
  bool Secret = false;
  // Not written while it holds an empty text or zero (a reader takes the missing element as that).
  bool OmittedWhenEmpty = false;
  // Written in private documents only (left out where a writer asks for the public document).
  bool PrivateOnly = false;
  // A missing element reads as the default, whatever the reader's TAbsentField (a field kept on
  // reset that a document must still state).
  bool DefaultWhenAbsent = false;

  // The builders a table line chains: each answers a copy with one property set.
  constexpr TRecordField As(TFieldCoding ACoding) const {
    return With(&TRecordField::Coding, ACoding);
  }
  constexpr TRecordField KeepOnReset() const { return With(&TRecordField::KeptOnReset, true); }
  constexpr TRecordField Hidden() const { return With(&TRecordField::Secret, true); }
  constexpr TRecordField OmitWhenEmpty() const {
    return With(&TRecordField::OmittedWhenEmpty, true);
  }
  constexpr TRecordField InPrivateOnly() const { return With(&TRecordField::PrivateOnly, true); }
  constexpr TRecordField DefaultIfAbsent() const {
    return With(&TRecordField::DefaultWhenAbsent, true);
  }

 private:
  template <typename TProperty>
  constexpr TRecordField With(TProperty TRecordField::*AProperty, TProperty AValue) const {
    TRecordField field = *this;
    field.*AProperty = AValue;
    return field;
  }
};

template <typename TRecord, typename TValue>
constexpr TRecordField<TRecord, TValue> Field(
    const char* AName, TValue TRecord::*AMember,
    typename TRecordField<TRecord, TValue>::TDefault ADefault = {}) {
  return {AName, AMember, ADefault};
}

// Calls AVisit(field) for each field of the table, in order.
template <typename TFields, typename TVisit>
constexpr void ForEachField(const TFields& AFields, TVisit&& AVisit) {
  std::apply([&](const auto&... AField) { (AVisit(AField), ...); }, AFields);
}

// Every field to its default; with AAll also those kept on reset (a new record).
template <typename TSelf, typename TFields>
void ResetFields(TSelf& ASelf, const TFields& AFields, bool AAll = false) {
  ForEachField(AFields, [&](const auto& AField) {
    if (AAll || !AField.KeptOnReset) ASelf.*(AField.Member) = AField.Default;
  });
}

template <typename TSelf, typename TFields>
void CopyFields(TSelf& ADest, const TSelf& ASource, const TFields& AFields) {
  ForEachField(AFields,
               [&](const auto& AField) { ADest.*(AField.Member) = ASource.*(AField.Member); });
}

template <typename TSelf, typename TFields>
bool SameFields(const TSelf& A, const TSelf& B, const TFields& AFields) {
  bool same = true;
  ForEachField(AFields, [&](const auto& AField) {
    same = same && A.*(AField.Member) == B.*(AField.Member);
  });
  return same;
}

}  // namespace tarvox
