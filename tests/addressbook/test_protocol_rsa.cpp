// The RSA form of the key exchange against the simulated viewer's own implementation, and the
// text-line readers of request payloads.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>

#include "AddressBookClient.h"
#include "uAddressBookKeyExchange.h"

namespace tarvox {
namespace {

struct TKeys {
  TMyRsaKey Public;
  TMyRsaKey Private;
};

// The pair is generated on the first call and then shared by the tests of this program, so it is
// handed out as const and no test may depend on changing it. The lambda returns a value, which
// rules out ASSERT_TRUE; a failed generation is reported by EXPECT_TRUE and the caller still gets
// a pair.
const TKeys& ServerKeys() {
  static TKeys keys = [] {
    TKeys k;
    EXPECT_TRUE(TMyRsaForm::GenerateKeyPair(1024, k.Public, k.Private));
    return k;
  }();
  return keys;
}

// Both sides keep numbers as byte strings with the least significant byte first, so the fields are
// copied without reversing them.
peers::TPeerRsaKey ToPeer(const TMyRsaKey& AKey) { return {AKey.Modulus, AKey.Exponent}; }

TEST(RsaForm, KeyTextIsLeastSignificantByteFirstUpperCase) {
  // The explicit length keeps the two zero bytes in the string. They are the most significant
  // ones, so they add nothing to the number and the text drops them; reading "01ab00" below drops
  // them too.
  EXPECT_EQ(TMyRsaForm::NumberToText(std::string("\x01\xAB\x00\x00", 4)), "01AB");
  std::string number;
  ASSERT_TRUE(TMyRsaForm::TextToNumber("01ab00", number));
  EXPECT_EQ(number, std::string("\x01\xAB", 2));
  // Each byte takes two hex digits, so an odd count is refused just like a character that is not
  // hex.
  EXPECT_FALSE(TMyRsaForm::TextToNumber("0", number));
  EXPECT_FALSE(TMyRsaForm::TextToNumber("0G", number));

  TMyRsaKey key;
  EXPECT_FALSE(TMyRsaForm::ParseKeyPair("0102", key));  // one item only
  ASSERT_TRUE(TMyRsaForm::ParseKeyPair("0102,010001", key));
  EXPECT_EQ(key.Modulus, std::string("\x01\x02", 2));
  EXPECT_EQ(TMyRsaForm::KeyPairText(key), "0102,010001");
  // The peer reads the server's text the same way.
  EXPECT_EQ(peers::PeerTextToNumber(TMyRsaForm::NumberToText(ServerKeys().Public.Modulus)),
            ServerKeys().Public.Modulus);
}

TEST(RsaForm, BlocksAreKBytesPerChunkOfKMinus11) {
  const TKeys& keys = ServerKeys();
  ASSERT_EQ(keys.Public.BlockSize(), 128u);
  struct TCase {
    std::size_t PlainSize;
    std::size_t Blocks;
  };
  // A 128-byte block carries 128 - 11 = 117 plain bytes. So 117 still fits one block, 118 needs a
  // second, and 300 splits into 117 + 117 + 66, three blocks.
  for (TCase c : {TCase{1, 1}, TCase{117, 1}, TCase{118, 2}, TCase{300, 3}}) {
    std::string plain(c.PlainSize, '\0');
    // The pattern starts with a zero byte, which must survive decryption, and repeats only after
    // 256 bytes, so chunks joined in the wrong order would not compare equal.
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 7);
    std::string cipher;
    ASSERT_TRUE(TMyRsaForm::Encrypt(keys.Public, plain, cipher));
    EXPECT_EQ(cipher.size(), c.Blocks * 128) << c.PlainSize;
    std::string back;
    ASSERT_TRUE(TMyRsaForm::Decrypt(keys.Private, cipher, back));
    EXPECT_EQ(back, plain);
    // The viewer's own implementation reads the server's blocks.
    auto peerBack = peers::PeerRsaDecrypt(ToPeer(keys.Private), cipher);
    ASSERT_TRUE(peerBack.has_value());
    EXPECT_EQ(*peerBack, plain);
  }
}

TEST(RsaForm, ServerReadsTheViewersBlocks) {
  peers::TPeerRsaKey viewerPublic, viewerPrivate;
  ASSERT_TRUE(peers::PeerRsaGenerate(512, viewerPublic, viewerPrivate));
  // 10 + 10 + 90 = 110 bytes, which stays within the 117 of a single block.
  std::string text = "line one\r\nline two\r\n" + std::string(90, 'x');
  std::string cipher = peers::PeerRsaEncrypt(ToPeer(ServerKeys().Public), text);
  std::string back;
  ASSERT_TRUE(TMyRsaForm::Decrypt(ServerKeys().Private, cipher, back));
  EXPECT_EQ(back, text);
  // And a 512-bit viewer key gives 64-byte blocks for 53-byte chunks.
  TMyRsaKey viewer{viewerPublic.Modulus, viewerPublic.Exponent};
  std::string out;
  // 54 bytes are one more than a chunk holds, so the output is two blocks, 2 * 64 = 128 bytes.
  ASSERT_TRUE(TMyRsaForm::Encrypt(viewer, std::string(54, 'a'), out));
  EXPECT_EQ(out.size(), 128u);
}

// The block whose decryption is exactly APlain (little-endian, as the key text is): APlain raised
// to the public exponent, so that a test chooses what the server's private key brings out.
std::string BlockDecryptingTo(const TMyRsaKey& APublic, const std::string& APlain) {
  using TBn = std::unique_ptr<BIGNUM, void (*)(BIGNUM*)>;
  auto number = [](const std::string& ABytes) {
    return TBn(BN_lebin2bn(reinterpret_cast<const unsigned char*>(ABytes.data()),
                           static_cast<int>(ABytes.size()), nullptr),
               BN_free);
  };
  TBn plain = number(APlain), modulus = number(APublic.Modulus),
      exponent = number(APublic.Exponent), result(BN_new(), BN_free);
  std::unique_ptr<BN_CTX, void (*)(BN_CTX*)> context(BN_CTX_new(), BN_CTX_free);
  EXPECT_EQ(BN_mod_exp(result.get(), plain.get(), exponent.get(), modulus.get(), context.get()), 1);
  std::string block(APublic.BlockSize(), '\0');
  BN_bn2lebinpad(result.get(), reinterpret_cast<unsigned char*>(block.data()),
                 static_cast<int>(block.size()));
  return block;
}

// The padding check is the peers' own and is loose: about one random block in two hundred passes
// it. So the broken blocks are made to decrypt to chosen numbers instead of being random.
TEST(RsaForm, DecryptRefusesBrokenInput) {
  const TKeys& keys = ServerKeys();
  std::string out;
  EXPECT_FALSE(TMyRsaForm::Decrypt(keys.Private, "", out));
  EXPECT_FALSE(TMyRsaForm::Decrypt(keys.Private, std::string(127, 'a'), out));
  EXPECT_FALSE(TMyRsaForm::Encrypt(TMyRsaKey{}, "abc", out));
  struct TCase {
    const char* Name;
    std::string Plain;  // least significant byte first; the last byte is the block type
  };
  const std::vector<TCase> cases = {
      {"type byte neither 1 nor 2", "abc" + std::string(1, '\0') + std::string(60, 'x') + "\x03"},
      {"type 2 without the zero that ends the data", std::string(100, 'x') + "\x02"},
      {"too short to hold a padded chunk", std::string("ab\0\x02", 4)},
  };
  for (const TCase& c : cases) {
    out = "unchanged";
    EXPECT_FALSE(TMyRsaForm::Decrypt(keys.Private, BlockDecryptingTo(keys.Public, c.Plain), out))
        << c.Name;
    EXPECT_EQ(out, "unchanged") << c.Name;
  }
  // The same way, a well-formed block comes out whole, so the cases above fail for their reason.
  const std::string wellFormed = "abc" + std::string(1, '\0') + std::string(60, 'x') + "\x02";
  ASSERT_TRUE(TMyRsaForm::Decrypt(keys.Private, BlockDecryptingTo(keys.Public, wellFormed), out));
  EXPECT_EQ(out, "abc");
}

TEST(TextLines, MarksSelectTheEncoding) {
  struct TCase {
    std::string Data;
    std::vector<std::string> Lines;
  };
  // A line break ends a line, so a final one adds no empty entry, while a blank line in the middle
  // is kept. The UTF-16 cases pass their length because the zero bytes would otherwise cut the
  // literal short.
  const std::vector<TCase> cases = {
      {"a\r\nb\nc", {"a", "b", "c"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"\xEF\xBB\xBFid1\r\n", {"id1"}},
      {std::string("\xFF\xFEi\0d\0\r\0\n\0x\0", 12), {"id", "x"}},
      {std::string("\xFE\xFF\0i\0d", 6), {"id"}},
      {"caf\xE9", {"caf\xC3\xA9"}},  // no mark, not UTF-8: Latin-1
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadTextLines(c.Data), c.Lines) << c.Data;
  // This reader takes the encoding from its caller: the data has no mark, and a lone line feed is
  // enough to split it.
  EXPECT_EQ(ReadUtf16LELines(std::string("a\0\n\0b\0", 6)), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace tarvox
