#include "uNodeLinkSignature.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <boost/asio/ip/address.hpp>
#include <string>

#include "uByteOrder.h"

namespace tarvox {

namespace {

constexpr std::size_t kStampSize = 8;
constexpr std::size_t kMacSize = 32;

// One spelling per address, so that the text the signer saw and the one the codec gives back
// compare equal.
std::string Canonical(const std::string& AAddress) {
  // "0:0:0:0:0:0:0:1" becomes "::1"; text that is no address is returned as it is.
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(AAddress, ec);
  return ec ? AAddress : address.to_string();
}

// AStampAndNonce: the extension's value up to its MAC.
std::string SignedText(const TProxyHeader& AHeader, std::string_view AStampAndNonce) {
  std::string text = Canonical(AHeader.SourceAddress) + " " + std::to_string(AHeader.SourcePort) +
                     " " + Canonical(AHeader.DestinationAddress) + " " +
                     std::to_string(AHeader.DestinationPort) + " ";
  text.append(AStampAndNonce);
  return text;
}

std::string Mac(std::string_view ASecret, const std::string& AText) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), ASecret.data(), static_cast<int>(ASecret.size()),
       reinterpret_cast<const unsigned char*>(AText.data()), AText.size(), digest, &size);
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

bool SignLinkHeader(TProxyHeader& AHeader, std::string_view ASecret, std::int64_t ANowSeconds) {
  std::string signedPart = BigEndianBytes(ANowSeconds);
  static_assert(sizeof(ANowSeconds) == kStampSize);
  signedPart.resize(kStampSize + kLinkNonceSize);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(signedPart.data() + kStampSize),
                 static_cast<int>(kLinkNonceSize)) != 1) {
    return false;
  }
  AHeader.Tlvs.emplace_back(kNodeLinkTlv,
                            signedPart + Mac(ASecret, SignedText(AHeader, signedPart)));
  return true;
}

std::optional<TLinkSignature> VerifyLinkHeader(const TProxyHeader& AHeader,
                                               std::string_view ASecret, std::int64_t ANowSeconds,
                                               std::int64_t AWindowSeconds) {
  if (AHeader.Local) return std::nullopt;
  const std::string* value = AHeader.FindTlv(kNodeLinkTlv);
  if (!value || value->size() != kStampSize + kLinkNonceSize + kMacSize) return std::nullopt;
  const std::string_view signedPart(value->data(), kStampSize + kLinkNonceSize);
  const auto signedAt = LoadBigEndian<std::int64_t>(signedPart);
  if (signedAt < ANowSeconds - AWindowSeconds || signedAt > ANowSeconds + AWindowSeconds) {
    return std::nullopt;
  }
  const std::string expected = Mac(ASecret, SignedText(AHeader, signedPart));
  if (CRYPTO_memcmp(expected.data(), value->data() + signedPart.size(), kMacSize) != 0) {
    return std::nullopt;
  }
  return TLinkSignature{signedAt, std::string(signedPart.substr(kStampSize))};
}

}  // namespace tarvox
