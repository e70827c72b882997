#include "uNodeLinkSignature.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/asio/ip/address.hpp>
#include <string>

namespace tarvox {

namespace {

constexpr std::size_t kStampSize = 8;
constexpr std::size_t kMacSize = 32;

// One spelling per address, so that the text the signer saw and the one the codec gives back
// compare equal.
std::string Canonical(const std::string& AAddress) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(AAddress, ec);
  return ec ? AAddress : address.to_string();
}

std::string SignedText(const TProxyHeader& AHeader, std::string_view AStamp) {
  std::string text = Canonical(AHeader.SourceAddress) + " " + std::to_string(AHeader.SourcePort) +
                     " " + Canonical(AHeader.DestinationAddress) + " " +
                     std::to_string(AHeader.DestinationPort) + " ";
  text.append(AStamp);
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

void SignLinkHeader(TProxyHeader& AHeader, std::string_view ASecret, std::int64_t ANowSeconds) {
  std::string stamp(kStampSize, '\0');
  auto value = static_cast<std::uint64_t>(ANowSeconds);
  for (std::size_t i = kStampSize; i-- > 0; value >>= 8) stamp[i] = static_cast<char>(value & 0xFF);
  AHeader.Tlvs.emplace_back(kNodeLinkTlv, stamp + Mac(ASecret, SignedText(AHeader, stamp)));
}

bool VerifyLinkHeader(const TProxyHeader& AHeader, std::string_view ASecret,
                      std::int64_t ANowSeconds, std::int64_t AWindowSeconds) {
  if (AHeader.Local) return false;
  const std::string* value = AHeader.FindTlv(kNodeLinkTlv);
  if (!value || value->size() != kStampSize + kMacSize) return false;
  const std::string_view stamp(value->data(), kStampSize);
  std::uint64_t seconds = 0;
  for (unsigned char c : stamp) seconds = (seconds << 8) | c;
  const auto signedAt = static_cast<std::int64_t>(seconds);
  if (signedAt < ANowSeconds - AWindowSeconds || signedAt > ANowSeconds + AWindowSeconds) {
    return false;
  }
  const std::string expected = Mac(ASecret, SignedText(AHeader, stamp));
  return CRYPTO_memcmp(expected.data(), value->data() + kStampSize, kMacSize) == 0;
}

}  // namespace tarvox
