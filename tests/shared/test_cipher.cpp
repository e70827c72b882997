// The default cipher, the session-key registry and RSA key pairs. Layouts are checked against the
// independent implementations of the simulated peers.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "AddressBookClient.h"
#include "ConsoleClient.h"
#include "TestSupport.h"
#include "ZelmEncryption.h"
#include "uDefEncryption.h"

namespace tarvox {
namespace {

// Gives the same bytes for the same length, so a test can call it again to get an untouched copy
// for comparison. The bytes run 11, 48, 85 and so on; since 37 is odd, 256 bytes in a row are all
// different before the sequence repeats, and a swapped or lost block shows up.
std::string Pattern(std::size_t ALength) {
  std::string data(ALength, '\0');
  for (std::size_t i = 0; i < ALength; ++i) data[i] = static_cast<char>(i * 37 + 11);
  return data;
}

// 32 bytes is the key length the tests hand to AddAESKey; the last check of the handle test shows
// a shorter one being refused.
std::string RandomKey() {
  std::string key(32, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 32);
  return key;
}

// Points TARVOX_HOME at a fresh folder for the test's life and restores the old value.
class TTempHome {
 public:
  const std::filesystem::path& Path() const { return FFolder.Path(); }

 private:
  // The order of these two members matters. FHome reads the path of FFolder while it is being
  // built, and destruction runs backwards, so the variable is restored before the folder object
  // goes.
  TTempFolder FFolder{"tarvox-cipher"};
  TScopedEnv FHome{"TARVOX_HOME", FFolder.Path().string()};
};

class DefaultCipher : public ::testing::Test {
 protected:
  // The passphrase is static state shared by all tests in the process. Resetting it before and
  // after each test keeps a passphrase set by one test from changing the cipher text another
  // expects.
  void SetUp() override { TMyDefEncryption::SetPassphrase(""); }
  void TearDown() override { TMyDefEncryption::SetPassphrase(""); }
};

TEST_F(DefaultCipher, LayoutSizesAndRoundTripMatchTheIndependentPeer) {
  struct TCase {
    std::size_t Plain;
    std::size_t Cipher;
  };
  // The cipher size is the next multiple of 8 strictly above the plain size, so there is always a
  // final block with room for the count byte. 7 bytes fit into 8, while 8 bytes already need 16,
  // and 100 bytes need 104.
  for (TCase c : {TCase{0, 8}, TCase{1, 8}, TCase{7, 8}, TCase{8, 16}, TCase{15, 16}, TCase{16, 24},
                  TCase{100, 104}}) {
    SCOPED_TRACE(c.Plain);
    const std::string plain = Pattern(c.Plain);
    std::string data = plain;
    ASSERT_TRUE(TMyDefEncryption::DefEncrtyptData(data));
    EXPECT_EQ(data.size(), c.Cipher);
    // The cipher text itself can be compared here, because this cipher gives the same output for
    // the same passphrase and text.
    EXPECT_EQ(data, peers::PeerDefaultEncrypt(plain, TMyDefEncryption::kDefaultPassphrase));
    ASSERT_TRUE(TMyDefEncryption::DefDecrtyptData(data));
    EXPECT_EQ(data, plain);
  }
}

TEST_F(DefaultCipher, DecipheringShortOrDamagedInputFailsAndKeepsIt) {
  // Even empty input is refused: enciphering nothing yields 8 bytes, so no valid cipher text is
  // shorter than one block.
  for (std::size_t length : {0, 1, 7}) {
    std::string data = Pattern(length);
    EXPECT_FALSE(TMyDefEncryption::DefDecrtyptData(data)) << length;
    EXPECT_EQ(data, Pattern(length));
  }
  // A final block whose count byte says 200: only damage or a wrong key produce one.
  std::string plain = "1234567";
  // This makes exactly 8 bytes, so enciphering gives 16. Keeping only the first 8 turns this block
  // into the final one, and its last byte, 200, is then read as the count, which cannot fit a
  // block of 8.
  plain += static_cast<char>(200);
  std::string data = plain;
  TMyDefEncryption::DefEncrtyptData(data);
  std::string first_block = data.substr(0, 8);
  const std::string kept = first_block;
  EXPECT_FALSE(TMyDefEncryption::DefDecrtyptData(first_block));
  EXPECT_EQ(first_block, kept);
}

TEST_F(DefaultCipher, BytesBehindTheLastWholeBlockAreIgnored) {
  std::string data = "seven!!";
  TMyDefEncryption::DefEncrtyptData(data);
  // Only the first 8 of the 12 bytes form a whole block; the 4 behind it are dropped without an
  // error.
  data += "tail";  // 12 bytes
  ASSERT_TRUE(TMyDefEncryption::DefDecrtyptData(data));
  EXPECT_EQ(data, "seven!!");
}

TEST_F(DefaultCipher, StringFormsRoundTripAndRejectGarbage) {
  EXPECT_EQ(TMyDefEncryption::DefEncryptString(""), "");
  EXPECT_EQ(TMyDefEncryption::DefDecryptString(""), "");
  // Eleven characters, hence the 22 bytes expected below. The length is passed explicitly because
  // the literal contains zero bytes, and the literal is split before the digit 1 because the hex
  // escape in front would otherwise swallow it.
  const std::string text = "Pässwörd €1";
  const std::string hidden = TMyDefEncryption::DefEncryptString(text);
  EXPECT_EQ(
      hidden.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
      std::string::npos);
  EXPECT_EQ(TMyDefEncryption::DefDecryptString(hidden), text);
  // The text is enciphered as UTF-16LE.
  EXPECT_EQ(peers::PeerDefaultDecrypt(peers::PeerBase64Decode(hidden), "Qx7vTn"),
            std::string("P\0\xE4\0s\0s\0w\0\xF6\0r\0d\0 \0\xAC\x20"
                        "1\0",
                        22));
  // The first is not Base64 at all. The other two are, but decode to 3 and 6 bytes, less than one
  // block of 8. The string form reports both kinds of failure as an empty string.
  for (const char* garbage : {"@@@@", "QUJD", "AAAAAAAA"}) {
    EXPECT_EQ(TMyDefEncryption::DefDecryptString(garbage), "") << garbage;
  }
}

TEST_F(DefaultCipher, PassphraseComesFromTheSettingsFile) {
  TTempHome home;
  std::filesystem::create_directories(home.Path() / "settings");
  const auto file = home.Path() / "settings" / "default_cipher";

  TMyDefEncryption::ReloadPassphrase();
  EXPECT_EQ(TMyDefEncryption::PassphraseFromSettings(), "Qx7vTn");  // absent
  // Opening the stream truncates the file, and the temporary closes it at the end of the
  // statement, so the next line reads the finished content.
  std::ofstream(file) << "";
  EXPECT_EQ(TMyDefEncryption::PassphraseFromSettings(), "Qx7vTn");  // empty
  // The line break is not part of the passphrase; if it were kept, an edited file would give
  // another key than the same text without one.
  std::ofstream(file) << "Wr9kLm\n";
  EXPECT_EQ(TMyDefEncryption::PassphraseFromSettings(), "Wr9kLm");

  // The reads above follow the file without a reload between them. The reload comes before
  // enciphering so that the data is built with the passphrase now in the file.
  TMyDefEncryption::ReloadPassphrase();
  std::string data = "secret";
  TMyDefEncryption::DefEncrtyptData(data);
  EXPECT_EQ(data, peers::PeerDefaultEncrypt("secret", "Wr9kLm"));
  EXPECT_NE(data, peers::PeerDefaultEncrypt("secret", "Qx7vTn"));
}

TEST_F(DefaultCipher, ProgrammaticPassphraseChangesTheKey) {
  TMyDefEncryption::SetPassphrase("Other1");
  const std::string hidden = TMyDefEncryption::DefEncryptString("admin");
  TMyDefEncryption::SetPassphrase("");
  // The check is for inequality, not for an empty result: a wrong key usually produces an
  // impossible count byte, but by chance it can produce a valid one and return garbage.
  EXPECT_NE(TMyDefEncryption::DefDecryptString(hidden), "admin");
  TMyDefEncryption::SetPassphrase("Other1");
  EXPECT_EQ(TMyDefEncryption::DefDecryptString(hidden), "admin");
}

// ---- session keys ----

TEST(SessionCipher, LayoutSizesAndRoundTripMatchTheIndependentPeer) {
  const std::string key = RandomKey();
  const TSessionKey handle = TMyEnc::AddAESKey(key);
  struct TCase {
    std::size_t Plain;
    std::size_t Cipher;
  };
  // The size is 16 bytes of vector plus the next multiple of 16 strictly above the plain size. 15
  // bytes give 16 + 16 = 32, 16 bytes give 16 + 32 = 48, and 1000 bytes give 16 + 1008 = 1024.
  for (TCase c : {TCase{1, 32}, TCase{7, 32}, TCase{8, 32}, TCase{15, 32}, TCase{16, 48},
                  TCase{1000, 1024}}) {
    SCOPED_TRACE(c.Plain);
    const std::string plain = Pattern(c.Plain);
    std::string data = plain;
    ASSERT_TRUE(TMyEnc::EncryptData(handle, data));
    EXPECT_EQ(data.size(), c.Cipher);
    // The cipher texts of both sides cannot be compared directly, since the vector differs each
    // time. Each side deciphers what the other has written instead.
    EXPECT_EQ(peers::PeerAesDecrypt(key, data), plain);
    ASSERT_TRUE(TMyEnc::DecryptData(handle, data));
    EXPECT_EQ(data, plain);
    std::string from_peer = peers::PeerAesEncrypt(key, plain);
    ASSERT_TRUE(TMyEnc::DecryptData(handle, from_peer));
    EXPECT_EQ(from_peer, plain);
  }
  TMyEnc::DestroyKey(handle);
}

TEST(SessionCipher, EmptyDataStaysEmptyAndEachEncipheringUsesAFreshVector) {
  const TSessionKey handle = TMyEnc::AddAESKey(RandomKey());
  std::string empty;
  // Unlike the default cipher, empty data is a success in both directions and gets neither a
  // vector nor a final block.
  EXPECT_TRUE(TMyEnc::EncryptData(handle, empty));
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(TMyEnc::DecryptData(handle, empty));
  EXPECT_TRUE(empty.empty());

  std::string first = "the same plain text";
  std::string second = first;
  TMyEnc::EncryptData(handle, first);
  TMyEnc::EncryptData(handle, second);
  // The first 16 bytes are the vector. Were it reused under one key, equal plain texts would give
  // equal cipher texts and show an observer that a message was repeated.
  EXPECT_NE(first.substr(0, 16), second.substr(0, 16));
  EXPECT_NE(first, second);
  TMyEnc::DecryptData(handle, first);
  TMyEnc::DecryptData(handle, second);
  EXPECT_EQ(first, "the same plain text");
  EXPECT_EQ(second, first);
  TMyEnc::DestroyKey(handle);
}

TEST(SessionCipher, UnknownZeroAndDestroyedHandlesChangeNothing) {
  const TSessionKey handle = TMyEnc::AddAESKey(RandomKey());
  const TSessionKey other = TMyEnc::AddAESKey(RandomKey());
  std::string data = "payload";
  // Neither call may disturb the registry; the handles made above must still work afterwards.
  TMyEnc::DestroyKey(0);
  TMyEnc::DestroyKey(1);  // never a handle
  ASSERT_TRUE(TMyEnc::EncryptData(handle, data));
  const std::string cipher = data;

  TMyEnc::DestroyKey(handle);
  // An unusable handle is reported by false, not by an exception, and the buffer stays as it was.
  // A caller of EncryptData must therefore look at the result, or it goes on with data that was
  // never enciphered.
  for (TSessionKey dead : {TSessionKey{0}, handle}) {
    std::string copy = cipher;
    EXPECT_FALSE(TMyEnc::EncryptData(dead, copy));
    EXPECT_FALSE(TMyEnc::DecryptData(dead, copy));
    EXPECT_EQ(copy, cipher);
  }
  // The other session is untouched by the destruction.
  std::string still = "still here";
  EXPECT_TRUE(TMyEnc::EncryptData(other, still));
  EXPECT_TRUE(TMyEnc::DecryptData(other, still));
  EXPECT_EQ(still, "still here");
  TMyEnc::DestroyKey(other);
}

TEST(SessionCipher, ShortOrDamagedCipherTextIsRefused) {
  const TSessionKey handle = TMyEnc::AddAESKey(RandomKey());
  // The smallest cipher text is 32 bytes, the vector and one block, so 31 is still too short.
  // Wrong lengths throw, while an impossible count byte further down only returns false; callers
  // have to handle both.
  for (std::size_t length : {1, 15, 16, 31}) {
    std::string data = Pattern(length);
    EXPECT_THROW(TMyEnc::DecryptData(handle, data), ECipherFormatError) << length;
    EXPECT_EQ(data, Pattern(length));
  }
  // A final block whose count byte says 0xF0.
  std::string plain = Pattern(15);
  // With this byte the plain text is exactly 16 long and enciphers to 48 bytes. Cutting that to 32
  // leaves the vector and this block, whose last byte, 240, is then taken as the count although a
  // block holds only 16.
  plain += static_cast<char>(0xF0);
  std::string data = plain;
  TMyEnc::EncryptData(handle, data);  // vector, the block, the final block
  std::string damaged = data.substr(0, 32);
  const std::string kept = damaged;
  EXPECT_FALSE(TMyEnc::DecryptData(handle, damaged));
  EXPECT_EQ(damaged, kept);
  TMyEnc::DestroyKey(handle);
}

TEST(SessionCipher, HandlesAreDistinctAndInRange) {
  std::set<TSessionKey> handles;
  // No handle is destroyed inside the loop, so the set proves that 200 handles alive at once are
  // all different. The range leaves out 0, 1 and the largest signed 32-bit number.
  for (int i = 0; i < 200; ++i) {
    TSessionKey handle = TMyEnc::AddAESKey(RandomKey());
    EXPECT_GE(handle, 2u);
    EXPECT_LE(handle, 2147483646u);
    handles.insert(handle);
  }
  EXPECT_EQ(handles.size(), 200u);
  for (TSessionKey handle : handles) TMyEnc::DestroyKey(handle);
  EXPECT_THROW(TMyEnc::AddAESKey("short"), std::invalid_argument);
}

TEST(SessionCipher, ConcurrentSessionsNeverMixKeys) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // The counter is shared by reference and is atomic; t is copied, because the loop changes it
    // while the threads are running.
    threads.emplace_back([&failures, t] {
      const std::string key = RandomKey();
      const TSessionKey handle = TMyEnc::AddAESKey(key);
      for (int i = 0; i < 300; ++i) {
        // The lengths differ between threads at the same step: thread 0 goes from 1 to 300 bytes,
        // thread 3 from 94 to 393.
        const std::string plain = Pattern(static_cast<std::size_t>(t * 31 + i + 1));
        std::string data = plain;
        TMyEnc::EncryptData(handle, data);
        // The peer uses the raw key, not the handle, so this fails if the registry picked another
        // session's key, even if it did so in both directions.
        if (peers::PeerAesDecrypt(key, data) != plain) ++failures;
        if (!TMyEnc::DecryptData(handle, data) || data != plain) ++failures;
      }
      TMyEnc::DestroyKey(handle);
    });
  }
  // Joining comes first because destroying a thread that is still joinable ends the program, and
  // the count is final only once all have stopped.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
}

