/*
 * Lays out and parses the transport's records and wraps them in length-prefixed TCP frames. A
 * sender appends records to a buffer and has it compressed, then enciphered if there is a session
 * key; the receiver undoes these steps in reverse and splits the block into records again.
 */
#include "uTransportCodec.h"

#include "uByteOrder.h"
#include "uHashAndBase64.h"

namespace tarvox::transport {

void WriteMessage(std::uint32_t ACode, std::string_view AData, std::string& ADest) {
  AppendLittleEndian<std::uint32_t>(ADest, ACode);
  AppendLittleEndian<std::uint64_t>(ADest, AData.size());
  ADest.append(AData);
}

bool ReadMessage(std::uint32_t& ACode, std::string& AData, std::string_view& ASource) {
  if (ASource.size() < kRecordHeaderSize) return false;
  const std::int64_t length = LoadLittleEndian<std::int64_t>(ASource.substr(4));
  // The size check above keeps the subtraction from wrapping below zero. The sign is tested first,
  // as a negative length would turn into a huge unsigned one.
  if (length < 0 || static_cast<std::uint64_t>(length) > ASource.size() - kRecordHeaderSize) {
    throw EStreamReadError("record data beyond the end of the buffer");
  }
  ACode = LoadLittleEndian<std::uint32_t>(ASource);
  AData.assign(ASource.substr(kRecordHeaderSize, static_cast<std::size_t>(length)));
  ASource.remove_prefix(kRecordHeaderSize + static_cast<std::size_t>(length));
  return true;
}

bool ReadMessage(std::uint32_t& ACode, std::string& AData, std::string& ASource) {
  std::string_view rest(ASource);
  if (!ReadMessage(ACode, AData, rest)) return false;
  // The difference is the number of bytes taken: 14 for a record with 2 data bytes.
  ASource.erase(0, ASource.size() - rest.size());
  return true;
}

std::int64_t ReverseBytes(std::int64_t AValue) {
  return static_cast<std::int64_t>(__builtin_bswap64(static_cast<std::uint64_t>(AValue)));
}

bool ExtractSizeAndData(std::string& ASource, std::string& AData, bool& AIsKeepAlive,
                        TSessionKey ASessionKey, std::size_t AMaxInflatedSize) {
  AIsKeepAlive = false;
  AData.clear();
  if (ASource.size() < 8) return false;
  const std::int64_t length = LoadBigEndian<std::int64_t>(ASource);
  if (length < 0) throw EFrameError("negative frame length");
  if (static_cast<std::uint64_t>(length) > ASource.size() - 8) return false;
  std::string payload = ASource.substr(8, static_cast<std::size_t>(length));
  // The frame is cut off before it is decoded, so a frame that fails is not met again on the next
  // call.
  ASource.erase(0, 8 + static_cast<std::size_t>(length));
  if (length == 0) {
    AIsKeepAlive = true;
    return false;
  }
  if (ASessionKey != 0 && !TMyEnc::DecryptData(ASessionKey, payload)) return false;
  AData = TMyHashUtils::Inflate(payload, AMaxInflatedSize);
  if (AData.size() < kRecordHeaderSize) return false;
  // Offset 4 is the DataLength of the first record, behind its 4-byte Code.
  return LoadLittleEndian<std::int64_t>(AData.substr(4)) != 0;
}

std::string MakeTcpFrame(std::string_view ARecords, TSessionKey ASessionKey) {
  std::string payload = TMyHashUtils::Compress(ARecords);
  if (ASessionKey != 0 && !TMyEnc::EncryptData(ASessionKey, payload)) {
    throw std::invalid_argument("unknown session key");
  }
  std::string frame;
  frame.reserve(8 + payload.size());
  AppendBigEndian<std::uint64_t>(frame, payload.size());
  frame += payload;
  return frame;
}

bool SplitRecords(std::string_view ABlock,
                  std::deque<std::pair<std::uint32_t, std::string>>& ARecords) {
  try {
    std::uint32_t code = 0;
    std::string data;
    while (ReadMessage(code, data, ABlock)) ARecords.emplace_back(code, std::move(data));
  } catch (const EStreamReadError&) {
    // Records read before the broken one remain in ARecords.
    return false;
  }
  return ABlock.empty();  // a tail shorter than a record header is broken too
}

}  // namespace tarvox::transport
