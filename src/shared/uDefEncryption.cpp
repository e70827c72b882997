/*
 * Encrypts byte strings with Blowfish, block by block, under a key made from a passphrase, and
 * wraps this for text as UTF-16LE inside Base64. The passphrase comes from SetPassphrase or, on
 * first need, from the settings file. Setting or reloading it does not touch the key; Key() brings
 * that up to date at the next encryption or decryption. One mutex guards passphrase and key.
 */
#include "uDefEncryption.h"

#include <openssl/blowfish.h>
#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "uHashAndBase64.h"
#include "uProgramPaths.h"
#include "uTextCodec.h"

namespace tarvox {
namespace {

constexpr std::size_t kBlock = 8;

std::mutex gLock;
std::optional<std::string> gPassphrase;  // guarded by gLock; empty optional: not yet known
BF_KEY gKey;                             // guarded by gLock; valid while gPassphrase is set

// The MD5 digest (16 raw bytes) of the passphrase's UTF-16LE bytes.
std::array<unsigned char, 16> KeyFromPassphrase(const std::string& APassphrase) {
  std::string bytes = Utf8ToUtf16LE(APassphrase);
  std::array<unsigned char, 16> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

// Makes sure the key is set up; called under gLock.
const BF_KEY& Key() {
  // Runs with gLock held, so PassphraseFromSettings must not lock it: std::mutex is not recursive.
  if (!gPassphrase) gPassphrase = TMyDefEncryption::PassphraseFromSettings();
  static std::string keyedFor;
  static bool keyed = false;
  // The key schedule is rebuilt just when the text differs from the one it was made for, so a
  // reload that finds the same passphrase costs only the file read.
  if (!keyed || keyedFor != *gPassphrase) {
    auto digest = KeyFromPassphrase(*gPassphrase);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    BF_set_key(&gKey, static_cast<int>(digest.size()), digest.data());
#pragma GCC diagnostic pop
    keyedFor = *gPassphrase;
    keyed = true;
  }
  return gKey;
}

void CryptBlock(const BF_KEY& AKey, unsigned char* ABlock, int AMode) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  BF_ecb_encrypt(ABlock, ABlock, &AKey, AMode);
#pragma GCC diagnostic pop
}

unsigned char* Bytes(std::string& AData, std::size_t AOffset) {
  return reinterpret_cast<unsigned char*>(AData.data()) + AOffset;
}

}  // namespace

// A missing file, or one with nothing but line ends, gives the default passphrase. Spaces count as
// part of the passphrase.
std::string TMyDefEncryption::PassphraseFromSettings() {
  std::ifstream file(TProgramPaths::Home() / "settings" / "default_cipher", std::ios::binary);
  if (!file) return kDefaultPassphrase;
  std::ostringstream text;
  text << file.rdbuf();
  std::string passphrase = text.str();
  // Files written by editors or echo end in a line end that is not part of the passphrase.
  while (!passphrase.empty() && (passphrase.back() == '\n' || passphrase.back() == '\r')) {
    passphrase.pop_back();
  }
  return passphrase.empty() ? std::string(kDefaultPassphrase) : passphrase;
}

void TMyDefEncryption::SetPassphrase(std::string_view APassphrase) {
  std::lock_guard lock(gLock);
  gPassphrase = APassphrase.empty() ? std::string(kDefaultPassphrase) : std::string(APassphrase);
}

void TMyDefEncryption::ReloadPassphrase() {
  std::lock_guard lock(gLock);
  gPassphrase.reset();
}

// Adds a final block even when the data fills whole blocks; its last byte holds the number of data
// bytes in it, 0 to 7. 11 bytes become 16 with a last byte of 3, 8 bytes become 16 with 0, and
// empty data becomes 8.
bool TMyDefEncryption::DefEncrtyptData(std::string& AData) {
  const std::size_t full = AData.size() / kBlock;
  const std::size_t rest = AData.size() % kBlock;
  std::string out = AData;
  out.resize((full + 1) * kBlock, '\0');
  out.back() = static_cast<char>(rest);
  // Held through the loop, because key refers to the shared gKey, which another thread's Key()
  // call could rebuild.
  std::lock_guard lock(gLock);
  const BF_KEY& key = Key();
  for (std::size_t offset = 0; offset < out.size(); offset += kBlock) {
    CryptBlock(key, Bytes(out, offset), BF_ENCRYPT);
  }
  AData.swap(out);
  return true;
}

// Undoes the padding: 16 bytes whose decrypted last byte is 3 give 1 * 8 + 3 = 11. Bytes beyond
// the last whole block are ignored. It works on a copy, so AData is unchanged when the result is
// false.
bool TMyDefEncryption::DefDecrtyptData(std::string& AData) {
  const std::size_t blocks = AData.size() / kBlock;
  if (blocks == 0) return false;
  std::string out = AData.substr(0, blocks * kBlock);
  {
    std::lock_guard lock(gLock);
    const BF_KEY& key = Key();
    for (std::size_t offset = 0; offset < out.size(); offset += kBlock) {
      CryptBlock(key, Bytes(out, offset), BF_DECRYPT);
    }
  }
  const auto count = static_cast<unsigned char>(out.back());
  if (count >= kBlock) return false;  // only a wrong key or damaged data give this
  out.resize((blocks - 1) * kBlock + count);
  AData.swap(out);
  return true;
}

std::string TMyDefEncryption::DefEncryptString(std::string_view AText) {
  // Empty text stays empty instead of becoming a padding block; DefDecryptString mirrors this.
  if (AText.empty()) return {};
  std::string data = Utf8ToUtf16LE(AText);
  DefEncrtyptData(data);
  return TMyHashUtils::DataToBase64(data);
}

// Empty input, a failed decryption and an exception from the decoding all give an empty string, so
// callers cannot tell these cases apart.
std::string TMyDefEncryption::DefDecryptString(std::string_view AText) {
  if (AText.empty()) return {};
  try {
    std::string data = TMyHashUtils::Base64ToData(AText);
    if (!DefDecrtyptData(data)) return {};
    return Utf16LEToUtf8(data);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace tarvox
