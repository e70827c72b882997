#include "uKeyValueSettings.h"

#include <system_error>

#include "uAsciiCase.h"
#include "uFileContent.h"
#include "uTextTrim.h"

namespace tarvox {

namespace {

// The carriage return is included so that lines ending in CR LF parse like those ending in LF.
constexpr std::string_view kBlanks = " \t\r";

bool IsKey(std::string_view AKey) {
  if (AKey.empty()) return false;
  for (char ch : AKey) {
    if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
  }
  return true;
}

}  // namespace

bool TKeyValueSettings::Parse(std::string_view AText, std::string& AError) {
  FValues.clear();
  std::size_t lineNumber = 0;
  while (!AText.empty()) {
    ++lineNumber;
    const auto end = AText.find('\n');
    const std::string_view line = Trim(AText.substr(0, end), kBlanks);
    AText.remove_prefix(end == std::string_view::npos ? AText.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    const std::string_view key =
        equals == std::string_view::npos ? line : Trim(line.substr(0, equals), kBlanks);
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    if (equals == std::string_view::npos || !IsKey(key)) {
      AError = where + "expected key = value";
      FValues.clear();
      return false;
    }
    if (Find(key)) {
      AError = where + "\"" + std::string(key) + "\" is given twice";
      FValues.clear();
      return false;
    }
    FValues.emplace_back(std::string(key), std::string(Trim(line.substr(equals + 1), kBlanks)));
  }
  return true;
}

std::optional<TKeyValueSettings> TKeyValueSettings::Load(const std::filesystem::path& AFile,
                                                         std::string& AError) {
  AError.clear();
  std::error_code error;
  if (!std::filesystem::exists(AFile, error)) return std::nullopt;
  const auto size = std::filesystem::file_size(AFile, error);
  if (error || size > kMaxFileSize) {
    AError = AFile.string() + ": " + (error ? error.message() : "larger than 1 MiB");
    return std::nullopt;
  }
  const std::optional<std::string> text = ReadWholeFile(AFile, kMaxFileSize);
  if (!text) {
    AError = AFile.string() + ": cannot be read";
    return std::nullopt;
  }
  TKeyValueSettings settings;
  if (!settings.Parse(*text, AError)) {
    AError = AFile.string() + ": " + AError;
    return std::nullopt;
  }
  return settings;
}

// The pointer leads into FValues and is valid only until the next Parse or the end of the object.
const std::string* TKeyValueSettings::Find(std::string_view AKey) const {
  for (const auto& [key, value] : FValues) {
    if (key == AKey) return &value;
  }
  return nullptr;
}

bool TKeyValueSettings::Has(std::string_view AKey) const { return Find(AKey) != nullptr; }

std::string TKeyValueSettings::Text(std::string_view AKey, std::string_view ADefault) const {
  const std::string* value = Find(AKey);
  return value ? *value : std::string(ADefault);
}

bool TKeyValueSettings::Number(std::string_view AKey, std::uint64_t AMin, std::uint64_t AMax,
                               std::uint64_t& AValue, std::string& AError) const {
  const std::string* value = Find(AKey);
  if (!value) return true;
  std::uint64_t number = 0;
  // Nineteen digits cannot overflow: the largest such number, 9999999999999999999, is below 2^64.
  // Leading zeros count towards the limit, and signs or blanks inside the value make it invalid.
  bool valid = !value->empty() && value->size() <= 19;
  for (char ch : *value) {
    if (ch < '0' || ch > '9') valid = false;
    if (valid) number = number * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  if (!valid || number < AMin || number > AMax) {
    AError = std::string(AKey) + ": expected a number from " + std::to_string(AMin) + " to " +
             std::to_string(AMax) + ", not \"" + *value + "\"";
    return false;
  }
  AValue = number;
  return true;
}

bool TKeyValueSettings::Flag(std::string_view AKey, bool& AValue, std::string& AError) const {
  const std::string* value = Find(AKey);
  if (!value) return true;
  // Lower-casing a copy lets "Yes" match "yes", while the error below still quotes the value as
  // written. An empty value matches no word and is an error.
  const std::string word = LowerAscii(*value);
  for (std::string_view yes : {"yes", "true", "on", "1"}) {
    if (word == yes) return AValue = true, true;
  }
  for (std::string_view no : {"no", "false", "off", "0"}) {
    if (word == no) return AValue = false, true;
  }
  AError = std::string(AKey) + ": expected yes or no, not \"" + *value + "\"";
  return false;
}

std::vector<std::string> TKeyValueSettings::List(std::string_view AKey) const {
  std::vector<std::string> items;
  const std::string* value = Find(AKey);
  if (!value) return items;
  std::string item;
  // The added comma flushes the last item. "a, b" stores "a" at the comma, skips the blank because
  // item is empty, and stores "b" at the added comma.
  for (char ch : *value + ",") {
    if (ch == ',' || ch == ' ' || ch == '\t') {
      if (!item.empty()) items.push_back(std::move(item));
      item.clear();
    } else {
      item += ch;
    }
  }
  return items;
}

std::vector<std::string> TKeyValueSettings::Keys() const {
  std::vector<std::string> keys;
  for (const auto& entry : FValues) keys.push_back(entry.first);
  return keys;
}

}  // namespace tarvox
