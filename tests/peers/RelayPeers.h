#pragma once
// Simulated relay peers, written from the wire formats alone: a host (idle channel that answers
// code 5 by opening a data channel), a viewer (request channel and message channel) and an echo
// peer. Synchronous, with time-outs, POSIX sockets; a host may bind a chosen local address so a
// load tool can open many channels from 127.0.0.x.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "PeerFd.h"
#include "PeerMessage.h"

namespace tarvox::peers {

// Shared with the console client, which declares the same two functions.
std::string PeerBase64Encode(std::string_view AData);
std::string PeerBase64Decode(std::string_view AText);

// Its own inline namespace, which keeps the relay peers' names apart from the console client's.
inline namespace relay_wire {

// A blocking TCP connection with time-outs (milliseconds).
class TPeerSocket {
 public:
  // AHost: an IPv4 or IPv6 address. ALocalAddress: the source address to bind (empty: any).
  bool Connect(const std::string& AHost, std::uint16_t APort, const std::string& ALocalAddress = "",
               int ATimeoutMs = 5000);
  bool SendAll(std::string_view AData);
  // Exactly ASize bytes, or false on time-out, close or error.
  bool RecvExact(std::size_t ASize, std::string& AOut, int ATimeoutMs = 5000);
  // Some bytes: their count, 0 when the peer closed, -1 on time-out or error.
  long RecvSome(char* ABuffer, std::size_t ASize, int ATimeoutMs = 5000);
  // True when the server closes the connection within the time (bytes before it are dropped).
  bool WaitClosed(int ATimeoutMs = 5000);
  // True when nothing arrives within the time (and the connection stays open).
  bool ExpectSilence(int ATimeoutMs);
  void Close();
  // Ends both directions without closing the descriptor, so a send or receive blocked on it in
  // another thread returns (see TTestThread).
  void Shutdown();
  bool IsOpen() const { return FFd.IsOpen(); }
  int Fd() const { return FFd.Get(); }
  // Sets the kernel's receive buffer (before Connect, for slow-reader tests).
  void SetReceiveBuffer(int ABytes) { FRecvBuffer = ABytes; }

 private:
  TPeerFd FFd;
  int FRecvBuffer = 0;
};

// Fields of a hello's version record.
struct TPeerVersion {
  int Kind = 1;  // 1 host, 2 viewer, 5 echo, 6 address book
  std::string ID;
  int Version = 69110;
  std::string DeviceName = "peer.example";
  int CountryCode = 0;
  std::string SystemHash{};  // the machine fingerprint
};

std::string XmlEscape(std::string_view AText);
std::string BuildVersionXml(const TPeerVersion& AVersion);
std::string BuildMessageXml(const TPeerMessage& AMessage);
// Parses a message document; false when it is not one.
bool ParseMessageXml(std::string_view AXml, TPeerMessage& AMessage);
// Reads the "kind" and "id" of a version document.
bool ParseVersionXml(std::string_view AXml, TPeerVersion& AVersion);

// Control framing: 8-byte little-endian length, then the body.
std::string LittleEndian64(std::int64_t AValue);
std::string ControlFrame(std::string_view ABody);
// A hello: the version record in Data, StringParam (target), StringParam2 (PIN hash),
// StringParam3 (secret), IntParam (channel type).
std::string BuildHello(const TPeerVersion& AVersion, std::int64_t AChannelType,
                       const std::string& ATarget = "", const std::string& APinHash = "",
                       const std::string& ASecret = "");
// Reads one control frame (bodies up to 1 MiB).
bool ReadControlMessage(TPeerSocket& ASocket, TPeerMessage& AMessage, int ATimeoutMs = 5000);

// Stream-transport framing of the viewer message channel: 8-byte big-endian length, then a zlib
// stream of records (code 4 bytes LE, length 8 bytes LE, data).
std::string TransportRecord(std::uint32_t ACode, std::string_view AData);
std::string TransportFrame(std::string_view ARecords);
// Reads one frame; a keep-alive (length 0) gives true with AIsKeepAlive set.
bool ReadTransportFrame(TPeerSocket& ASocket, std::string& ARecords, bool& AIsKeepAlive,
                        int ATimeoutMs = 5000);
// Splits records; false when they are not whole.
bool SplitTransportRecords(std::string_view ARecords,
                           std::vector<std::pair<std::uint32_t, std::string>>& AOut);

// A host: an idle channel registered under its Internet-ID; on code 5 it opens a data channel.
class THostPeer {
 public:
  THostPeer(std::string AServer, std::uint16_t APort, std::string AInternetId,
            std::string ALocalAddress = "", std::string ASystemHash = "");
  // Connects the idle channel and sends the hello (channel type 1); data channels send the same
  // PIN hash.
  bool Register(const std::string& APinHash = "", int AVersion = 69110);
  // Waits for the next control message on the idle channel (code 3 keep-alive or 5).
  bool WaitIdleMessage(TPeerMessage& AMessage, int ATimeoutMs);
  // Opens a data channel (channel type 0) and reads the server's code 1.
  bool OpenDataChannel(TPeerSocket& AData, int AVersion = 69110, int ATimeoutMs = 5000);
  // Waits for code 5 (skipping keep-alives), then opens the data channel.
  bool AnswerConnectRequest(TPeerSocket& AData, int ATimeoutMs = 15000, int AVersion = 69110);
  TPeerSocket& Idle() { return FIdle; }

 private:
  // The version record this host opens each of its channels with.
  TPeerVersion HostVersion(int AVersion) const;
  std::string FServer;
  std::uint16_t FPort;
  std::string FInternetId;
  std::string FLocalAddress;
  std::string FSystemHash;
  std::string FPinHash;
  TPeerSocket FIdle;
};

// A viewer: request channels to reach a host, and a message channel for status queries.
class TViewerPeer {
 public:
  TViewerPeer(std::string AServer, std::uint16_t APort, std::string AInternetId = "111222333",
              int AVersion = 69110);
  // Connects and sends the request hello (channel type 0) for AHostId.
  bool Request(TPeerSocket& ASocket, const std::string& AHostId, const std::string& APinHash = "",
               const std::string& ASecret = "");
  // Reads codes 1 and 7; AHostAddress gets code 7's StringParam2.
  bool ReadAccepted(TPeerSocket& ASocket, std::string& AHostAddress, int ATimeoutMs = 15000);
  // Connects the message channel (channel type 2) and reads the server's code 1.
  bool OpenMessageChannel(TPeerSocket& ASocket, int ATimeoutMs = 5000);
  // Sends a status query (code 10, Data: the IDs one a line, UTF-8 with byte-order mark).
  bool SendStatusQuery(TPeerSocket& ASocket, const std::vector<std::string>& AIds);
  // Reads frames until a code 10 reply; ALines gets its lines (the UTF-16LE decoded to UTF-8).
  bool ReadStatusReply(TPeerSocket& ASocket, std::vector<std::string>& ALines,
                       std::string* ARawData = nullptr, int ATimeoutMs = 5000);

 private:
  std::string FServer;
  std::uint16_t FPort;
  std::string FInternetId;
  int FVersion;
};

// An echo peer: sends 8-byte blocks and reads them back.
bool OpenEchoChannel(TPeerSocket& ASocket, const std::string& AServer, std::uint16_t APort);

}  // namespace relay_wire
}  // namespace tarvox::peers
