#include "uHashAndBase64.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>

#include "uTextCodec.h"

namespace tarvox {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its 6-bit value; 64 marks a character outside the alphabet.
constexpr std::array<unsigned char, 256> MakeBase64Values() {
  std::array<unsigned char, 256> values{};
  // 64 is bit 6, which no real value (0 to 63) has set, so a decoder can OR four values together
  // and find a bad character with one test. "=" also stays at 64.
  for (auto& v : values) v = 64;
  for (unsigned char i = 0; i < 64; ++i) values[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
  return values;
}
constexpr std::array<unsigned char, 256> kBase64Values = MakeBase64Values();

// Hashes in one call and hands the raw bytes to ToHex, so 16 digest bytes become 32 digits. A
// failure in OpenSSL shows only as an empty string.
std::string Digest(const EVP_MD* AType, std::string_view AData) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(AData.data(), AData.size(), digest, &length, AType, nullptr) != 1) return {};
  return TMyHashUtils::ToHex(
      std::string_view(reinterpret_cast<const char*>(digest), static_cast<std::size_t>(length)));
}

}  // namespace

std::string TMyHashUtils::MD5(std::string_view AText) {
  return Digest(EVP_md5(), Utf8ToUtf16LE(AText));
}

// Takes the bytes as they are, so "a" is hashed as 61 here but as 61 00 by MD5.
std::string TMyHashUtils::MD5FromData(std::string_view AData) { return Digest(EVP_md5(), AData); }

std::string TMyHashUtils::SHA512(std::string_view AText) {
  // Only SHA512 has this rule: MD5 of an empty text is still a full 32-digit digest.
  if (AText.empty()) return {};
  return Digest(EVP_sha512(), Utf8ToUtf16LE(AText));
}

std::string TMyHashUtils::StringToBase64(std::string_view AText) {
  return DataToBase64(Utf8ToUtf16LE(AText));
}

std::string TMyHashUtils::Base64ToString(std::string_view ABase64) {
  return Utf16LEToUtf8(Base64ToData(ABase64));
}

std::string TMyHashUtils::DataToBase64(std::string_view AData) {
  std::string out;
  // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. The writes
  // through dest below rely on this exact size.
  out.resize((AData.size() + 2) / 3 * 4);
  auto in = reinterpret_cast<const unsigned char*>(AData.data());
  std::size_t full = AData.size() / 3 * 3;
  char* dest = out.data();
  for (std::size_t i = 0; i < full; i += 3) {
    std::uint32_t triple = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    *dest++ = kBase64Alphabet[(triple >> 18) & 0x3F];
    *dest++ = kBase64Alphabet[(triple >> 12) & 0x3F];
    *dest++ = kBase64Alphabet[(triple >> 6) & 0x3F];
    *dest++ = kBase64Alphabet[triple & 0x3F];
  }
  std::size_t rest = AData.size() - full;
  if (rest > 0) {
    // One or two bytes are left, placed at the top of the 24 bits with zeros below. The single
    // byte "M" (4D) gives the values 19 and 16, then two padding signs: "TQ==".
    std::uint32_t triple = in[full] << 16;
    if (rest == 2) triple |= in[full + 1] << 8;
    *dest++ = kBase64Alphabet[(triple >> 18) & 0x3F];
    *dest++ = kBase64Alphabet[(triple >> 12) & 0x3F];
    *dest++ = rest == 2 ? kBase64Alphabet[(triple >> 6) & 0x3F] : '=';
    *dest++ = '=';
  }
  return out;
}

// Strict RFC 4648: the length is a multiple of four, every character is of the alphabet, "=" only
// as one or two final padding characters, and the bits that padding leaves over are zero. Any
// other text (white space and line breaks included) decodes to the empty result.
std::string TMyHashUtils::Base64ToData(std::string_view ABase64) {
  std::size_t size = ABase64.size();
  if (size == 0 || size % 4 != 0) return {};
  std::size_t padding = 0;
  if (ABase64[size - 1] == '=') padding = ABase64[size - 2] == '=' ? 2 : 1;
  std::string out;
  out.resize(size / 4 * 3 - padding);
  char* dest = out.data();
  auto value = [&](std::size_t AIndex) {
    return kBase64Values[static_cast<unsigned char>(ABase64[AIndex])];
  };
  std::size_t body = size - 4;
  for (std::size_t i = 0; i < body; i += 4) {
    unsigned a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
    if ((a | b | c | d) & 64) return {};
    std::uint32_t triple = (a << 18) | (b << 12) | (c << 6) | d;
    *dest++ = static_cast<char>(triple >> 16);
    *dest++ = static_cast<char>(triple >> 8);
    *dest++ = static_cast<char>(triple);
  }
  unsigned a = value(body), b = value(body + 1);
  unsigned c = padding == 2 ? 0 : value(body + 2);
  unsigned d = padding >= 1 ? 0 : value(body + 3);
  if ((a | b | c | d) & 64) return {};
  std::uint32_t triple = (a << 18) | (b << 12) | (c << 6) | d;
  if (padding == 2 && (triple & 0xFFFF) != 0) return {};
  if (padding == 1 && (triple & 0xFF) != 0) return {};
  *dest++ = static_cast<char>(triple >> 16);
  if (padding < 2) *dest++ = static_cast<char>(triple >> 8);
  if (padding < 1) *dest++ = static_cast<char>(triple);
  return out;
}

