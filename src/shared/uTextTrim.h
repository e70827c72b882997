#pragma once
// Trimming of text read from files, documents, messages and command output. The blanks of a trim
// are the space and every control character below it, unless a caller names its own set.
#include <string_view>

namespace tarvox {

std::string_view Trim(std::string_view AText);
std::u16string_view Trim(std::u16string_view AText);
// Only the leading blanks.
std::string_view TrimLeft(std::string_view AText);
// Strips the characters of ABlanks only (formats that keep other control characters).
std::string_view Trim(std::string_view AText, std::string_view ABlanks);

}  // namespace tarvox