// ---- RSA ----

// Rebuilds an OpenSSL key from the key texts.
EVP_PKEY* KeyFromTexts(const std::string& AMod, const std::string& APubExp,
                       const std::string& APrivExp) {
  // BN_bin2bn wants the most significant byte first, so the text is turned round beforehand.
  // Passing null makes it allocate a new number, which is freed at the end of the function.
  auto number = [](const std::string& AText) {
    std::string bytes = BigEndianBytesFromLittleEndianHex(AText);
    return BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                     static_cast<int>(bytes.size()), nullptr);
  };
  BIGNUM* n = number(AMod);
  BIGNUM* e = number(APubExp);
  BIGNUM* d = number(APrivExp);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_D, d);
  // The builder only refers to the numbers until this call copies them into the parameter array,
  // so n, e and d must not be freed earlier.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(context);
  EVP_PKEY_fromdata(context, &key, EVP_PKEY_KEYPAIR, params);
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_free(n);
  BN_free(e);
  BN_free(d);
  // The caller owns the key and releases it with EVP_PKEY_free.
  return key;
}

// AInput through RSA with OAEP padding, encrypted or decrypted as AInit and ARun say; nullopt
// when OpenSSL refuses it.
std::optional<std::string> RsaOaep(EVP_PKEY* AKey, int (*AInit)(EVP_PKEY_CTX*),
                                   int (*ARun)(EVP_PKEY_CTX*, unsigned char*, std::size_t*,
                                               const unsigned char*, std::size_t),
                                   const std::string& AInput) {
  const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new(AKey, nullptr), EVP_PKEY_CTX_free);
  if (!context || AInit(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) <= 0)
    return std::nullopt;
  std::string out(static_cast<std::size_t>(EVP_PKEY_get_size(AKey)), '\0');
  std::size_t length = out.size();
  if (ARun(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
           reinterpret_cast<const unsigned char*>(AInput.data()), AInput.size()) != 1)
    return std::nullopt;
  out.resize(length);
  return out;
}