std::string TMyHashUtils::ToHex(std::string_view AData) {
  std::string out(AData.size() * 2, '0');
  for (std::size_t i = 0; i < AData.size(); ++i) {
    // Without the unsigned cast, a byte from 80 up could be negative where char is signed and
    // index outside kHexDigits.
    auto byte = static_cast<unsigned char>(AData[i]);
    out[2 * i] = kHexDigits[byte >> 4];
    out[2 * i + 1] = kHexDigits[byte & 0x0F];
  }
  return out;
}

bool TMyHashUtils::FromHex(std::string_view AHex, std::string& ABytes) {
  auto nibble = [](char AChar) -> int {
    if (AChar >= '0' && AChar <= '9') return AChar - '0';
    if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
    if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
    return -1;
  };
  if (AHex.size() % 2 != 0) return false;
  std::string bytes(AHex.size() / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = nibble(AHex[2 * i]);
    const int low = nibble(AHex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<char>(high * 16 + low);
  }
  ABytes = std::move(bytes);
  return true;
}

std::string TMyHashUtils::Compress(std::string_view AData) {
  // compressBound gives the worst-case size, so the output buffer is large enough for one
  // compress2 call. That call then overwrites length with the size really used, which the later
  // resize needs.
  uLongf length = compressBound(static_cast<uLong>(AData.size()));
  std::string out(length, '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                     reinterpret_cast<const Bytef*>(AData.data()), static_cast<uLong>(AData.size()),
                     Z_BEST_COMPRESSION);
  if (rc != Z_OK) throw EZlibError("zlib compression failed");
  out.resize(length);
  return out;
}

// Inflates in steps of at most 64 KiB of output so that a small stream claiming a huge content
// costs no more memory than AMaxSize. Bytes after the end of the stream are ignored.
std::string TMyHashUtils::Inflate(std::string_view AData, std::size_t AMaxSize) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw EZlibError("zlib initialisation failed");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(AData.size(), UINT_MAX));
  std::string out;
  int rc = Z_OK;
  while (rc == Z_OK) {
    constexpr std::size_t kStep = 64 * 1024;
    std::size_t used = out.size();
    std::size_t left = AMaxSize - used;
    // The subtraction above cannot wrap, because a result over AMaxSize has already thrown. With a
    // limit of 100000 the first step offers 65536 bytes and the second 34465; if both fill up, the
    // size is 100001 and the check below throws.
    std::size_t room = left >= kStep ? kStep : left + 1;  // one byte more detects the overflow
    out.resize(used + room);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    stream.avail_out = static_cast<uInt>(room);
    rc = inflate(&stream, Z_NO_FLUSH);
    // Cuts off the part of the step that inflate did not fill, so the next round continues right
    // behind the real data.
    out.resize(used + (room - stream.avail_out));
    if (out.size() > AMaxSize) {
      // zlib's own memory is not freed by a destructor, so it must be released before the throw.
      inflateEnd(&stream);
      throw EZlibError("inflated data exceeds its limit");
    }
  }
  inflateEnd(&stream);
  // A truncated stream ends here: once input runs out and no progress is possible, inflate stops
  // returning Z_OK and the loop ends without Z_STREAM_END.
  if (rc != Z_STREAM_END) throw EZlibError("data is not a complete zlib stream");
  return out;
}

bool TMyHashUtils::SameSecret(std::string_view AOne, std::string_view AOther) {
  // The comparison below reads the same number of bytes from both sides, so unequal lengths must
  // be turned away first.
  if (AOne.size() != AOther.size()) return false;
  return CRYPTO_memcmp(AOne.data(), AOther.data(), AOne.size()) == 0;
}

std::uint32_t TMyHashUtils::CRC32(std::string_view AData) {
  // Called with Z_NULL, crc32 returns the starting value for a new checksum.
  uLong crc = crc32(0L, Z_NULL, 0);
  return static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(AData.data()), AData.size()));
}

}  // namespace tarvox
