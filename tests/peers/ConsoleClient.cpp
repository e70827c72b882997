#include "ConsoleClient.h"

#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/blowfish.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <pugixml.hpp>
#include <sstream>
#include <vector>

#include "PeerWire.h"

namespace tarvox::peers {

namespace {

// UTF-8 to UTF-16LE for the ASCII and BMP texts the tests use.
std::string ToUtf16LE(std::string_view AText) {
  std::string Out;
  for (std::size_t I = 0; I < AText.size();) {
    unsigned char C = static_cast<unsigned char>(AText[I]);
    std::uint32_t CodePoint = C;
    std::size_t Len = 1;
    if (C >= 0xF0 && I + 3 < AText.size()) {
      CodePoint = ((C & 0x07u) << 18) | ((AText[I + 1] & 0x3Fu) << 12) |
                  ((AText[I + 2] & 0x3Fu) << 6) | (AText[I + 3] & 0x3Fu);
      Len = 4;
    } else if (C >= 0xE0 && I + 2 < AText.size()) {
      CodePoint = ((C & 0x0Fu) << 12) | ((AText[I + 1] & 0x3Fu) << 6) | (AText[I + 2] & 0x3Fu);
      Len = 3;
    } else if (C >= 0xC0 && I + 1 < AText.size()) {
      CodePoint = ((C & 0x1Fu) << 6) | (AText[I + 1] & 0x3Fu);
      Len = 2;
    }
    I += Len;
    auto Put = [&Out](std::uint32_t U) {
      Out.push_back(static_cast<char>(U & 0xFF));
      Out.push_back(static_cast<char>((U >> 8) & 0xFF));
    };
    if (CodePoint >= 0x10000) {
      CodePoint -= 0x10000;
      Put(0xD800 + (CodePoint >> 10));
      Put(0xDC00 + (CodePoint & 0x3FF));
    } else {
      Put(CodePoint);
    }
  }
  return Out;
}

using wire::Deflate;
using wire::GetBE;
using wire::GetLE;
using wire::PutBE;
using wire::PutLE;

void SetBlowfishKey(BF_KEY& AKey, std::string_view APassphrase) {
  std::string Bytes = ToUtf16LE(APassphrase);
  unsigned char Digest[MD5_DIGEST_LENGTH];
  MD5(reinterpret_cast<const unsigned char*>(Bytes.data()), Bytes.size(), Digest);
  BF_set_key(&AKey, MD5_DIGEST_LENGTH, Digest);
}

std::uint64_t MsLeft(std::chrono::steady_clock::time_point ADeadline) {
  auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  ADeadline - std::chrono::steady_clock::now())
                  .count();
  return Left > 0 ? static_cast<std::uint64_t>(Left) : 0;
}

}  // namespace

std::string SerializePeerMessage(const TPeerMessage& AMessage) {
  pugi::xml_document Doc;
  auto Root = wire::StartDocument(Doc, "qvex_message");
  Root.append_child("code").text().set(std::to_string(AMessage.Code).c_str());
  auto PutText = [&Root](const char* AName, const std::string& AValue) {
    if (!AValue.empty()) Root.append_child(AName).text().set(AValue.c_str());
  };
  PutText("string_param", AMessage.StringParam);
  PutText("string_param_2", AMessage.StringParam2);
  PutText("string_param_3", AMessage.StringParam3);
  if (AMessage.IntParam != 0)
    Root.append_child("int_param").text().set(std::to_string(AMessage.IntParam).c_str());
  if (AMessage.Int32Param != 0)
    Root.append_child("int_32_param").text().set(std::to_string(AMessage.Int32Param).c_str());
  PutText("data", PeerBase64Encode(AMessage.Data));
  return wire::SaveDocument(Doc);
}

std::optional<TPeerMessage> ParsePeerMessage(std::string_view ADocument) {
  pugi::xml_document Doc;
  if (!Doc.load_buffer(ADocument.data(), ADocument.size(),
                       pugi::parse_default | pugi::parse_ws_pcdata))
    return std::nullopt;
  auto Root = Doc.document_element();
  TPeerMessage Msg;
  Msg.Code = static_cast<std::uint32_t>(Root.child("code").text().as_llong(0));
  Msg.StringParam = Root.child("string_param").text().as_string();
  Msg.StringParam2 = Root.child("string_param_2").text().as_string();
  Msg.StringParam3 = Root.child("string_param_3").text().as_string();
  Msg.IntParam = Root.child("int_param").text().as_llong(0);
  Msg.Int32Param = static_cast<std::int32_t>(Root.child("int_32_param").text().as_llong(0));
  Msg.Data = PeerBase64Decode(Root.child("data").text().as_string());
  return Msg;
}

