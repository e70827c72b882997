#pragma once
// Digests, Base64 and the one compression format of the system. Text arguments are UTF-8 and are
// digested as their UTF-16LE bytes; byte arguments are std::string used as a byte buffer.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvox {

// Raised by Inflate for data that is not a complete zlib stream or that inflates beyond its bound.
class EZlibError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TMyHashUtils {
 public:
  TMyHashUtils() = delete;

  // MD5 of the UTF-16LE bytes of the text: 32 upper-case hex digits.
  static std::string MD5(std::string_view AText);
  static std::string MD5FromData(std::string_view AData);
  // SHA-512 of the UTF-16LE bytes of the text: 128 upper-case hex digits; empty text gives "".
  static std::string SHA512(std::string_view AText);

  // Base64 (RFC 4648, padded, one line) of the text's UTF-16LE bytes, and back.
  static std::string StringToBase64(std::string_view AText);
  static std::string Base64ToString(std::string_view ABase64);
  // Base64 of bytes, and back. The decoders are strict RFC 4648: a text whose length is not a
  // multiple of four, that holds a character outside the alphabet (blanks and line breaks
  // included), "=" anywhere but as one or two final characters, or non-zero bits left over by the
  // padding decodes to the empty result, as does the empty text.
  static std::string DataToBase64(std::string_view AData);
  static std::string Base64ToData(std::string_view ABase64);

  // True when both digests (or other secrets) are equal; the time taken does not depend on where
  // they differ, only on their lengths.
  static bool SameSecret(std::string_view AOne, std::string_view AOther);

  // Upper-case hex of bytes, and back (digits of either case); false for an odd count or a
  // character that is not a hex digit, leaving ABytes as it was.
  static std::string ToHex(std::string_view AData);
  static bool FromHex(std::string_view AHex, std::string& ABytes);

  // One zlib stream at level 9 (starts with 78 DA).
  static std::string Compress(std::string_view AData);
  // Inflates one zlib stream; raises EZlibError when it does not inflate, is incomplete or would
  // exceed AMaxSize (memory stays within AMaxSize whatever the stream claims). Bytes after the end
  // of the stream are ignored.
  static std::string Inflate(std::string_view AData, std::size_t AMaxSize);
  static std::uint32_t CRC32(std::string_view AData);
};

}  // namespace tarvox
