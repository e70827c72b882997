#include "uAddressBookKeyExchange.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>

#include "uHashAndBase64.h"
#include "uTextCodec.h"
#include "uTextTrim.h"

namespace tarvox {
namespace {

using TBignum = std::unique_ptr<BIGNUM, void (*)(BIGNUM*)>;
using TBnCtx = std::unique_ptr<BN_CTX, void (*)(BN_CTX*)>;

// The result owns the number and is null when OpenSSL cannot allocate it, so callers test it
// before use.
TBignum MakeBignum(std::string_view ALittleEndian) {
  return TBignum(BN_lebin2bn(reinterpret_cast<const unsigned char*>(ALittleEndian.data()),
                             static_cast<int>(ALittleEndian.size()), nullptr),
                 BN_free);
}

// Pads with zero bytes at the end, the high side: 258 in four bytes becomes 02 01 00 00. A number
// that does not fit in ASize bytes gives an empty string, which callers can tell by its size.
std::string BignumToLittleEndian(const BIGNUM* ANumber, std::size_t ASize) {
  std::string out(ASize, '\0');
  if (ASize > 0 && BN_bn2lebinpad(ANumber, reinterpret_cast<unsigned char*>(out.data()),
                                  static_cast<int>(ASize)) < 0) {
    return {};
  }
  return out;
}

// The most significant bytes are at the back, so this leaves the value unchanged; zero becomes an
// empty string.
void TrimTopZeros(std::string& ANumber) {
  while (!ANumber.empty() && ANumber.back() == '\0') ANumber.pop_back();
}

// ANumber ^ AKey.Exponent mod AKey.Modulus, written as k little-endian bytes.
bool ModExp(const TMyRsaKey& AKey, std::string_view ANumber, std::string& AResult) {
  TBignum base = MakeBignum(ANumber);
  TBignum modulus = MakeBignum(AKey.Modulus);
  TBignum exponent = MakeBignum(AKey.Exponent);
  TBignum result(BN_new(), BN_free);
  TBnCtx context(BN_CTX_new(), BN_CTX_free);
  if (!base || !modulus || !exponent || !result || !context) return false;
  if (BN_mod_exp(result.get(), base.get(), exponent.get(), modulus.get(), context.get()) != 1) {
    return false;
  }
  AResult = BignumToLittleEndian(result.get(), AKey.BlockSize());
  // A result that did not fit came back empty, and this comparison turns that into a failure.
  return AResult.size() == AKey.BlockSize();
}

// Filler bytes of values 1 to 253.
bool RandomFiller(std::string& AOut, std::size_t ACount) {
  unsigned char buffer[64];
  // ACount is the length AOut must reach, counting what it already holds, not the number of bytes
  // to add.
  while (AOut.size() < ACount) {
    if (RAND_bytes(buffer, sizeof(buffer)) != 1) return false;
    for (unsigned char value : buffer) {
      // Unwanted values are dropped, not mapped into range, so the kept ones stay evenly spread.
      // Zero must not occur: StripPadding takes the first zero below the type byte as the end of
      // the filler. The size test stops in mid-buffer.
      if (value >= 1 && value <= 253 && AOut.size() < ACount)
        AOut.push_back(static_cast<char>(value));
    }
  }
  return true;
}

// Strips the reversed type 1/2 padding from a decrypted block (little-endian bytes).
bool StripPadding(std::string ABlock, std::string& AChunk) {
  // The block's top byte is zero, so after trimming the type byte is last. A block made by Encrypt
  // is then one byte shorter than the modulus.
  TrimTopZeros(ABlock);
  if (ABlock.size() <= 10 || ABlock.size() > 128) return false;
  unsigned char type = static_cast<unsigned char>(ABlock.back());
  if (type != 1 && type != 2) return false;
  // Searches downwards from just below the type byte, so zeros inside the data do no harm: the
  // separator is met first. With a 16-byte block holding 41 42, the trimmed size is 15, indexes 13
  // to 3 are filler, index 2 is the separator and the chunk is the two bytes below it.
  std::size_t index = ABlock.size() - 1;
  while (index > 0) {
    --index;
    if (ABlock[index] == '\0') {
      AChunk.assign(ABlock.data(), index);
      return true;
    }
  }
  return false;
}

// CR, LF and CR LF each end one line. Empty lines are kept, but a final line break adds none:
// "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string> SplitLines(std::string_view AText) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != '\r' && AText[i] != '\n') continue;
    lines.emplace_back(AText.substr(start, i - start));
    if (AText[i] == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < AText.size()) lines.emplace_back(AText.substr(start));
  return lines;
}

// Checks only the pattern of lead and continuation bytes, not the code points they encode.
// ReadTextLines uses it to choose between UTF-8 and Latin-1.
bool IsValidUtf8(std::string_view AText) {
  std::size_t i = 0;
  while (i < AText.size()) {
    auto byte = static_cast<unsigned char>(AText[i]);
    std::size_t extra = 0;
    if (byte >= 0x80) {
      if ((byte >> 5) == 6) {
        // The shifts compare the lead byte's marker bits: 110 announces one more byte, 1110 two
        // and 11110 three. A continuation byte in lead position matches none of them and fails.
        extra = 1;
      } else if ((byte >> 4) == 14) {
        extra = 2;
      } else if ((byte >> 3) == 30) {
        extra = 3;
      } else {
        return false;
      }
    }
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below within
    // bounds.
    if (i + extra >= AText.size() && extra > 0) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(AText[i + k]) >> 6) != 2) return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string Latin1ToUtf8(std::string_view AText) {
  std::string out;
  for (char c : AText) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      // A byte from 0x80 up becomes two: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

}  // namespace

// Padding takes 11 bytes of every block, so a modulus must be longer than that to leave room for
// data.
bool TMyRsaKey::IsValid() const { return Modulus.size() > 11 && !Exponent.empty(); }

std::string TMyRsaForm::NumberToText(std::string_view ALittleEndian) {
  std::size_t size = ALittleEndian.size();
  while (size > 0 && ALittleEndian[size - 1] == '\0') --size;
  return TMyHashUtils::ToHex(ALittleEndian.substr(0, size));
}

bool TMyRsaForm::TextToNumber(std::string_view AText, std::string& ANumber) {
  std::string number;
  if (!TMyHashUtils::FromHex(Trim(AText), number)) return false;
  TrimTopZeros(number);
  ANumber = std::move(number);
  return true;
}

// Expects modulus, comma, exponent; anything after a second comma is ignored. AKey is left alone
// on failure.
bool TMyRsaForm::ParseKeyPair(std::string_view AText, TMyRsaKey& AKey) {
  std::size_t comma = AText.find(',');
  if (comma == std::string_view::npos) return false;
  std::string_view second = AText.substr(comma + 1);
  if (std::size_t next = second.find(','); next != std::string_view::npos) {
    second = second.substr(0, next);
  }
  TMyRsaKey key;
  if (!TextToNumber(AText.substr(0, comma), key.Modulus) || !TextToNumber(second, key.Exponent)) {
    return false;
  }
  if (key.Modulus.empty() || key.Exponent.empty()) return false;
  AKey = std::move(key);
  return true;
}

std::string TMyRsaForm::KeyPairText(const TMyRsaKey& AKey) {
  return NumberToText(AKey.Modulus) + "," + NumberToText(AKey.Exponent);
}

// Each block is, low byte first, the data, a zero, filler, the type byte 2 and a top zero. With k
// = 128 a chunk holds up to 117 bytes, so 300 bytes go out as chunks of 117, 117 and 66 in 384
// bytes. ACipher is set only when every block succeeded.
bool TMyRsaForm::Encrypt(const TMyRsaKey& AKey, std::string_view APlain, std::string& ACipher) {
  if (!AKey.IsValid() || APlain.empty()) return false;
  const std::size_t k = AKey.BlockSize();
  const std::size_t chunkSize = k - 11;
  std::string out;
  out.reserve((APlain.size() / chunkSize + 1) * k);
  for (std::size_t pos = 0; pos < APlain.size(); pos += chunkSize) {
    std::string padded(APlain.substr(pos, chunkSize));
    padded.push_back('\0');
    // Fills up to k - 2, leaving room for the two bytes below. Even a full chunk of k - 11 bytes
    // and its separator leave 8 bytes of filler.
    if (!RandomFiller(padded, k - 2)) return false;
    padded.push_back('\x02');
    // The zero top byte keeps the padded number below the modulus; a larger one would be reduced
    // and could not be recovered.
    padded.push_back('\0');
    std::string block;
    if (!ModExp(AKey, padded, block)) return false;
    out += block;
  }
  ACipher = std::move(out);
  return true;
}

// The cipher must be whole blocks. One bad block fails the call and leaves APlain as it was.
bool TMyRsaForm::Decrypt(const TMyRsaKey& AKey, std::string_view ACipher, std::string& APlain) {
  if (!AKey.IsValid() || ACipher.empty()) return false;
  const std::size_t k = AKey.BlockSize();
  if (ACipher.size() % k != 0) return false;
  std::string out;
  for (std::size_t pos = 0; pos < ACipher.size(); pos += k) {
    std::string block;
    std::string chunk;
    if (!ModExp(AKey, ACipher.substr(pos, k), block) || !StripPadding(std::move(block), chunk)) {
      return false;
    }
    out += chunk;
  }
  APlain = std::move(out);
  return true;
}

bool TMyRsaForm::GenerateKeyPair(int ABits, TMyRsaKey& APublic, TMyRsaKey& APrivate) {
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_RSA_gen(static_cast<unsigned int>(ABits)),
                                                     EVP_PKEY_free);
  if (!key) return false;
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  BIGNUM* d = nullptr;
  // Each call allocates a number because the pointer starts as null, and this method must free it.
  // When one call fails the later ones are skipped and their pointers stay null, which the frees
  // below accept.
  bool ok = EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
            EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e) == 1 &&
            EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_D, &d) == 1;
  if (ok) {
    APublic.Modulus = BignumToLittleEndian(n, static_cast<std::size_t>(BN_num_bytes(n)));
    APublic.Exponent = BignumToLittleEndian(e, static_cast<std::size_t>(BN_num_bytes(e)));
    APrivate.Modulus = APublic.Modulus;
    APrivate.Exponent = BignumToLittleEndian(d, static_cast<std::size_t>(BN_num_bytes(d)));
  }
  BN_free(n);
  BN_free(e);
  // The private exponent is wiped before its memory is released.
  BN_clear_free(d);
  return ok;
}

