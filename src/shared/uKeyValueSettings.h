#pragma once
// The plain settings files of the features that came after the XML settings documents
// (<home>/settings/operations, <home>/settings/cluster): one `key = value` per line, `#` starts a
// comment line, blank lines are ignored. Keys are lower-case words with "_"; a value runs to the
// end of its line (surrounding blanks trimmed). A key given twice is an error: an operator who
// pasted a second line would otherwise not know which one holds.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvox {

class TKeyValueSettings {
 public:
  // Files larger than this are refused (a settings file is a few hundred bytes).
  static constexpr std::uintmax_t kMaxFileSize = 1u << 20;

  // False with AError ("line N: ...") when a line is not `key = value` or a key repeats; the
  // object then holds nothing.
  bool Parse(std::string_view AText, std::string& AError);
  // Nothing when the file does not exist (AError stays empty); otherwise the parsed file, or
  // nothing with AError saying why it could not be read or parsed.
  static std::optional<TKeyValueSettings> Load(const std::filesystem::path& AFile,
                                               std::string& AError);

  bool Has(std::string_view AKey) const;
  std::string Text(std::string_view AKey, std::string_view ADefault = {}) const;
  // A decimal number in [AMin, AMax]. Absent: true and AValue untouched. Present but not such a
  // number: false with AError naming the key.
  bool Number(std::string_view AKey, std::uint64_t AMin, std::uint64_t AMax, std::uint64_t& AValue,
              std::string& AError) const;
  // yes/no, true/false, on/off, 1/0 (any case). Absent: true and AValue untouched.
  bool Flag(std::string_view AKey, bool& AValue, std::string& AError) const;
  // The value split at commas and blanks, empty items dropped.
  std::vector<std::string> List(std::string_view AKey) const;
  // The keys in file order (to report unknown ones).
  std::vector<std::string> Keys() const;

 private:
  const std::string* Find(std::string_view AKey) const;

  std::vector<std::pair<std::string, std::string>> FValues;
};

}  // namespace tarvox
