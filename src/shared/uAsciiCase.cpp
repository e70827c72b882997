/*
 * Applies the header's single-character folding to whole strings, either returning a folded copy
 * or comparing two texts in place without allocating.
 */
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

// The size test must come first: std::equal gets no end for B and would read past a shorter one.
bool SameIgnoreCase(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

bool LessIgnoreCase(std::string_view A, std::string_view B) {
  return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(),
                                      [](char x, char y) { return LowerAscii(x) < LowerAscii(y); });
}

}  // namespace tarvox