// ---- The server's private key ----

struct TMyRsaPrivateKey::TState {
  EVP_PKEY* Key = nullptr;
  // Key may still be null when FromKeyTexts fails; EVP_PKEY_free accepts that.
  ~TState() { EVP_PKEY_free(Key); }
};

TMyRsaPrivateKey::TMyRsaPrivateKey(std::unique_ptr<TState> AState, std::size_t ABlockSize)
    : FState(std::move(AState)), FBlockSize(ABlockSize) {}

// Defined here because destroying FState needs the complete TState.
TMyRsaPrivateKey::~TMyRsaPrivateKey() = default;

// Takes the modulus and private exponent from APrivate and only the exponent from APublic. Returns
// null when a text cannot be read or OpenSSL refuses the key.
std::unique_ptr<TMyRsaPrivateKey> TMyRsaPrivateKey::FromKeyTexts(std::string_view APrivate,
                                                                 std::string_view APublic) {
  TMyRsaKey privateKey;
  TMyRsaKey publicKey;
  if (!TMyRsaForm::ParseKeyPair(APrivate, privateKey) ||
      !TMyRsaForm::ParseKeyPair(APublic, publicKey) || !privateKey.IsValid()) {
    return nullptr;
  }
  TBignum n = MakeBignum(privateKey.Modulus);
  TBignum e = MakeBignum(publicKey.Exponent);
  TBignum d = MakeBignum(privateKey.Exponent);
  std::unique_ptr<OSSL_PARAM_BLD, void (*)(OSSL_PARAM_BLD*)> build(OSSL_PARAM_BLD_new(),
                                                                   OSSL_PARAM_BLD_free);
  if (!n || !e || !d || !build) return nullptr;
  if (OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) != 1) {
    return nullptr;
  }
  // The builder only refers to n, e and d until this call copies them, so they must live at least
  // this long.
  std::unique_ptr<OSSL_PARAM, void (*)(OSSL_PARAM*)> params(OSSL_PARAM_BLD_to_param(build.get()),
                                                            OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> context(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
  auto state = std::make_unique<TState>();
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &state->Key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    // Empties the thread's OpenSSL error queue, so a failure here is not mistaken for one of a
    // later call.
    ERR_clear_error();
    return nullptr;
  }
  return std::unique_ptr<TMyRsaPrivateKey>(
      new TMyRsaPrivateKey(std::move(state), privateKey.Modulus.size()));
}

