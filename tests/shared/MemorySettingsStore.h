#pragma once
// A settings store in memory for tests: the values by name, with counts of the reads and writes
// so a test can tell when a record was read afresh or saved.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "uSettingsStore.h"

namespace tarvox {

class TMemorySettingsStore : public ISettingsStore {
 public:
  std::optional<std::string> ReadValue(std::string_view AName) override {
    ++Reads;
    auto it = Values.find(std::string(AName));
    if (it == Values.end()) return std::nullopt;
    return it->second;
  }
  bool WriteValue(std::string_view AName, std::string_view AData) override {
    Values[std::string(AName)] = std::string(AData);
    ++Writes;
    return true;
  }

  std::map<std::string, std::string> Values;
  int Reads = 0;
  int Writes = 0;
};

}  // namespace tarvox
