#include "uTextTrim.h"

#include <type_traits>

namespace tarvox {
namespace {

template <typename TChar>
bool IsBlank(TChar AUnit) {
  return static_cast<std::make_unsigned_t<TChar>>(AUnit) <= u' ';
}

template <typename TView, typename TIsBlank>
TView TrimBy(TView AText, TIsBlank AIsBlank, bool ARight = true) {
  while (!AText.empty() && AIsBlank(AText.front())) AText.remove_prefix(1);
  while (ARight && !AText.empty() && AIsBlank(AText.back())) AText.remove_suffix(1);
  return AText;
}

}  // namespace

std::string_view Trim(std::string_view AText) { return TrimBy(AText, IsBlank<char>); }

std::u16string_view Trim(std::u16string_view AText) { return TrimBy(AText, IsBlank<char16_t>); }

std::string_view TrimLeft(std::string_view AText) { return TrimBy(AText, IsBlank<char>, false); }

std::string_view Trim(std::string_view AText, std::string_view ABlanks) {
  return TrimBy(AText, [ABlanks](char ACh) { return ABlanks.find(ACh) != std::string_view::npos; });
}

}  // namespace tarvox
