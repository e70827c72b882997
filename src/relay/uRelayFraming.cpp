/*
 * Serialises a message into a body, puts its length in front, and reads such lengths back.
 */
#include "uRelayFraming.h"

#include "uByteOrder.h"

namespace tarvox {

std::string EncodeFrameLength(std::int64_t ALength) { return LittleEndianBytes(ALength); }

std::int64_t DecodeFrameLength(std::string_view AData) {
  // The sign and range are not checked here; that is left to the caller.
  return LoadLittleEndian<std::int64_t>(AData);
}

std::string BuildControlFrame(std::string_view ABody) {
  // The length leaves out its own 8 bytes: a 5-byte body makes a 13-byte frame.
  std::string frame = EncodeFrameLength(static_cast<std::int64_t>(ABody.size()));
  frame.append(ABody);
  return frame;
}

std::string BuildControlBody(std::uint32_t ACode, std::string_view ADataBytes,
                             std::string_view AStringParam2) {
  TQvexMessage message(ACode);
  message.Data.assign(ADataBytes);
  message.StringParam2.assign(AStringParam2);
  return message.Serialize();
}

}  // namespace tarvox