bool TMyRsaPrivateKey::Decrypt(std::string_view ACipher, std::string& APlain) const {
  const std::size_t k = FBlockSize;
  if (ACipher.empty() || ACipher.size() % k != 0) return false;
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> context(
      EVP_PKEY_CTX_new_from_pkey(nullptr, FState->Key, nullptr), EVP_PKEY_CTX_free);
  if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
    ERR_clear_error();
    return false;
  }
  // A failed block does not end the loop; the outcome is decided after all blocks have been tried.
  // Returning early would make the running time depend on which block was bad.
  bool good = true;
  std::string out;
  std::string block(k, '\0');
  std::string chunk(k, '\0');
  for (std::size_t pos = 0; pos < ACipher.size(); pos += k) {
    // The cipher is stored low byte first, while OpenSSL expects the high byte first.
    std::reverse_copy(ACipher.begin() + static_cast<long>(pos),
                      ACipher.begin() + static_cast<long>(pos + k), block.begin());
    // On input this is the room in chunk, on output the length of the plaintext, so it must be set
    // afresh for each block.
    std::size_t size = chunk.size();
    const bool ok =
        EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(chunk.data()), &size,
                         reinterpret_cast<const unsigned char*>(block.data()), block.size()) == 1;
    good = good && ok;
    // Appends the first size bytes of chunk in reverse, back to low byte first. With a 128-byte
    // chunk and size 3 it skips 125 and appends chunk[2], chunk[1] and chunk[0].
    if (ok) out.append(chunk.rbegin() + static_cast<long>(chunk.size() - size), chunk.rend());
  }
  ERR_clear_error();
  // chunk still holds decrypted data after the loop.
  OPENSSL_cleanse(chunk.data(), chunk.size());
  if (!good) return false;
  APlain = std::move(out);
  return true;
}

