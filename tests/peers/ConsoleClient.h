#pragma once
// A simulated administrator console. It speaks the administration channel byte for byte: the
// opening exchange (protocol number 2802), the TCP password login enciphered with the default
// cipher, and the record frames of both channel kinds (local socket: 8-byte little-endian length
// and plain records; TCP: 8-byte big-endian length and a zlib stream of records, length 0 being a
// keep-alive). It shares no code with the server.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "PeerFd.h"
#include "PeerMessage.h"

namespace tarvox::peers {

inline constexpr std::uint32_t kAdminProtocolId = 2802;
// The passphrase of the default cipher when no other is configured.
inline constexpr const char* kDefaultCipherPassphrase = "Qx7vTn";

// The message as the system writes it (UTF-8 document, root "qvex_message" with version 69110).
std::string SerializePeerMessage(const TPeerMessage& AMessage);
// Reads a message document; nullopt when it is no XML.
std::optional<TPeerMessage> ParsePeerMessage(std::string_view ADocument);

// The default cipher: Blowfish ECB with the MD5 of the passphrase's UTF-16LE bytes as key, a
// final block that carries the count of trailing bytes in its eighth byte.
std::string PeerDefaultEncrypt(std::string_view APlain, std::string_view APassphrase);
std::string PeerDefaultDecrypt(std::string_view ACipher, std::string_view APassphrase);

// Base64 of bytes and back (defined with the relay peers).
std::string PeerBase64Encode(std::string_view AData);
std::string PeerBase64Decode(std::string_view AText);

// One administration session. Blocking calls with time-outs; not thread-safe.
class TConsoleClient {
 public:
  // Local socket: connect and run the opening exchange. On failure returns false and leaves the
  // errno of the connect (or 0 when the server dropped the exchange) in LastError().
  bool ConnectLocal(const std::string& ASocketPath, std::uint32_t AProtocolId = kAdminProtocolId);

  // TCP: connect only (for tests that speak the login byte by byte with SendRaw/ReadRaw), from
  // the loopback address ASource when one is given.
  bool ConnectTcp(std::uint16_t APort, const std::string& AHost = "127.0.0.1",
                  const std::string& ASource = "");
  // TCP: connect, opening exchange and login. Returns the server's answer (1 accepted, 0 wrong
  // password) or -1 when the server closed the connection or did not answer in time.
  int LoginTcp(std::uint16_t APort, const std::string& APassword,
               std::string_view APassphrase = kDefaultCipherPassphrase,
               const std::string& AHost = "127.0.0.1", const std::string& ASource = "");
  // The two halves of LoginTcp after ConnectTcp, for tests that look at when the answer comes:
  // the opening exchange and the login message; then the answer (as LoginTcp returns it).
  bool SendLoginTcp(const std::string& APassword,
                    std::string_view APassphrase = kDefaultCipherPassphrase);
  int ReadLoginAnswer(int ATimeoutMs = 5000);

  bool SendRaw(std::string_view ABytes);
  // Reads exactly ACount bytes; nullopt on close or time-out.
  std::optional<std::string> ReadRaw(std::size_t ACount, int ATimeoutMs = 5000);
  // True when the server closed the connection within the time (EOF or reset).
  bool WaitClosed(int ATimeoutMs);

  // One record on the session (after the opening exchange / login).
  bool Send(std::uint32_t ACode, std::string_view AData = {});
  bool SendMessage(const TPeerMessage& AMessage) {
    return Send(AMessage.Code, SerializePeerMessage(AMessage));
  }
  // The next record within the time; records arrive in order.
  bool Receive(std::uint32_t& ACode, std::string& AData, int ATimeoutMs = 5000);
  // Skips records until one with the code arrives; nullopt on time-out.
  std::optional<std::string> WaitFor(std::uint32_t ACode, int ATimeoutMs = 5000);

  void Close();
  bool IsTcp() const { return FTcp; }
  int LastError() const { return FLastError; }
  int Fd() const { return FFd.Get(); }

 private:
  bool ReadFrame(int ATimeoutMs);
  bool ReadExact(std::string& AOut, std::size_t ACount, int ATimeoutMs);

  TPeerFd FFd;
  bool FTcp = false;
  int FLastError = 0;
  std::string FRecords;  // received records not yet taken
};

}  // namespace tarvox::peers
