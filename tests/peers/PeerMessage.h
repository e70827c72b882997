#pragma once
// The fields of a "qvex_message" document, as the simulated peers build and read them.
#include <cstdint>
#include <string>

namespace tarvox::peers {

struct TPeerMessage {
  std::uint32_t Code = 0;
  std::string StringParam;
  std::string StringParam2;
  std::string StringParam3;
  std::int64_t IntParam = 0;
  std::int32_t Int32Param = 0;
  std::string Data;  // bytes
};

}  // namespace tarvox::peers
