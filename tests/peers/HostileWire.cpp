#include "HostileWire.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "LoadWire.h"
#include "PeerWire.h"

namespace tarvox::peers {

std::string HostileInflationBombFrame(std::size_t AInflatedSize) {
  constexpr std::size_t kHeader = 12;
  if (AInflatedSize < kHeader) throw std::invalid_argument("a record needs 12 bytes");
  std::string record;
  wire::PutLE(record, kLoadCheckIds, 4);
  wire::PutLE(record, AInflatedSize - kHeader, 8);
  // Deflated piece by piece, so the test never holds the inflated content itself.
  z_stream stream{};
  if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit");
  const std::string zeros(1 << 20, '\0');
  std::string payload;
  char out[1 << 16];
  std::size_t left = AInflatedSize - kHeader;
  auto pump = [&](const char* AData, std::size_t ASize, int AFlush) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData));
    stream.avail_in = static_cast<uInt>(ASize);
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out);
      stream.avail_out = sizeof(out);
      deflate(&stream, AFlush);
      payload.append(out, sizeof(out) - stream.avail_out);
    } while (stream.avail_out == 0 || (AFlush == Z_FINISH && stream.avail_in > 0));
  };
  pump(record.data(), record.size(), Z_NO_FLUSH);
  while (left > 0) {
    const std::size_t step = std::min(left, zeros.size());
    left -= step;
    pump(zeros.data(), step, left == 0 ? Z_FINISH : Z_NO_FLUSH);
  }
  if (AInflatedSize == kHeader) pump(nullptr, 0, Z_FINISH);
  deflateEnd(&stream);
  std::string frame;
  wire::PutBE(frame, payload.size(), 8);
  return frame + payload;
}

std::string HostileUnfinishedHello(std::int64_t ADeclaredBody, std::size_t ASentBody) {
  std::string bytes;
  wire::PutLE(bytes, static_cast<std::uint64_t>(ADeclaredBody), 8);
  bytes.append(ASentBody, '<');
  return bytes;
}

std::vector<std::string> HostileIdList(std::size_t ACount, std::uint64_t AFirst) {
  std::vector<std::string> ids;
  ids.reserve(ACount);
  for (std::size_t i = 0; i < ACount; ++i) ids.push_back(std::to_string(AFirst + i));
  return ids;
}

}  // namespace tarvox::peers
