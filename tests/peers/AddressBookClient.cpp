#include "AddressBookClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "PeerWire.h"

namespace tarvox::peers {
namespace {

// The steady clock keeps deadlines correct when the wall clock is changed.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

using wire::GetBE;
using wire::GetLE;
using wire::PutBE;
using wire::PutLE;

// The padded number of a chunk, little-endian, k bytes: chunk, 0, filler 1..253, 2, 0.
std::string PadChunk(std::string_view AChunk, std::size_t AK) {
  std::string padded(AChunk);
  padded.push_back('\0');
  // Filling stops two short of k so that the closing 2 and 0 make exactly k bytes. With k = 64 and
  // a 53-byte chunk, the separator makes 54, eight filler bytes make 62, and the closing pair 64.
  while (padded.size() < AK - 2) {
    unsigned char value = 0;
    RAND_bytes(&value, 1);
    // Other values are drawn again. A zero in the filler would be mistaken for the separator,
    // because PeerRsaDecrypt looks for the last zero.
    if (value >= 1 && value <= 253) padded.push_back(static_cast<char>(value));
  }
  padded.push_back('\x02');
  // This is the most significant byte; zero here keeps the number below a k-byte modulus whose top
  // byte is not zero.
  padded.push_back('\0');
  return padded;
}

// Takes the first queued message of that code out of the queue.
std::optional<TPeerMessage> TakeFirst(std::deque<TPeerMessage>& AQueue, std::uint32_t ACode) {
  for (auto it = AQueue.begin(); it != AQueue.end(); ++it) {
    if (it->Code == ACode) {
      // Moved out before the erase, which destroys the element and invalidates the iterator.
      TPeerMessage message = std::move(*it);
      AQueue.erase(it);
      return message;
    }
  }
  return std::nullopt;
}

// Serves both directions: the public exponent enciphers and the private one deciphers.
std::string ModExp(const TPeerRsaKey& AKey, std::string_view ANumber) {
  auto bn = [](std::string_view AValue) {
    return BN_lebin2bn(reinterpret_cast<const unsigned char*>(AValue.data()),
                       static_cast<int>(AValue.size()), nullptr);
  };
  BIGNUM* base = bn(ANumber);
  BIGNUM* modulus = bn(AKey.Modulus);
  BIGNUM* exponent = bn(AKey.Exponent);
  BIGNUM* result = BN_new();
  BN_CTX* context = BN_CTX_new();
  BN_mod_exp(result, base, exponent, modulus, context);
  // The result is filled with zeros to the modulus size, so a numerically small result still takes
  // a whole block and PeerRsaDecrypt can step by k.
  std::string out(AKey.Modulus.size(), '\0');
  BN_bn2lebinpad(result, reinterpret_cast<unsigned char*>(out.data()),
                 static_cast<int>(out.size()));
  BN_free(base);
  BN_free(modulus);
  BN_free(exponent);
  BN_free(result);
  BN_CTX_free(context);
  return out;
}

}  // namespace

// High-order zero bytes, which stand at the end, are dropped first: bytes 01 00 01 00 give
// "010001", and a zero number gives empty text.
std::string PeerNumberToText(std::string_view ALittleEndian) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::size_t size = ALittleEndian.size();
  while (size > 0 && ALittleEndian[size - 1] == '\0') --size;
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    auto byte = static_cast<unsigned char>(ALittleEndian[i]);
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

// Reads whole pairs and ignores an odd last digit; std::stoi throws when a pair yields no number.
// High-order zeros are trimmed because the RSA functions take the block size k from the length of
// the modulus.
std::string PeerTextToNumber(std::string_view AText) {
  std::string out;
  for (std::size_t i = 0; i + 1 < AText.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(AText.substr(i, 2)), nullptr, 16)));
  }
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