std::string PeerDefaultEncrypt(std::string_view APlain, std::string_view APassphrase) {
  BF_KEY Key;
  SetBlowfishKey(Key, APassphrase);
  std::string Padded(APlain);
  std::size_t Rest = APlain.size() % 8;
  Padded.append(8 - Rest, '\0');
  Padded.back() = static_cast<char>(Rest);
  std::string Out(Padded.size(), '\0');
  for (std::size_t I = 0; I < Padded.size(); I += 8)
    BF_ecb_encrypt(reinterpret_cast<const unsigned char*>(Padded.data() + I),
                   reinterpret_cast<unsigned char*>(Out.data() + I), &Key, BF_ENCRYPT);
  return Out;
}

std::string PeerDefaultDecrypt(std::string_view ACipher, std::string_view APassphrase) {
  if (ACipher.size() < 8) return {};
  BF_KEY Key;
  SetBlowfishKey(Key, APassphrase);
  std::size_t Blocks = ACipher.size() / 8;
  std::string Plain(Blocks * 8, '\0');
  for (std::size_t I = 0; I < Blocks * 8; I += 8)
    BF_ecb_encrypt(reinterpret_cast<const unsigned char*>(ACipher.data() + I),
                   reinterpret_cast<unsigned char*>(Plain.data() + I), &Key, BF_DECRYPT);
  std::size_t Count = static_cast<unsigned char>(Plain.back()) & 7u;
  return Plain.substr(0, (Blocks - 1) * 8 + Count);
}

void TConsoleClient::Close() {
  FFd.Reset();
  FRecords.clear();
}

bool TConsoleClient::ConnectLocal(const std::string& ASocketPath, std::uint32_t AProtocolId) {
  Close();
  FTcp = false;
  FLastError = 0;
  FFd.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un Addr{};
  Addr.sun_family = AF_UNIX;
  std::strncpy(Addr.sun_path, ASocketPath.c_str(), sizeof(Addr.sun_path) - 1);
  if (::connect(FFd.Get(), reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) != 0) {
    FLastError = errno;
    Close();
    return false;
  }
  std::string Hello;
  PutLE(Hello, AProtocolId, 4);
  if (!SendRaw(Hello)) return false;
  auto Echo = ReadRaw(4);
  if (!Echo || *Echo != Hello) {
    Close();
    return false;
  }
  return true;
}

bool TConsoleClient::ConnectTcp(std::uint16_t APort, const std::string& AHost,
                                const std::string& ASource) {
  Close();
  FTcp = true;
  FLastError = 0;
  FFd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!ASource.empty()) {
    sockaddr_in Local{};
    Local.sin_family = AF_INET;
    ::inet_pton(AF_INET, ASource.c_str(), &Local.sin_addr);
    if (::bind(FFd.Get(), reinterpret_cast<sockaddr*>(&Local), sizeof(Local)) != 0) {
      FLastError = errno;
      Close();
      return false;
    }
  }
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_port = htons(APort);
  ::inet_pton(AF_INET, AHost.c_str(), &Addr.sin_addr);
  if (::connect(FFd.Get(), reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) != 0) {
    FLastError = errno;
    Close();
    return false;
  }
  int One = 1;
  ::setsockopt(FFd.Get(), IPPROTO_TCP, TCP_NODELAY, &One, sizeof(One));
  return true;
}

int TConsoleClient::LoginTcp(std::uint16_t APort, const std::string& APassword,
                             std::string_view APassphrase, const std::string& AHost,
                             const std::string& ASource) {
  if (!ConnectTcp(APort, AHost, ASource) || !SendLoginTcp(APassword, APassphrase)) return -1;
  return ReadLoginAnswer();
}

bool TConsoleClient::SendLoginTcp(const std::string& APassword, std::string_view APassphrase) {
  std::string Id;
  PutBE(Id, kAdminProtocolId, 4);
  if (!SendRaw(Id)) return false;
  auto Echo = ReadRaw(4);
  if (!Echo || *Echo != Id) return false;
  TPeerMessage Login;
  Login.Code = 3;
  Login.StringParam = APassword;
  std::string Cipher = PeerDefaultEncrypt(SerializePeerMessage(Login), APassphrase);
  std::string Packet;
  PutBE(Packet, Cipher.size(), 4);
  Packet += Cipher;
  return SendRaw(Packet);
}

