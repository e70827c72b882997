#include "ZelmEncryption.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <array>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "uHashAndBase64.h"
#include "uTickSource.h"

namespace tarvox {
namespace {

constexpr std::size_t kBlock = 16;
constexpr TSessionKey kFirstHandle = 2;
constexpr TSessionKey kLastHandle = 2147483646;

using TAesKey = std::array<unsigned char, TMyEnc::kKeySize>;

// The key table, process-wide.
std::mutex gTableLock;
std::unordered_map<TSessionKey, TAesKey>& Table() {
  // Deliberately not freed, so the table still exists for code that runs while static objects are
  // being destroyed.
  static auto* table = new std::unordered_map<TSessionKey, TAesKey>();
  return *table;
}

// A copy of the registered key; false for 0 and for unknown handles.
bool FindKey(TSessionKey AHandle, TAesKey& AKey) {
  if (AHandle == 0) return false;
  std::lock_guard lock(gTableLock);
  auto found = Table().find(AHandle);
  if (found == Table().end()) return false;
  // Callers work on a copy, so the table is not locked during the cipher work and a DestroyKey on
  // another thread cannot take the key away midway.
  AKey = found->second;
  return true;
}

// Wipes the caller's key copy on every way out of the scope, also when Aes throws.
struct TKeyWiper {
  TAesKey& Key;
  ~TKeyWiper() { OPENSSL_cleanse(Key.data(), Key.size()); }
};

struct TCipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ACtx) const { EVP_CIPHER_CTX_free(ACtx); }
};
using TCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxFree>;

// AES-256 over whole blocks in place, without padding. AIv null: ECB (one block, for the vector).
void Aes(const TAesKey& AKey, const unsigned char* AIv, bool AEncrypt, unsigned char* AData,
         std::size_t ALength) {
  TCipherCtx ctx(EVP_CIPHER_CTX_new());
  const EVP_CIPHER* cipher = AIv ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
  int done = 0;
  // With padding off, one update gives out all whole blocks and no final call is needed. With it
  // on, deciphering would hold back the last block and the length check would fail.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, AKey.data(), AIv, AEncrypt) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), AData, &done, AData, static_cast<int>(ALength)) != 1 ||
      static_cast<std::size_t>(done) != ALength) {
    throw std::runtime_error("AES operation failed");
  }
}

// An unpredictable vector: a block holding the tick's low byte twice and random bytes, enciphered
// with the session key.
std::array<unsigned char, kBlock> MakeVector(const TAesKey& AKey) {
  std::array<unsigned char, kBlock> iv{};
  if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) {
    throw std::runtime_error("no random bytes");
  }
  // The tick replaces two of the sixteen random bytes; the other fourteen stay random.
  iv[0] = iv[1] = static_cast<unsigned char>(TTickSource::Now() & 0xFF);
  Aes(AKey, nullptr, true, iv.data(), iv.size());
  return iv;
}

unsigned char* Bytes(std::string& AData, std::size_t AOffset = 0) {
  return reinterpret_cast<unsigned char*>(AData.data()) + AOffset;
}

TSessionKey RandomHandle() {
  std::uint32_t value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
    throw std::runtime_error("no random bytes");
  }
  // The remainder lies in 0..2147483644, so the handle lies in 2..2147483646 and cannot be 0,
  // which means "none".
  return kFirstHandle + value % (kLastHandle - kFirstHandle + 1);
}

}  // namespace

bool TMyEnc::EncryptData(TSessionKey ASessionKey, std::string& AData) {
  TAesKey key;
  if (!FindKey(ASessionKey, key)) return false;
  TKeyWiper wiper{key};
  if (AData.empty()) return true;
  const std::size_t full = AData.size() / kBlock;
  const std::size_t rest = AData.size() % kBlock;
  auto iv = MakeVector(key);
  std::string out(iv.begin(), iv.end());
  out += AData;
  // There is one final block even when nothing is left over. 20 bytes give full 1 and rest 4, so
  // 16 + 32 = 48 bytes in all; 32 bytes give rest 0 and 64 bytes.
  out.resize(kBlock + (full + 1) * kBlock, '\0');
  out.back() = static_cast<char>(rest);
  // Starts after the vector, which stays readable at the front because DecryptData needs it.
  Aes(key, iv.data(), true, Bytes(out, kBlock), out.size() - kBlock);
  AData.swap(out);
  return true;
}

bool TMyEnc::DecryptData(TSessionKey ASessionKey, std::string& AData) {
  TAesKey key;
  if (!FindKey(ASessionKey, key)) return false;
  TKeyWiper wiper{key};
  if (AData.empty()) return true;
  if (AData.size() < 2 * kBlock) {
    throw ECipherFormatError("enciphered data shorter than a vector and one block");
  }
  // Bytes beyond the last whole block are ignored: 50 bytes give 34 / 16 = 2 blocks.
  const std::size_t blocks = (AData.size() - kBlock) / kBlock;
  // Deciphers a copy, so AData is still intact if the count byte turns out wrong.
  std::string out = AData.substr(kBlock, blocks * kBlock);
  Aes(key, Bytes(AData), false, Bytes(out), out.size());
  const auto count = static_cast<unsigned char>(out.back());
  if (count >= kBlock) return false;  // only a wrong key or damaged data give this
  // Cuts off the filling and the count byte: 48 bytes give 2 blocks, and a count of 4 leaves 16 +
  // 4 = 20.
  out.resize((blocks - 1) * kBlock + count);
  AData.swap(out);
  return true;
}

