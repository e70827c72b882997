#pragma once
// The records and TCP frames of the message transport, for the transport's threads and for code
// that does its own socket I/O (the address-book clients, the relay's roles, the console).
//
// Record: Code (4 bytes LE), DataLength (signed 8 bytes LE), Data.
// TCP frame: Length (signed 8 bytes, big-endian), then a zlib stream of whole records, enciphered
// with a session key where the conversation has one; Length 0 is a keep-alive.
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "ZelmEncryption.h"

namespace tarvox {

// A record whose DataLength is negative or larger than the bytes present.
class EStreamReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A TCP frame whose Length is negative: the stream cannot be followed any further.
class EFrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kRecordHeaderSize = 12;
inline constexpr std::int64_t kMaxTcpFrameLength = 104857600;    // 100 MiB, on receipt
inline constexpr std::int64_t kMaxPipeFrameLength = 2147483647;  // local socket, on receipt
// The most a received zlib block may inflate to; a bigger one is treated like a broken block.
inline constexpr std::size_t kMaxInflatedSize = 104857600;

namespace transport {

// Appends one record to ADest.
void WriteMessage(std::uint32_t ACode, std::string_view AData, std::string& ADest);
// False when ASource holds 11 bytes or fewer. Otherwise takes the first record from the front
// of ASource (the bytes behind it stay); raises EStreamReadError when its DataLength is
// negative or larger than the bytes present (ASource is then unchanged).
bool ReadMessage(std::uint32_t& ACode, std::string& AData, std::string& ASource);
// The same on a view that is advanced past the record (no copying of what remains).
bool ReadMessage(std::uint32_t& ACode, std::string& AData, std::string_view& ASource);
// Swaps the eight bytes (host order <-> the network order of the TCP frame length).
std::int64_t ReverseBytes(std::int64_t AValue);
// Cuts one TCP frame from the front of ASource and decodes it into AData. False, ASource
// unchanged: fewer than 8 bytes, or fewer than 8 + Length. False, frame consumed: a keep-alive
// (AIsKeepAlive true), deciphering failed, or the first record is missing or has no data.
// Raises (frame consumed) EZlibError for a block that does not inflate within
// AMaxInflatedSize (a channel that expects small frames passes a smaller bound, so a small
// frame cannot make it hold more) and ECipherFormatError for a 1..31-byte enciphered payload;
// raises EFrameError (ASource unchanged) for a negative Length.
bool ExtractSizeAndData(std::string& ASource, std::string& AData, bool& AIsKeepAlive,
                        TSessionKey ASessionKey = 0,
                        std::size_t AMaxInflatedSize = kMaxInflatedSize);
// One TCP frame holding ARecords (records already laid out by WriteMessage), compressed and,
// with a session key, enciphered.
std::string MakeTcpFrame(std::string_view ARecords, TSessionKey ASessionKey = 0);
// Splits a block of records; false when the block does not consist of whole records.
bool SplitRecords(std::string_view ABlock,
                  std::deque<std::pair<std::uint32_t, std::string>>& ARecords);

}  // namespace transport
}  // namespace tarvox
