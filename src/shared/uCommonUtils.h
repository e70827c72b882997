#pragma once
// Internet-IDs in their comparable and display forms, and identifiers for stored objects.
#include <string>
#include <string_view>

namespace tarvox {

class TMyCommonUtils {
 public:
  TMyCommonUtils() = delete;
  // Trims, removes "-", " ", ";", ":", '"' and "'", upper-cases. Applied to every ID before it is
  // compared or stored.
  static std::string NormalizeInternetId(std::string_view AId);
  // 9 or 12 digits in groups of three joined by "-"; anything else unchanged (not normalised).
  static std::string DecorateInternetId(std::string_view AId);
  // False when empty after trimming; otherwise every character is a decimal digit.
  static bool IsDigitString(std::string_view AText);
  // A new GUID text: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
  static std::string GenerateUID();
};

}  // namespace tarvox
