#pragma once
// The RSA form of the address-book key exchange, which the viewer matches byte for byte:
// numbers travel least significant byte first, as two upper-case hex digits a byte, and every
// chunk of k - 11 bytes becomes one k-byte block with PKCS #1 v1.5 type 2 padding applied to the
// chunk in reversed byte order. Raw modular exponentiation; no library padding is involved.
#include <cstddef>
#include <memory>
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

// The server's private key for the session-key request. The private-key step is OpenSSL's RSA
// with blinding and constant-time exponentiation, and the padding check is OpenSSL's constant-time
// PKCS #1 v1.5 check (the blocks are reversed on the way in and the chunk on the way out). Every
// block is decrypted whatever became of the ones before, so a bad block and a good one with bad
// content cost the same.
class TMyRsaPrivateKey {
 public:
  // From the stored "modulus,private exponent" and "modulus,public exponent" (blinding needs the
  // public exponent). Null when a text does not read or OpenSSL refuses the key.
  static std::unique_ptr<TMyRsaPrivateKey> FromKeyTexts(std::string_view APrivate,
                                                        std::string_view APublic);
  ~TMyRsaPrivateKey();
  TMyRsaPrivateKey(const TMyRsaPrivateKey&) = delete;
  TMyRsaPrivateKey& operator=(const TMyRsaPrivateKey&) = delete;

  std::size_t BlockSize() const { return FBlockSize; }
  // The same result as TMyRsaForm::Decrypt for what a viewer sends (type 2 padding with at least
  // eight filler bytes); false for an empty input, a length that is not a multiple of k, or any
  // bad block, decided only after all blocks were decrypted.
  bool Decrypt(std::string_view ACipher, std::string& APlain) const;

 private:
  struct TState;
  explicit TMyRsaPrivateKey(std::unique_ptr<TState> AState, std::size_t ABlockSize);
  std::unique_ptr<TState> FState;
  std::size_t FBlockSize;
};

// What a session-key request carries once decrypted: the viewer's public key and its secret.
struct TMySessionKeyRequest {
  TMyRsaKey ViewerKey;
  std::string Secret;  // the decrypted text; empty when it did not decrypt
};

// Limits of a session-key request; everything beyond is refused before any RSA work.
struct TMySessionKeyLimits {
  // A 4096-bit viewer key written as text, even as UTF-16, fits in 24 blocks of the server's key.
  static constexpr std::size_t kMaxKeyBlocks = 24;
  static constexpr std::size_t kMaxSecretBlocks = 8;
  static constexpr std::size_t kMaxViewerModulusBytes = 512;  // 4096 bits
  static constexpr std::size_t kMaxViewerExponentBytes = 8;   // 64 bits
};

// Decrypts and reads a session-key request (Data: the viewer's key text, RSA-encrypted;
// ASecretBase64: its secret). Every way to fail (a bad block, too few lines, a key that does not
// read or is out of bounds) gives the same false after the same RSA work; the secret is decrypted
// in every case. A secret that does not decrypt is no failure: it reads as the empty text.
bool DecodeSessionKeyRequest(const TMyRsaPrivateKey& AServerKey, std::string_view AData,
                             std::string_view ASecretBase64, TMySessionKeyRequest& ARequest);

// Reads bytes as text lines as a list of strings loads a stream: a byte-order mark selects UTF-8
// or UTF-16 (either order); without one the bytes are taken as UTF-8 when they are valid UTF-8,
// else as Latin-1. Lines end at CR LF, LF or CR; a final empty line is not counted.
std::vector<std::string> ReadTextLines(std::string_view AData);
// The same for data known to be UTF-16LE without a mark (a mark is skipped when present).
std::vector<std::string> ReadUtf16LELines(std::string_view AData);

}  // namespace tarvox
