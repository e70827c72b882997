#pragma once
// ASCII case folding: Internet-IDs, addresses, switches and keywords compare without regard to
// case, and only A-Z/a-z fold (bytes of other scripts stay as they are).
#include <string>
#include <string_view>

namespace tarvox {

constexpr char LowerAscii(char ACh) {
  return (ACh >= 'A' && ACh <= 'Z') ? static_cast<char>(ACh - 'A' + 'a') : ACh;
}
constexpr char UpperAscii(char ACh) {
  return (ACh >= 'a' && ACh <= 'z') ? static_cast<char>(ACh - 'a' + 'A') : ACh;
}
std::string LowerAscii(std::string_view AText);
std::string UpperAscii(std::string_view AText);

bool SameIgnoreCase(std::string_view A, std::string_view B);
// Ordering with A-Z folded to a-z.
bool LessIgnoreCase(std::string_view A, std::string_view B);

}  // namespace tarvox
