#pragma once
// A simulated address-book client (a viewer reading and editing the shared address books). It
// speaks the relay port byte for byte: the hello control frame (8-byte little-endian length and a
// "qvex_message" whose version record has kind 6), the server's answer of code 1, then socket
// frames (8-byte big-endian length, a zlib stream of records, enciphered with AES-256-CBC once the
// key exchange is done; length 0 is a keep-alive). The RSA of the key exchange (raw modular
// exponentiation, PKCS #1 v1.5 type 2 padding in reversed byte order, numbers least significant
// byte first) is its own. It shares no code with the server.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ConsoleClient.h"
#include "PeerFd.h"

namespace tarvox::peers {

// An RSA key as little-endian bytes.
struct TPeerRsaKey {
  std::string Modulus;
  std::string Exponent;
};

// The key text of a number: two upper-case hex digits a byte, least significant first.
std::string PeerNumberToText(std::string_view ALittleEndian);
std::string PeerTextToNumber(std::string_view AText);
// The block form of the key exchange (chunks of k - 11 bytes, k-byte blocks).
std::string PeerRsaEncrypt(const TPeerRsaKey& AKey, std::string_view APlain);
// Empty on a padding error.
std::optional<std::string> PeerRsaDecrypt(const TPeerRsaKey& AKey, std::string_view ACipher);
// A key pair of ABits bits.
bool PeerRsaGenerate(int ABits, TPeerRsaKey& APublic, TPeerRsaKey& APrivate);

// One socket frame (unenciphered) whose zlib stream inflates to AInflatedSize zero bytes: what a
// hostile peer sends to make the server inflate far more than it received.
std::string PeerInflatingFrame(std::size_t AInflatedSize);

// The session layout: 16-byte vector, CBC blocks, a final block carrying the count of its bytes.
std::string PeerAesEncrypt(std::string_view AKey, std::string_view APlain);
std::optional<std::string> PeerAesDecrypt(std::string_view AKey, std::string_view ACipher);

class TAddressBookClient {
 public:
  // Connects (from the loopback address ASource when given), sends the hello and waits for the
  // server's code 1.
  bool Connect(std::uint16_t APort, const std::string& AHost = "127.0.0.1",
               const std::string& ASource = {});
  // 10 then 20; true when a 32-byte session key came back (every frame is enciphered after it).
  // Repeated on a keyed session, it exchanges a new key.
  bool KeyExchange(int ATimeoutMs = 10000);
  // 30; returns the answer (IntParam 1 on success), nullopt when none came.
  std::optional<TPeerMessage> Login(const std::string& ALogin, const std::string& APassword,
                                    int ATimeoutMs = 5000);

  // One message as one frame (enciphered once the key is set).
  bool Send(const TPeerMessage& AMessage);
  bool Send(std::uint32_t ACode, std::string_view AData = {}, std::string_view AStringParam = {});
  // 10: asks for the server's public key and keeps it.
  bool AskServerKey(int ATimeoutMs = 10000);
  // APlain in the key exchange's block form for the server's public key (after AskServerKey).
  std::string EncryptForServer(std::string_view APlain) const;
  // The request of code 20 that KeyExchange sends, built for the server key of the last code 10
  // answer and a fresh 512-bit viewer key (kept for reading the answer).
  TPeerMessage SessionKeyRequest();
  // A frame from bytes that are already records (for tests of broken frames).
  bool SendFrame(std::string_view ARecords, bool AEncrypt);
  bool SendRaw(std::string_view ABytes);

  // The next message with the code within the time (others stay queued); nullopt otherwise.
  std::optional<TPeerMessage> WaitFor(std::uint32_t ACode, int ATimeoutMs = 5000);
  // Reads for the time and returns everything that arrived (and the queue).
  std::vector<TPeerMessage> Collect(int ATimeoutMs);
  // True when the server closed the connection within the time.
  bool WaitClosed(int ATimeoutMs);
  bool Closed() const { return FClosed; }

  // Arrival times (steady clock, ms) of the keep-alive frames seen so far.
  const std::vector<std::int64_t>& KeepAliveTimes() const { return FKeepAlives; }
  // Frames that arrived unenciphered after the key exchange (should stay 0).
  int PlainFramesAfterKey() const { return FPlainAfterKey; }
  const std::string& SessionKey() const { return FSessionKey; }
  void SetSessionKey(std::string AKey) { FSessionKey = std::move(AKey); }
  const std::string& ServerPublicKeyText() const { return FServerKeyText; }
  void Close();

 private:
  // Reads and decodes what arrives within the time; false once the connection is closed.
  bool Pump(int ATimeoutMs);
  bool DecodeFrames();

  TPeerFd FFd;
  bool FClosed = false;
  std::string FInput;
  std::deque<TPeerMessage> FQueue;
  std::vector<std::int64_t> FKeepAlives;
  std::string FSessionKey;
  std::string FServerKeyText;
  TPeerRsaKey FViewerPrivate;
  int FPlainAfterKey = 0;
};

}  // namespace tarvox::peers