TEST(RsaKeyPair, KeyTextsRebuildAWorkingKey) {
  std::string pub_mod, pub_exp, priv_mod, priv_exp;
  TMyEncryption::GenerateRSAKeyPair(pub_mod, pub_exp, priv_mod, priv_exp, 1024, 40);
  EXPECT_EQ(pub_mod.size(), 256u);  // 128 bytes, two digits each
  EXPECT_EQ(pub_exp, "010001");     // 65537, least significant byte first
  EXPECT_EQ(priv_mod, pub_mod);
  EXPECT_EQ(pub_mod.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(priv_exp.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // Least significant byte first: an odd modulus has an odd first byte.
  EXPECT_EQ(std::stoi(pub_mod.substr(0, 2), nullptr, 16) % 2, 1);

  EVP_PKEY* key = KeyFromTexts(pub_mod, pub_exp, priv_exp);
  ASSERT_NE(key, nullptr);
  const std::string plain = "session key material";
  const auto cipher = RsaOaep(key, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, plain);
  ASSERT_TRUE(cipher.has_value());
  EXPECT_EQ(RsaOaep(key, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, *cipher), plain);
  EVP_PKEY_free(key);

  // The peer's own RSA form of the key exchange works with the texts too.
  peers::TPeerRsaKey public_key{peers::PeerTextToNumber(pub_mod), peers::PeerTextToNumber(pub_exp)};
  peers::TPeerRsaKey private_key{peers::PeerTextToNumber(priv_mod),
                                 peers::PeerTextToNumber(priv_exp)};
  EXPECT_EQ(peers::PeerRsaDecrypt(private_key, peers::PeerRsaEncrypt(public_key, plain)), plain);
}

TEST(RsaKeyPair, GeneratorThreadLeavesTheTextsForItsOwner) {
  // The object exists before any work is done: Finished stays false until Start, and the texts are
  // read only after WaitFor has returned and Succeeded is true.
  TMyEncryption::TGenerateRSAThread thread(true, 1024, 40);
  EXPECT_FALSE(thread.Finished());
  thread.Start();
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
  ASSERT_TRUE(thread.Succeeded());
  EXPECT_EQ(thread.KeySize(), 1024);
  EXPECT_EQ(thread.PublicMod().size(), 256u);
  EXPECT_EQ(thread.PrivateMod(), thread.PublicMod());
  EXPECT_FALSE(thread.PrivateExp().empty());
}

TEST(RsaKeyPair, NumberTextsAreLeastSignificantByteFirst) {
  // The bytes change places but the two digits of each byte keep their order: 01 02 AB becomes AB
  // 02 01, not BA2010.
  EXPECT_EQ(LittleEndianHexFromBytes(std::string("\x01\x02\xAB", 3)), "AB0201");
  EXPECT_EQ(BigEndianBytesFromLittleEndianHex("AB0201"), std::string("\x01\x02\xAB", 3));
  // Three digits do not make whole bytes, and X and Y are not hexadecimal digits; both are refused
  // and not skipped.
  EXPECT_THROW(BigEndianBytesFromLittleEndianHex("ABC"), std::invalid_argument);
  EXPECT_THROW(BigEndianBytesFromLittleEndianHex("XY"), std::invalid_argument);
}

}  // namespace
}  // namespace tarvox