std::string PeerRsaEncrypt(const TPeerRsaKey& AKey, std::string_view APlain) {
  const std::size_t k = AKey.Modulus.size();
  std::string out;
  // The 11 bytes held back are the separator, at least eight filler bytes and the closing pair, so
  // the modulus must be longer than 11 bytes. With k = 64, 130 bytes split into 53, 53 and 24 and
  // give 192 bytes; empty input gives empty output.
  for (std::size_t pos = 0; pos < APlain.size(); pos += k - 11) {
    out += ModExp(AKey, PadChunk(APlain.substr(pos, k - 11), k));
  }
  return out;
}

std::optional<std::string> PeerRsaDecrypt(const TPeerRsaKey& AKey, std::string_view ACipher) {
  const std::size_t k = AKey.Modulus.size();
  if (k == 0 || ACipher.empty() || ACipher.size() % k != 0) return std::nullopt;
  std::string out;
  for (std::size_t pos = 0; pos < ACipher.size(); pos += k) {
    std::string block = ModExp(AKey, ACipher.substr(pos, k));
    while (!block.empty() && block.back() == '\0') block.pop_back();
    // Trimming removed the top zero, so the marker 2 must now be last. The shortest block with
    // data has 11 bytes: one data byte, the separator, eight filler bytes and the marker.
    if (block.size() <= 10 || block.back() != '\x02') return std::nullopt;
    // The search runs backwards from just before the marker, since the data may contain zeros but
    // the filler may not.
    std::size_t zero = block.rfind('\0', block.size() - 2);
    if (zero == std::string::npos) return std::nullopt;
    out.append(block.data(), zero);
  }
  return out;
}

bool PeerRsaGenerate(int ABits, TPeerRsaKey& APublic, TPeerRsaKey& APrivate) {
  EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned int>(ABits));
  if (key == nullptr) return false;
  // These start as null so that OpenSSL allocates each number and this function owns it; BN_free
  // accepts null, so the cleanup below also fits a partial failure.
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  BIGNUM* d = nullptr;
  bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
            EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) == 1 &&
            EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &d) == 1;
  auto le = [](const BIGNUM* AValue) {
    std::string out(static_cast<std::size_t>(BN_num_bytes(AValue)), '\0');
    BN_bn2lebinpad(AValue, reinterpret_cast<unsigned char*>(out.data()),
                   static_cast<int>(out.size()));
    return out;
  };
  if (ok) {
    APublic = {le(n), le(e)};
    APrivate = {le(n), le(d)};
  }
  BN_free(n);
  BN_free(e);
  BN_free(d);
  EVP_PKEY_free(key);
  return ok;
}

std::string PeerAesEncrypt(std::string_view AKey, std::string_view APlain) {
  std::string plain(APlain);
  // A tail of 1 to 16 bytes is appended even to whole blocks, so the count byte cannot overwrite
  // data. 20 bytes give rest 4 and grow to 32 with a last byte of 4; 32 bytes grow to 48 with a
  // last byte of 0.
  std::size_t rest = APlain.size() % 16;
  plain.append(16 - rest, '\0');
  plain.back() = static_cast<char>(rest);
  unsigned char iv[16];
  RAND_bytes(iv, sizeof(iv));
  std::string out(reinterpret_cast<char*>(iv), 16);
  out.resize(16 + plain.size());
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // AES-256 reads 32 bytes from AKey whatever its length, so the caller must pass a full key.
  EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr,
                     reinterpret_cast<const unsigned char*>(AKey.data()), iv);
  // The tail above already fills the last block. With OpenSSL's padding off, the update call
  // writes every block and no final call is needed.
  EVP_CIPHER_CTX_set_padding(context, 0);
  int written = 0;
  EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data() + 16), &written,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_CIPHER_CTX_free(context);
  return out;
}

