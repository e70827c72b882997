#pragma once
// The relay's control framing: an 8-byte signed little-endian length, then one serialised
// message. The server reads such a frame only as a connection's hello; it writes codes 1, 3, 5
// and 7 in it.
#include <cstdint>
#include <string>
#include <string_view>

#include "uQXSProtocol.h"

namespace tarvox {

// The hello's IntParam: which channel a host or a viewer opens with it.
enum class THelloChannel : std::int64_t {
  Data = 0,      // a host's data channel, or a viewer's request for a host
  Idle = 1,      // a host's idle channel
  Messages = 2,  // a viewer's message channel (status queries)
};

// The 8-byte little-endian length.
std::string EncodeFrameLength(std::int64_t ALength);
// Reads the length from the first 8 bytes of AData (which must hold at least 8).
std::int64_t DecodeFrameLength(std::string_view AData);
// Length and body in one buffer.
std::string BuildControlFrame(std::string_view ABody);
// The body of a message of ACode (a serialised TQvexMessage) with ADataBytes in Data.
std::string BuildControlBody(std::uint32_t ACode, std::string_view ADataBytes = {},
                             std::string_view AStringParam2 = {});

}  // namespace tarvox
