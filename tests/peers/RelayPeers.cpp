#include "RelayPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <pugixml.hpp>

#include "PeerWire.h"

namespace tarvox::peers {
inline namespace relay_wire {

namespace {

using Clock = std::chrono::steady_clock;

// Stops at 0 because poll takes a negative time-out as "wait for ever". Once the deadline has
// passed, a read still takes bytes that have already arrived, but no longer waits for more.
int RemainingMs(Clock::time_point ADeadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// AText:APort as a socket address of its family; false when AText is no IP address.
bool SocketAddress(const std::string& AText, std::uint16_t APort, sockaddr_storage& AAddress,
                   socklen_t& ALength) {
  // Two views of the same storage: IPv4 is tried first, then IPv6. Callers pass the storage
  // zeroed, so fields not set here, such as the IPv6 scope, stay 0.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&AAddress);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&AAddress);
  if (::inet_pton(AF_INET, AText.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(APort);
    ALength = sizeof(sockaddr_in);
    return true;
  }
  if (::inet_pton(AF_INET6, AText.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(APort);
    ALength = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// True means that poll reported something, which can be an error or a hang-up as well as AEvents.
// The caller finds out which through recv or SO_ERROR.
bool WaitFd(int AFd, short AEvents, int ATimeoutMs) {
  pollfd entry{AFd, AEvents, 0};
  for (;;) {
    const int rc = ::poll(&entry, 1, ATimeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

// Takes two bytes at a time, low byte first, so 3D D8 is the unit 0xD83D. An odd byte at the end
// is ignored.
std::string Utf16LEToUtf8Simple(std::string_view ABytes) {
  std::string out;
  for (std::size_t i = 0; i + 1 < ABytes.size(); i += 2) {
    std::uint32_t unit =
        static_cast<unsigned char>(ABytes[i]) | (static_cast<unsigned char>(ABytes[i + 1]) << 8);
    // A surrogate pair joins into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. The extra step of i skips the second unit, which the loop would otherwise convert
    // again.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < ABytes.size()) {
      const std::uint32_t low = static_cast<unsigned char>(ABytes[i + 2]) |
                                (static_cast<unsigned char>(ABytes[i + 3]) << 8);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    // The value decides the number of UTF-8 bytes: 0xE9 becomes C3 A9, 0x20AC becomes E2 82 AC,
    // and 0x1F600 becomes F0 9F 98 80.
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else if (unit < 0x800) {
      out += static_cast<char>(0xC0 | (unit >> 6));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    } else if (unit < 0x10000) {
      out += static_cast<char>(0xE0 | (unit >> 12));
      out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (unit >> 18));
      out += static_cast<char>(0x80 | ((unit >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return out;
}

}  // namespace

// ---- TPeerSocket ----

bool TPeerSocket::Connect(const std::string& AHost, std::uint16_t APort,
                          const std::string& ALocalAddress, int ATimeoutMs) {
  Close();
  // An IPv4 or IPv6 address, and the local address of the same family.
  sockaddr_storage remote{};
  socklen_t remoteLength = 0;
  if (!SocketAddress(AHost, APort, remote, remoteLength)) return false;
  FFd.Reset(::socket(remote.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!FFd.IsOpen()) return false;
  if (FRecvBuffer > 0) {
    ::setsockopt(FFd.Get(), SOL_SOCKET, SO_RCVBUF, &FRecvBuffer, sizeof(FRecvBuffer));
  }
  if (!ALocalAddress.empty()) {
    sockaddr_storage local{};
    socklen_t localLength = 0;
    if (!SocketAddress(ALocalAddress, 0, local, localLength) ||
        local.ss_family != remote.ss_family ||
        ::bind(FFd.Get(), reinterpret_cast<sockaddr*>(&local), localLength) != 0) {
      Close();
      return false;
    }
  }
  const int flags = ::fcntl(FFd.Get(), F_GETFL, 0);
  ::fcntl(FFd.Get(), F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(FFd.Get(), reinterpret_cast<sockaddr*>(&remote), remoteLength);
  if (rc != 0 && errno == EINPROGRESS) {
    if (!WaitFd(FFd.Get(), POLLOUT, ATimeoutMs)) {
      Close();
      return false;
    }
    int error = 0;
    socklen_t length = sizeof(error);
    ::getsockopt(FFd.Get(), SOL_SOCKET, SO_ERROR, &error, &length);
    rc = error == 0 ? 0 : -1;
  }
  if (rc != 0) {
    Close();
    return false;
  }
  ::fcntl(FFd.Get(), F_SETFL, flags);
  int one = 1;
  ::setsockopt(FFd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return true;
}

bool TPeerSocket::SendAll(std::string_view AData) { return wire::SendAll(FFd.Get(), AData); }

long TPeerSocket::RecvSome(char* ABuffer, std::size_t ASize, int ATimeoutMs) {
  if (!FFd.IsOpen() || !WaitFd(FFd.Get(), POLLIN, ATimeoutMs)) return -1;
  for (;;) {
    const ssize_t n = ::recv(FFd.Get(), ABuffer, ASize, 0);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : static_cast<long>(n);
  }
}

// AOut gets its full size before the first read, so after a false result it still has ASize bytes,
// of which only the first part may be received data. An ASize of 0 succeeds without touching the
// socket.
bool TPeerSocket::RecvExact(std::size_t ASize, std::string& AOut, int ATimeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
  AOut.resize(ASize);
  std::size_t got = 0;
  while (got < ASize) {
    const long n = RecvSome(AOut.data() + got, ASize - got, RemainingMs(deadline));
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool TPeerSocket::WaitClosed(int ATimeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
  char buffer[4096];
  for (;;) {
    const long n = RecvSome(buffer, sizeof(buffer), RemainingMs(deadline));
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

bool TPeerSocket::ExpectSilence(int ATimeoutMs) { return !WaitFd(FFd.Get(), POLLIN, ATimeoutMs); }

void TPeerSocket::Close() { FFd.Reset(); }

void TPeerSocket::Shutdown() {
  if (FFd.IsOpen()) ::shutdown(FFd.Get(), SHUT_RDWR);
}

// ---- Documents ----

}  // namespace relay_wire

// Shared with the console client, which declares the same two functions.
std::string PeerBase64Encode(std::string_view AData) {
  // Every started group of 3 bytes takes 4 characters, and EVP_EncodeBlock adds a terminating NUL.
  // For 5 bytes that is 4 * 2 + 1 = 9; the call returns 8, and the resize drops the NUL.
  std::string out(4 * ((AData.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(AData.data()),
                                static_cast<int>(AData.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string PeerBase64Decode(std::string_view AText) {
  std::string text;
  for (char ch : AText) {
    if (ch != '\r' && ch != '\n' && ch != ' ') text += ch;
  }
  // The length is checked after line breaks and spaces are gone. Empty text, a wrong length and
  // invalid characters all give an empty string.
  if (text.empty() || text.size() % 4 != 0) return {};
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as decoded zero bytes. "TQ==" therefore returns 3, and the two
  // '=' signs bring the size down to 1, the single byte "M".
  std::size_t size = static_cast<std::size_t>(n);
  if (text.size() >= 1 && text.back() == '=') --size;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
  out.resize(size);
  return out;
}

inline namespace relay_wire {

std::string XmlEscape(std::string_view AText) {
  std::string out;
  for (char ch : AText) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

// Kind, ID, Version, DeviceName, CountryCode and SystemHash come from AVersion; everything else is
// fixed text. The strings are escaped so that a '&' or '<' in them cannot break the document.
std::string BuildVersionXml(const TPeerVersion& AVersion) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><zelm_version version=\"69110\">";
  xml += "<product>QVX</product><version>" + std::to_string(AVersion.Version) + "</version>";
  xml += "<text_version>6.10.10.0</text_version><beta_version>0</beta_version>";
  xml += "<protocol_version>6</protocol_version><kind>" + std::to_string(AVersion.Kind) + "</kind>";
  xml += "<id>" + XmlEscape(AVersion.ID) + "</id>";
  xml += "<device_name>" + XmlEscape(AVersion.DeviceName) + "</device_name>";
  xml += "<country_code>" + std::to_string(AVersion.CountryCode) + "</country_code>";
  xml += "<user_data></user_data><system_hash>" + XmlEscape(AVersion.SystemHash) + "</system_hash>";
  xml += "<is_agent>False</is_agent>";
  xml += "<is_admin>False</is_admin><sync_data></sync_data><ratio>0</ratio>";
  xml += "<bph_version>False</bph_version><my_os_info><client_os>1</client_os></my_os_info>";
  xml += "</zelm_version>";
  return xml;
}

// Empty strings, a zero IntParam and empty Data are left out, while the code is written even when
// it is 0. ParseMessageXml reads absent elements as these same defaults, so nothing is lost on the
// way.
std::string BuildMessageXml(const TPeerMessage& AMessage) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><qvex_message version=\"69110\">";
  xml += "<code>" + std::to_string(AMessage.Code) + "</code>";
  if (!AMessage.StringParam.empty()) {
    xml += "<string_param>" + XmlEscape(AMessage.StringParam) + "</string_param>";
  }
  if (!AMessage.StringParam2.empty()) {
    xml += "<string_param_2>" + XmlEscape(AMessage.StringParam2) + "</string_param_2>";
  }
  if (!AMessage.StringParam3.empty()) {
    xml += "<string_param_3>" + XmlEscape(AMessage.StringParam3) + "</string_param_3>";
  }
  if (AMessage.IntParam != 0) {
    xml += "<int_param>" + std::to_string(AMessage.IntParam) + "</int_param>";
  }
  if (!AMessage.Data.empty()) xml += "<data>" + PeerBase64Encode(AMessage.Data) + "</data>";
  xml += "</qvex_message>";
  return xml;
}

bool ParseMessageXml(std::string_view AXml, TPeerMessage& AMessage) {
  pugi::xml_document doc;
  // parse_ws_pcdata keeps text made up only of white space, which pugixml drops by default; a
  // parameter of a single space would otherwise arrive empty.
  if (!doc.load_buffer(AXml.data(), AXml.size(), pugi::parse_default | pugi::parse_ws_pcdata)) {
    return false;
  }
  auto root = doc.child("qvex_message");
  if (!root) return false;
  // Clears what an earlier message left in the same object. Up to here AMessage is untouched, so a
  // false result leaves it as it was.
  AMessage = TPeerMessage{};
  AMessage.Code = static_cast<std::uint32_t>(root.child("code").text().as_ullong(0));
  AMessage.StringParam = root.child("string_param").text().as_string();
  AMessage.StringParam2 = root.child("string_param_2").text().as_string();
  AMessage.StringParam3 = root.child("string_param_3").text().as_string();
  AMessage.IntParam = root.child("int_param").text().as_llong(0);
  AMessage.Data = PeerBase64Decode(root.child("data").text().as_string());
  return true;
}

// Sets Kind, ID and Version only; the other fields keep what the caller had in them.
bool ParseVersionXml(std::string_view AXml, TPeerVersion& AVersion) {
  pugi::xml_document doc;
  if (!doc.load_buffer(AXml.data(), AXml.size())) return false;
  auto root = doc.child("zelm_version");
  if (!root) return false;
  AVersion.Kind = root.child("kind").text().as_int(0);
  AVersion.ID = root.child("id").text().as_string();
  AVersion.Version = root.child("version").text().as_int(0);
  return true;
}

// The value is shifted as an unsigned number, low byte first: 300 becomes 2C 01 followed by six
// zero bytes.
std::string LittleEndian64(std::int64_t AValue) {
  std::string bytes(8, '\0');
  const auto value = static_cast<std::uint64_t>(AValue);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

std::string ControlFrame(std::string_view ABody) {
  return LittleEndian64(static_cast<std::int64_t>(ABody.size())) + std::string(ABody);
}

// The version document travels in Data and so as Base64, which lets one XML document sit inside
// another without escaping. Channel type 0 produces no int_param element, because BuildMessageXml
// leaves out zeros.
std::string BuildHello(const TPeerVersion& AVersion, std::int64_t AChannelType,
                       const std::string& ATarget, const std::string& APinHash,
                       const std::string& ASecret) {
  TPeerMessage message;
  message.Code = 0;
  message.StringParam = ATarget;
  message.StringParam2 = APinHash;
  message.StringParam3 = ASecret;
  message.IntParam = AChannelType;
  message.Data = BuildVersionXml(AVersion);
  return ControlFrame(BuildMessageXml(message));
}

bool ReadControlMessage(TPeerSocket& ASocket, TPeerMessage& AMessage, int ATimeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
  std::string length;
  if (!ASocket.RecvExact(8, length, ATimeoutMs)) return false;
  std::uint64_t size = 0;
  // Going from the last byte to the first undoes the little-endian order: 2C 01 00 00 00 00 00 00
  // gives 300. The limit below is checked before RecvExact allocates that many bytes.
  for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(length[i]);
  if (size > 1048576) return false;
  std::string body;
  if (!ASocket.RecvExact(size, body, RemainingMs(deadline))) return false;
  return ParseMessageXml(body, AMessage);
}

// Code 10 with 5 bytes of data gives 0A 00 00 00, then 05 and seven zero bytes, then the data: 17
// bytes in all.
std::string TransportRecord(std::uint32_t ACode, std::string_view AData) {
  std::string record;
  for (int i = 0; i < 4; ++i) record += static_cast<char>((ACode >> (8 * i)) & 0xFF);
  record += LittleEndian64(static_cast<std::int64_t>(AData.size()));
  record.append(AData);
  return record;
}

std::string TransportFrame(std::string_view ARecords) {
  const std::string payload = wire::Deflate(ARecords);
  std::string frame(8, '\0');
  const std::uint64_t size = payload.size();
  for (int i = 0; i < 8; ++i) frame[7 - i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  return frame + payload;
}

bool ReadTransportFrame(TPeerSocket& ASocket, std::string& ARecords, bool& AIsKeepAlive,
                        int ATimeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
  std::string length;
  if (!ASocket.RecvExact(8, length, ATimeoutMs)) return false;
  std::uint64_t size = 0;
  for (int i = 0; i < 8; ++i) size = (size << 8) | static_cast<unsigned char>(length[i]);
  AIsKeepAlive = size == 0;
  ARecords.clear();
  if (size == 0) return true;
  if (size > 104857600) return false;
  std::string payload;
  if (!ASocket.RecvExact(size, payload, RemainingMs(deadline))) return false;
  ARecords = wire::Inflate(payload).value_or(std::string());
  return !ARecords.empty();
}

// Appends to AOut without clearing it. After a false result, the whole records found before the
// bad one are still in there.
bool SplitTransportRecords(std::string_view ARecords,
                           std::vector<std::pair<std::uint32_t, std::string>>& AOut) {
  while (!ARecords.empty()) {
    if (ARecords.size() < 12) return false;
    std::uint32_t code = 0;
    for (int i = 3; i >= 0; --i) code = (code << 8) | static_cast<unsigned char>(ARecords[i]);
    std::uint64_t size = 0;
    for (int i = 11; i >= 4; --i) size = (size << 8) | static_cast<unsigned char>(ARecords[i]);
    // The 12 header bytes are taken off the available size, not added to the claimed one, because
    // 12 + size could wrap around for a huge length and pass the check.
    if (size > ARecords.size() - 12) return false;
    AOut.emplace_back(code, std::string(ARecords.substr(12, size)));
    ARecords.remove_prefix(12 + size);
  }
  return true;
}

// ---- Host ----

THostPeer::THostPeer(std::string AServer, std::uint16_t APort, std::string AInternetId,
                     std::string ALocalAddress, std::string ASystemHash)
    : FServer(std::move(AServer)),
      FPort(APort),
      FInternetId(std::move(AInternetId)),
      FLocalAddress(std::move(ALocalAddress)),
      FSystemHash(std::move(ASystemHash)) {}

TPeerVersion THostPeer::HostVersion(int AVersion) const {
  TPeerVersion version;
  version.Kind = 1;
  version.ID = FInternetId;
  version.Version = AVersion;
  version.SystemHash = FSystemHash;
  return version;
}

bool THostPeer::Register(const std::string& APinHash, int AVersion) {
  FPinHash = APinHash;
  if (!FIdle.Connect(FServer, FPort, FLocalAddress)) return false;
  return FIdle.SendAll(BuildHello(HostVersion(AVersion), 1, "", APinHash));
}

bool THostPeer::WaitIdleMessage(TPeerMessage& AMessage, int ATimeoutMs) {
  return ReadControlMessage(FIdle, AMessage, ATimeoutMs);
}

bool THostPeer::OpenDataChannel(TPeerSocket& AData, int AVersion, int ATimeoutMs) {
  if (!AData.Connect(FServer, FPort, FLocalAddress)) return false;
  if (!AData.SendAll(BuildHello(HostVersion(AVersion), 0, "", FPinHash))) return false;
  TPeerMessage reply;
  return ReadControlMessage(AData, reply, ATimeoutMs) && reply.Code == 1;
}

bool THostPeer::AnswerConnectRequest(TPeerSocket& AData, int ATimeoutMs, int AVersion) {
  // The deadline covers only the wait for code 5, and messages with other codes are dropped.
  // OpenDataChannel then runs with its own default time-outs, so the whole call can last longer
  // than ATimeoutMs.
  const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
  TPeerMessage message;
  do {
    if (!WaitIdleMessage(message, RemainingMs(deadline))) return false;
  } while (message.Code != 5);
  return OpenDataChannel(AData, AVersion);
}

// ---- Viewer ----

TViewerPeer::TViewerPeer(std::string AServer, std::uint16_t APort, std::string AInternetId,
                         int AVersion)
    : FServer(std::move(AServer)),
      FPort(APort),
      FInternetId(std::move(AInternetId)),
      FVersion(AVersion) {}

bool TViewerPeer::Request(TPeerSocket& ASocket, const std::string& AHostId,
                          const std::string& APinHash, const std::string& ASecret) {
  if (!ASocket.Connect(FServer, FPort)) return false;
  TPeerVersion version;
  version.Kind = 2;
  version.ID = FInternetId;
  version.Version = FVersion;
  return ASocket.SendAll(BuildHello(version, 0, AHostId, APinHash, ASecret));
}

// ATimeoutMs applies to the code 1 message; code 7 must then follow within its own 2 seconds.
// AHostAddress is set only on success.
bool TViewerPeer::ReadAccepted(TPeerSocket& ASocket, std::string& AHostAddress, int ATimeoutMs) {
  TPeerMessage first;
  TPeerMessage second;
  if (!ReadControlMessage(ASocket, first, ATimeoutMs) || first.Code != 1) return false;
  if (!ReadControlMessage(ASocket, second, 2000) || second.Code != 7) return false;
  AHostAddress = second.StringParam2;
  return true;
}

// Unlike Request, this waits for the server's code 1. From then on the socket carries transport
// frames, as in SendStatusQuery and ReadStatusReply, and no longer control frames.
bool TViewerPeer::OpenMessageChannel(TPeerSocket& ASocket, int ATimeoutMs) {
  if (!ASocket.Connect(FServer, FPort)) return false;
  TPeerVersion version;
  version.Kind = 2;
  version.ID = FInternetId;
  version.Version = FVersion;
  if (!ASocket.SendAll(BuildHello(version, 2))) return false;
  TPeerMessage reply;
  return ReadControlMessage(ASocket, reply, ATimeoutMs) && reply.Code == 1;
}

// Code 10 appears twice, in the record header and in the XML message inside it, and
// ReadStatusReply checks both. Each ID ends with a line break, the last one too.
bool TViewerPeer::SendStatusQuery(TPeerSocket& ASocket, const std::vector<std::string>& AIds) {
  TPeerMessage query;
  query.Code = 10;
  query.Data = "\xEF\xBB\xBF";
  for (const auto& id : AIds) query.Data += id + "\r\n";
  return ASocket.SendAll(TransportFrame(TransportRecord(10, BuildMessageXml(query))));
}

bool TViewerPeer::ReadStatusReply(TPeerSocket& ASocket, std::vector<std::string>& ALines,
                                  std::string* ARawData, int ATimeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    std::string records;
    bool keepAlive = false;
    if (!ReadTransportFrame(ASocket, records, keepAlive, RemainingMs(deadline))) return false;
    if (keepAlive) continue;
    std::vector<std::pair<std::uint32_t, std::string>> list;
    if (!SplitTransportRecords(records, list)) return false;
    for (const auto& [code, body] : list) {
      TPeerMessage reply;
      // Other records are passed over; if none in this frame fits, the outer loop reads the next
      // frame.
      if (code != 10 || !ParseMessageXml(body, reply) || reply.Code != 10) continue;
      if (ARawData) *ARawData = reply.Data;
      std::string_view data(reply.Data);
      // A byte-order mark left in place would end up as EF BB BF at the start of the first line.
      // ARawData has already received the data with the mark.
      if (data.size() >= 2 && data.substr(0, 2) == "\xFF\xFE") data.remove_prefix(2);
      const std::string text = Utf16LEToUtf8Simple(data);
      ALines.clear();
      std::size_t start = 0;
      // "a\r\n\r\nb\r\n" gives "a", "" and "b": empty lines inside are kept, but the final line
      // break adds none. A last line without a break is still taken, and start then passes the end
      // and stops the loop.
      while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        ALines.push_back(text.substr(start, end - start));
        start = end + 2;
      }
      return true;
    }
  }
}

// Kind 5 goes out with an empty ID and no target. No reply is read, so true means only that the
// hello was sent.
bool OpenEchoChannel(TPeerSocket& ASocket, const std::string& AServer, std::uint16_t APort) {
  if (!ASocket.Connect(AServer, APort)) return false;
  TPeerVersion version;
  version.Kind = 5;
  return ASocket.SendAll(BuildHello(version, 0));
}

}  // namespace relay_wire
}  // namespace tarvox::peers