std::optional<std::string> PeerAesDecrypt(std::string_view AKey, std::string_view ACipher) {
  // The least valid input is the 16-byte vector and one block.
  if (ACipher.size() < 32) return std::nullopt;
  // Rounds down to whole blocks, so 50 bytes give a body of 32 and the last two are ignored.
  std::size_t body = (ACipher.size() - 16) / 16 * 16;
  std::string plain(body, '\0');
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr,
                     reinterpret_cast<const unsigned char*>(AKey.data()),
                     reinterpret_cast<const unsigned char*>(ACipher.data()));
  EVP_CIPHER_CTX_set_padding(context, 0);
  int written = 0;
  EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plain.data()), &written,
                    reinterpret_cast<const unsigned char*>(ACipher.data() + 16),
                    static_cast<int>(body));
  EVP_CIPHER_CTX_free(context);
  auto count = static_cast<unsigned char>(plain.back());
  if (count > 15) return std::nullopt;
  // Drops the last block except for its counted bytes: a body of 32 with count 4 gives 20. A wrong
  // key can also produce a count up to 15, so DecodeFrames additionally needs the result to
  // inflate.
  plain.resize(body - 16 + count);
  return plain;
}

std::string PeerInflatingFrame(std::size_t AInflatedSize) {
  std::string payload = wire::Deflate(std::string(AInflatedSize, '\0'));
  std::string frame;
  // The length counts the compressed bytes that follow, not AInflatedSize.
  PutBE(frame, payload.size(), 8);
  return frame + payload;
}

void TAddressBookClient::Close() { FFd.Reset(); }