TSessionKey TMyEnc::AddAESKey(std::string_view AKey) {
  if (AKey.size() != kKeySize) throw std::invalid_argument("an AES-256 key has 32 bytes");
  TAesKey key;
  std::copy(AKey.begin(), AKey.end(), key.begin());
  // Held from drawing the handle until the key is stored, so two threads cannot settle on the same
  // one.
  std::lock_guard lock(gTableLock);
  TSessionKey handle = RandomHandle();
  while (Table().contains(handle)) handle = RandomHandle();
  Table().emplace(handle, key);
  OPENSSL_cleanse(key.data(), key.size());
  return handle;
}

void TMyEnc::DestroyKey(TSessionKey AKey) {
  if (AKey == 0) return;
  std::lock_guard lock(gTableLock);
  auto found = Table().find(AKey);
  if (found == Table().end()) return;
  // Wiped before erase, which frees the memory without clearing it.
  OPENSSL_cleanse(found->second.data(), found->second.size());
  Table().erase(found);
}

// ---- RSA key pairs ----

std::string LittleEndianHexFromBytes(std::string_view ABigEndianBytes) {
  return TMyHashUtils::ToHex(std::string(ABigEndianBytes.rbegin(), ABigEndianBytes.rend()));
}

std::string BigEndianBytesFromLittleEndianHex(std::string_view AHex) {
  std::string bytes;
  if (!TMyHashUtils::FromHex(AHex, bytes)) {
    throw std::invalid_argument(AHex.size() % 2 != 0 ? "odd number of hex digits"
                                                     : "not a hex digit");
  }
  return std::string(bytes.rbegin(), bytes.rend());
}

namespace {

struct TPkeyFree {
  void operator()(EVP_PKEY* AKey) const { EVP_PKEY_free(AKey); }
};
struct TBnFree {
  // Clears the number as it frees it, since it may be the private exponent.
  void operator()(BIGNUM* ANumber) const { BN_clear_free(ANumber); }
};

std::string NumberText(const EVP_PKEY* AKey, const char* AName) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(AKey, AName, &raw) != 1) {
    throw std::runtime_error("RSA key parameter missing");
  }
  std::unique_ptr<BIGNUM, TBnFree> number(raw);
  // Uses the shortest length that holds the number, so the public exponent 65537 becomes the three
  // bytes 01 00 01 and the text "010001".
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(number.get())), '\0');
  BN_bn2bin(number.get(), reinterpret_cast<unsigned char*>(bytes.data()));
  std::string text = LittleEndianHexFromBytes(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return text;
}

}  // namespace

void TMyEncryption::GenerateRSAKeyPair(std::string& APublicMod, std::string& APublicExp,
                                       std::string& APrivateMod, std::string& APrivateExp,
                                       int AKeyBits, int APrimeTestCount) {
  // The library picks its own number of Miller-Rabin rounds, at least 64 for these sizes, which
  // is more than the 40 the server asks for.
  (void)APrimeTestCount;
  // Also stops negative sizes, which the cast to unsigned below would turn into huge ones.
  if (AKeyBits < 512) throw std::invalid_argument("RSA key size too small");
  std::unique_ptr<EVP_PKEY, TPkeyFree> key(EVP_RSA_gen(static_cast<unsigned int>(AKeyBits)));
  if (!key) throw std::runtime_error("RSA key generation failed");
  APublicMod = NumberText(key.get(), OSSL_PKEY_PARAM_RSA_N);
  APublicExp = NumberText(key.get(), OSSL_PKEY_PARAM_RSA_E);
  APrivateMod = APublicMod;
  APrivateExp = NumberText(key.get(), OSSL_PKEY_PARAM_RSA_D);
}

TMyEncryption::TGenerateRSAThread::TGenerateRSAThread(bool ACreateSuspended, int AKeyBits,
                                                      int APrimeTestCount)
    : FKeySize(AKeyBits), FPrimeTestCount(APrimeTestCount) {
  if (!ACreateSuspended) Start();
}

TMyEncryption::TGenerateRSAThread::~TGenerateRSAThread() { WaitFor(); }

void TMyEncryption::TGenerateRSAThread::Start() {
  // Runs at most once: after WaitFor the thread is no longer joinable, but FFinished then prevents
  // another run.
  if (!FThread.joinable() && !FFinished) FThread = std::thread([this] { Execute(); });
}

void TMyEncryption::TGenerateRSAThread::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

void TMyEncryption::TGenerateRSAThread::Execute() {
  try {
    GenerateRSAKeyPair(FPublicMod, FPublicExp, FPrivateMod, FPrivateExp, FKeySize, FPrimeTestCount);
    FSucceeded = true;
  } catch (const std::exception&) {
    FSucceeded = false;
  }
  // Set last, so whoever sees Finished return true also sees the final FSucceeded and texts.
  FFinished = true;
}

}  // namespace tarvox
