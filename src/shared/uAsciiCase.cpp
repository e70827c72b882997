#include "uAsciiCase.h"

#include <algorithm>

namespace tarvox {

std::string LowerAscii(std::string_view AText) {
  std::string result(AText);
  for (auto& ch : result) ch = LowerAscii(ch);
  return result;
}

std::string UpperAscii(std::string_view AText) {
  std::string result(AText);
  for (auto& ch : result) ch = UpperAscii(ch);
  return result;
}

bool SameIgnoreCase(std::string_view A, std::string_view B) {
  return A.size() == B.size() &&
         std::equal(A.begin(), A.end(), B.begin(), [](char ALeft, char ARight) {
           return LowerAscii(ALeft) == LowerAscii(ARight);
         });
}

bool LessIgnoreCase(std::string_view A, std::string_view B) {
  return std::lexicographical_compare(
      A.begin(), A.end(), B.begin(), B.end(),
      [](char ALeft, char ARight) { return LowerAscii(ALeft) < LowerAscii(ARight); });
}

}  // namespace tarvox
