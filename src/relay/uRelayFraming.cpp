#include "uRelayFraming.h"

namespace tarvox {

std::string EncodeFrameLength(std::int64_t ALength) {
  std::string bytes(8, '\0');
  auto value = static_cast<std::uint64_t>(ALength);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

std::int64_t DecodeFrameLength(std::string_view AData) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(AData[i]);
  return static_cast<std::int64_t>(value);
}

std::string BuildControlFrame(std::string_view ABody) {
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
