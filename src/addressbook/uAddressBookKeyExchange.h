#pragma once
// The RSA form of the address-book key exchange, which the viewer matches byte for byte:
// numbers travel least significant byte first, as two upper-case hex digits a byte, and every
// chunk of k - 11 bytes becomes one k-byte block with PKCS #1 v1.5 type 2 padding applied to the
// chunk in reversed byte order. Raw modular exponentiation; no library padding is involved.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvox {

// One RSA key: modulus and exponent (public or private) as little-endian bytes without zero bytes
// at the most significant end.
struct TMyRsaKey {
  std::string Modulus;
  std::string Exponent;

  // k: the size of the modulus in bytes (128 for a 1024-bit key, 64 for a 512-bit key).
  std::size_t BlockSize() const { return Modulus.size(); }
  bool IsValid() const;
};

class TMyRsaForm {
 public:
  TMyRsaForm() = delete;

  // Little-endian bytes to the key text: two upper-case hex digits a byte, least significant
  // first, without zero bytes at the most significant end ("" for zero).
  static std::string NumberToText(std::string_view ALittleEndian);
  // Pairs of hex digits of either case, the first pair the least significant byte. False for an
  // odd count or a character that is not a hex digit. The result carries no zero top bytes.
  static bool TextToNumber(std::string_view AText, std::string& ANumber);
  // "modulus,exponent" (blanks around the items allowed). False when there are fewer than two
  // items or a number does not read.
  static bool ParseKeyPair(std::string_view AText, TMyRsaKey& AKey);
  static std::string KeyPairText(const TMyRsaKey& AKey);

  // Cuts APlain into chunks of k - 11 bytes and returns one k-byte block per chunk. False for an
  // unusable key (k of 12 bytes or fewer) or an empty input.
  static bool Encrypt(const TMyRsaKey& AKey, std::string_view APlain, std::string& ACipher);
  // Decrypts whole k-byte blocks and strips the padding. False for an empty input, a length that
  // is not a multiple of k, or a block whose padding is wrong.
  static bool Decrypt(const TMyRsaKey& AKey, std::string_view ACipher, std::string& APlain);

  // Makes a key pair of ABits bits (public exponent 65537). Used where no stored pair exists
  // (tests, first start). False on failure.
  static bool GenerateKeyPair(int ABits, TMyRsaKey& APublic, TMyRsaKey& APrivate);
};

// Reads bytes as text lines as a list of strings loads a stream: a byte-order mark selects UTF-8
// or UTF-16 (either order); without one the bytes are taken as UTF-8 when they are valid UTF-8,
// else as Latin-1. Lines end at CR LF, LF or CR; a final empty line is not counted.
std::vector<std::string> ReadTextLines(std::string_view AData);
// The same for data known to be UTF-16LE without a mark (a mark is skipped when present).
std::vector<std::string> ReadUtf16LELines(std::string_view AData);

}  // namespace tarvox