// AData must decrypt to at least two lines of hex, the viewer's modulus and then its exponent. The
// secret is optional: when it is absent, too long or cannot be decrypted, Secret is left empty and
// the request can still succeed. Secret is written even when the result is false; ViewerKey only
// on success.
bool DecodeSessionKeyRequest(const TMyRsaPrivateKey& AServerKey, std::string_view AData,
                             std::string_view ASecretBase64, TMySessionKeyRequest& ARequest) {
  using TLimits = TMySessionKeyLimits;
  const std::size_t k = AServerKey.BlockSize();
  // The length is limited before decrypting, since each block costs a private-key operation.
  if (AData.size() > TLimits::kMaxKeyBlocks * k) return false;
  std::string secretCipher = TMyHashUtils::Base64ToData(ASecretBase64);
  if (secretCipher.size() > TLimits::kMaxSecretBlocks * k) secretCipher.clear();

  std::string keyText;
  const bool keyDecrypted = AServerKey.Decrypt(AData, keyText);
  std::string secretPlain;
  ARequest.Secret.clear();
  if (!secretCipher.empty() && AServerKey.Decrypt(secretCipher, secretPlain)) {
    ARequest.Secret = Utf16LEToUtf8(secretPlain);
  }
  // After a failed decryption keyText is empty and gives no lines, so the steps below can run
  // regardless.
  std::vector<std::string> lines = ReadTextLines(keyText);
  TMyRsaKey viewerKey;
  const bool keyRead = lines.size() >= 2 && TMyRsaForm::TextToNumber(lines[0], viewerKey.Modulus) &&
                       TMyRsaForm::TextToNumber(lines[1], viewerKey.Exponent);
  const bool keyInBounds = viewerKey.IsValid() &&
                           viewerKey.Modulus.size() <= TLimits::kMaxViewerModulusBytes &&
                           viewerKey.Exponent.size() <= TLimits::kMaxViewerExponentBytes;
  // Judged only here, after both decryptions, so a bad key block does not skip the work on the
  // secret. keyRead is needed as well as the bounds, because a failed read can leave viewerKey
  // half filled.
  if (!keyDecrypted || !keyRead || !keyInBounds) return false;
  ARequest.ViewerKey = std::move(viewerKey);
  return true;
}

// A byte order mark decides the encoding. Without one, text that passes as UTF-8 is taken as such,
// plain ASCII included, and the rest is read as Latin-1, which accepts any byte. The lines come
// back without the mark.
std::vector<std::string> ReadTextLines(std::string_view AData) {
  if (AData.size() >= 3 && AData.substr(0, 3) == "\xEF\xBB\xBF") return SplitLines(AData.substr(3));
  if (AData.size() >= 2 && AData.substr(0, 2) == "\xFF\xFE") {
    return SplitLines(Utf16LEToUtf8(AData.substr(2)));
  }
  if (AData.size() >= 2 && AData.substr(0, 2) == "\xFE\xFF") {
    std::string swapped(AData.substr(2));
    // Swaps each pair to little-endian so that one decoder serves both orders; an odd last byte
    // stays in place.
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    return SplitLines(Utf16LEToUtf8(swapped));
  }
  if (IsValidUtf8(AData)) return SplitLines(AData);
  return SplitLines(Latin1ToUtf8(AData));
}

// Unlike ReadTextLines this does not detect the encoding: the data is taken as UTF-16LE with or
// without a mark.
std::vector<std::string> ReadUtf16LELines(std::string_view AData) {
  if (AData.size() >= 2 && AData.substr(0, 2) == "\xFF\xFE") AData.remove_prefix(2);
  return SplitLines(Utf16LEToUtf8(AData));
}

}  // namespace tarvox