bool TAddressBookClient::Connect(std::uint16_t APort, const std::string& AHost,
                                 const std::string& ASource) {
  FFd.Reset(::socket(AF_INET, SOCK_STREAM, 0));
  if (!FFd.IsOpen()) return false;
  int one = 1;
  ::setsockopt(FFd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  if (!ASource.empty()) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, ASource.c_str(), &source.sin_addr);
    if (::bind(FFd.Get(), reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0) return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(APort);
  ::inet_pton(AF_INET, AHost.c_str(), &address.sin_addr);
  if (::connect(FFd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    return false;
  TPeerMessage hello;
  hello.Data = wire::VersionDocument(6, "", "ab-test-viewer", {});
  if (!SendRaw(wire::ControlFrame(hello))) return false;
  // The answer is a control frame: 8-byte little-endian length and a message of code 1.
  std::int64_t deadline = NowMs() + 5000;
  while (NowMs() < deadline) {
    if (FInput.size() >= 8) {
      std::uint64_t length = GetLE(FInput, 8);
      if (FInput.size() >= 8 + length) {
        auto message = ParsePeerMessage(std::string_view(FInput).substr(8, length));
        FInput.erase(0, 8 + length);
        return message && message->Code == 1;
      }
    }
    if (!Pump(100)) return false;
  }
  return false;
}

bool TAddressBookClient::SendRaw(std::string_view ABytes) {
  return wire::SendAll(FFd.Get(), ABytes);
}

bool TAddressBookClient::SendFrame(std::string_view ARecords, bool AEncrypt) {
  // Compression comes before enciphering, and DecodeFrames undoes the two in reverse. The frame
  // length counts the final payload, including the 16-byte vector when enciphered.
  std::string payload = wire::Deflate(ARecords);
  if (AEncrypt) payload = PeerAesEncrypt(FSessionKey, payload);
  std::string frame;
  PutBE(frame, payload.size(), 8);
  return SendRaw(frame + payload);
}

bool TAddressBookClient::Send(const TPeerMessage& AMessage) {
  std::string document = SerializePeerMessage(AMessage);
  std::string record;
  // The record header is 12 bytes, the code and then the document size, both little-endian; a
  // 100-byte document makes a 112-byte record.
  PutLE(record, AMessage.Code, 4);
  PutLE(record, document.size(), 8);
  record += document;
  return SendFrame(record, !FSessionKey.empty());
}

bool TAddressBookClient::Send(std::uint32_t ACode, std::string_view AData,
                              std::string_view AStringParam) {
  TPeerMessage message;
  message.Code = ACode;
  message.Data = std::string(AData);
  message.StringParam = std::string(AStringParam);
  return Send(message);
}

bool TAddressBookClient::Pump(int ATimeoutMs) {
  if (!FFd.IsOpen() || FClosed) return false;
  pollfd descriptor{FFd.Get(), POLLIN, 0};
  int ready = ::poll(&descriptor, 1, ATimeoutMs);
  if (ready <= 0) return true;
  char buffer[65536];
  ssize_t n = ::recv(FFd.Get(), buffer, sizeof(buffer), 0);
  if (n <= 0) {
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    FClosed = true;
    return false;
  }
  FInput.append(buffer, static_cast<std::size_t>(n));
  return true;
}

// Cuts whole frames; an unenciphered frame before the key is set waits in the buffer when it does
// not inflate (the key of the 20 answer is set by KeyExchange, then decoding continues).
bool TAddressBookClient::DecodeFrames() {
  while (FInput.size() >= 8) {
    std::uint64_t length = GetBE(FInput, 8);
    if (FInput.size() < 8 + length) break;
    std::string payload = FInput.substr(8, length);
    if (length == 0) {
      // The time noted is that of decoding, which may come later than the receipt by Pump.
      FKeepAlives.push_back(NowMs());
      FInput.erase(0, 8);
      continue;
    }
    std::optional<std::string> records;
    if (!FSessionKey.empty()) {
      // On a keyed session deciphering is tried first. If that does not inflate, the raw payload
      // is tried and counted as a frame in clear.
      if (auto plain = PeerAesDecrypt(FSessionKey, payload)) records = wire::Inflate(*plain);
      if (!records) {
        records = wire::Inflate(payload);
        if (records) ++FPlainAfterKey;
      }
    } else {
      records = wire::Inflate(payload);
      // Returns before the erase, so the frame stays at the front of FInput and can be tried again
      // once a key is set.
      if (!records) return false;
    }
    FInput.erase(0, 8 + length);
    // A keyed frame that inflates neither way has already been removed, so it cannot block the
    // frames behind it.
    if (!records) continue;
    std::string_view rest(*records);
    // One frame may hold several records; an incomplete last one is ignored.
    while (rest.size() >= 12) {
      std::uint64_t size = GetLE(rest.substr(4), 8);
      if (rest.size() < 12 + size) break;
      if (auto message = ParsePeerMessage(rest.substr(12, size))) {
        // The code in the record header replaces the one parsed from the document.
        message->Code = static_cast<std::uint32_t>(GetLE(rest, 4));
        FQueue.push_back(std::move(*message));
      }
      rest.remove_prefix(12 + size);
    }
  }
  return true;
}

std::optional<TPeerMessage> TAddressBookClient::WaitFor(std::uint32_t ACode, int ATimeoutMs) {
  std::int64_t deadline = NowMs() + ATimeoutMs;
  for (;;) {
    // Decoding comes before the deadline check, so messages already buffered are found even with a
    // timeout of 0.
    DecodeFrames();
    if (auto message = TakeFirst(FQueue, ACode)) return message;
    std::int64_t left = deadline - NowMs();
    if (left <= 0) return std::nullopt;
    if (!Pump(static_cast<int>(std::min<std::int64_t>(left, 100)))) {
      // The connection ended: what arrived before the end still counts.
      DecodeFrames();
      return TakeFirst(FQueue, ACode);
    }
  }
}

std::vector<TPeerMessage> TAddressBookClient::Collect(int ATimeoutMs) {
  std::int64_t deadline = NowMs() + ATimeoutMs;
  while (NowMs() < deadline) {
    // The deadline may pass between the loop test and this subtraction. The lower bound of 1
    // matters because poll waits without limit on a negative timeout.
    if (!Pump(static_cast<int>(
            std::max<std::int64_t>(1, std::min<std::int64_t>(deadline - NowMs(), 100)))))
      break;
    DecodeFrames();
  }
  DecodeFrames();
  std::vector<TPeerMessage> all(FQueue.begin(), FQueue.end());
  FQueue.clear();
  return all;
}

bool TAddressBookClient::WaitClosed(int ATimeoutMs) {
  std::int64_t deadline = NowMs() + ATimeoutMs;
  while (NowMs() < deadline) {
    // Pump also returns false without an open socket, so the answer is FClosed and not Pump's
    // result. Bytes read meanwhile stay undecoded in FInput.
    if (!Pump(100)) return FClosed;
  }
  return FClosed;
}

bool TAddressBookClient::AskServerKey(int ATimeoutMs) {
  if (!Send(10)) return false;
  auto keyAnswer = WaitFor(10, ATimeoutMs);
  if (!keyAnswer) return false;
  FServerKeyText = keyAnswer->StringParam;
  // The key text is the modulus and the exponent in hex, split by a comma; nothing but the comma
  // is checked here.
  return FServerKeyText.find(',') != std::string::npos;
}

std::string TAddressBookClient::EncryptForServer(std::string_view APlain) const {
  std::size_t comma = FServerKeyText.find(',');
  // Without a key the result is empty, which KeyExchange notices as empty request data.
  if (comma == std::string::npos) return {};
  TPeerRsaKey server{PeerTextToNumber(FServerKeyText.substr(0, comma)),
                     PeerTextToNumber(FServerKeyText.substr(comma + 1))};
  return PeerRsaEncrypt(server, APlain);
}

TPeerMessage TAddressBookClient::SessionKeyRequest() {
  TPeerMessage request;
  request.Code = 20;
  TPeerRsaKey viewerPublic;
  // Each call replaces FViewerPrivate, so the answer to an earlier request can no longer be read.
  // On failure Data stays empty and KeyExchange gives up.
  if (!PeerRsaGenerate(512, viewerPublic, FViewerPrivate)) return request;
  // With OpenSSL's default exponent 65537 this is 128 + 2 + 6 + 2 = 138 characters, which may need
  // several RSA blocks.
  std::string lines = PeerNumberToText(viewerPublic.Modulus) + "\r\n" +
                      PeerNumberToText(viewerPublic.Exponent) + "\r\n";
  request.Data = EncryptForServer(lines);
  std::string secretUtf16;
  for (char c : std::string("viewer-check")) {  // UTF-16LE of this ASCII text
    secretUtf16.push_back(c);
    secretUtf16.push_back('\0');
  }
  request.StringParam = PeerBase64Encode(EncryptForServer(secretUtf16));
  return request;
}

// On a keyed session the 10 goes enciphered (the server still holds the old key); its answer and
// the 20 travel in clear.
bool TAddressBookClient::KeyExchange(int ATimeoutMs) {
  if (!AskServerKey(ATimeoutMs)) return false;
  // Cleared after the answer to 10 has been decoded, as Send and DecodeFrames choose their form by
  // this key. If a later step fails, the session stays without a key.
  FSessionKey.clear();
  TPeerMessage request = SessionKeyRequest();
  if (request.Data.empty() || !Send(request)) return false;
  auto answer = WaitFor(20, ATimeoutMs);
  if (!answer) return false;
  auto inner = PeerRsaDecrypt(FViewerPrivate, answer->Data);
  if (!inner) return false;
  auto innerMessage = ParsePeerMessage(*inner);
  // AES-256 needs 32 bytes, and the text must match the one SessionKeyRequest enciphered, which
  // ties the answer to a server that could read the request.
  if (!innerMessage || innerMessage->Data.size() != 32 ||
      innerMessage->StringParam != "viewer-check") {
    return false;
  }
  // Set last, so frames left waiting in FInput are deciphered with the new key at the next
  // decoding.
  FSessionKey = innerMessage->Data;
  return true;
}

std::optional<TPeerMessage> TAddressBookClient::Login(const std::string& ALogin,
                                                      const std::string& APassword,
                                                      int ATimeoutMs) {
  TPeerMessage request;
  request.Code = 30;
  request.StringParam = ALogin;
  request.StringParam2 = APassword;
  // Send enciphers the name and password only if a key is set, so KeyExchange should come first.
  // The answer is returned unjudged; the caller checks whether the login succeeded.
  if (!Send(request)) return std::nullopt;
  return WaitFor(30, ATimeoutMs);
}

}  // namespace tarvox::peers