int TConsoleClient::ReadLoginAnswer(int ATimeoutMs) {
  auto Answer = ReadRaw(4, ATimeoutMs);
  if (!Answer) return -1;
  return static_cast<int>(GetBE(*Answer, 4));
}

bool TConsoleClient::SendRaw(std::string_view ABytes) {
  if (wire::SendAll(FFd.Get(), ABytes)) return true;
  FLastError = errno;
  return false;
}

bool TConsoleClient::ReadExact(std::string& AOut, std::size_t ACount, int ATimeoutMs) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  AOut.clear();
  char Buffer[65536];
  while (AOut.size() < ACount) {
    pollfd Pfd{FFd.Get(), POLLIN, 0};
    int Rc = ::poll(&Pfd, 1, static_cast<int>(MsLeft(Deadline)));
    if (Rc <= 0) return false;
    std::size_t Want = std::min(sizeof(Buffer), ACount - AOut.size());
    ssize_t N = ::recv(FFd.Get(), Buffer, Want, 0);
    if (N <= 0) {
      if (N < 0 && errno == EINTR) continue;
      return false;
    }
    AOut.append(Buffer, static_cast<std::size_t>(N));
  }
  return true;
}

std::optional<std::string> TConsoleClient::ReadRaw(std::size_t ACount, int ATimeoutMs) {
  if (!FFd.IsOpen()) return std::nullopt;
  std::string Out;
  if (!ReadExact(Out, ACount, ATimeoutMs)) return std::nullopt;
  return Out;
}

bool TConsoleClient::WaitClosed(int ATimeoutMs) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  char Buffer[4096];
  while (FFd.IsOpen()) {
    pollfd Pfd{FFd.Get(), POLLIN, 0};
    int Rc = ::poll(&Pfd, 1, static_cast<int>(MsLeft(Deadline)));
    if (Rc <= 0) return false;
    ssize_t N = ::recv(FFd.Get(), Buffer, sizeof(Buffer), 0);
    if (N == 0 || (N < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
  return true;
}

bool TConsoleClient::Send(std::uint32_t ACode, std::string_view AData) {
  std::string Record;
  PutLE(Record, ACode, 4);
  PutLE(Record, AData.size(), 8);
  Record.append(AData);
  std::string Frame;
  if (FTcp) {
    std::string Block = Deflate(Record);
    PutBE(Frame, Block.size(), 8);
    Frame += Block;
  } else {
    PutLE(Frame, Record.size(), 8);
    Frame += Record;
  }
  return SendRaw(Frame);
}

bool TConsoleClient::ReadFrame(int ATimeoutMs) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (true) {
    std::string Head;
    if (!ReadExact(Head, 8, static_cast<int>(MsLeft(Deadline)))) return false;
    std::uint64_t Length = FTcp ? GetBE(Head, 8) : GetLE(Head, 8);
    if (Length == 0) {
      // A keep-alive: answer it so that the server's reader stays content.
      if (FTcp) SendRaw(std::string(8, '\0'));
      continue;
    }
    if (Length > (1u << 30)) return false;
    std::string Body;
    if (!ReadExact(Body, Length, static_cast<int>(MsLeft(Deadline)) + 1000)) return false;
    if (FTcp) {
      auto Plain = wire::Inflate(Body);
      if (!Plain) return false;
      FRecords += *Plain;
    } else {
      FRecords += Body;
    }
    return true;
  }
}

bool TConsoleClient::Receive(std::uint32_t& ACode, std::string& AData, int ATimeoutMs) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (true) {
    if (FRecords.size() >= 12) {
      std::uint64_t Length = GetLE(std::string_view(FRecords).substr(4), 8);
      if (FRecords.size() >= 12 + Length) {
        ACode = static_cast<std::uint32_t>(GetLE(FRecords, 4));
        AData = FRecords.substr(12, Length);
        FRecords.erase(0, 12 + Length);
        return true;
      }
    }
    std::uint64_t Left = MsLeft(Deadline);
    if (Left == 0 || !FFd.IsOpen() || !ReadFrame(static_cast<int>(Left))) return false;
  }
}

std::optional<std::string> TConsoleClient::WaitFor(std::uint32_t ACode, int ATimeoutMs) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  std::uint32_t Code = 0;
  std::string Data;
  while (Receive(Code, Data, static_cast<int>(MsLeft(Deadline)))) {
    if (Code == ACode) return Data;
  }
  return std::nullopt;
}

}  // namespace tarvox::peers
